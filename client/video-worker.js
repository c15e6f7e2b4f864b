'use strict';
// H.264 decoding for one app window. Runs as the window's worker (drawing on an offscreen
// canvas); the page loads the same file as a plain script when it has to decode on the main
// thread, and then uses H264Pipe directly.

const VideoCodec = {
  kHeaderBytes: 12,
  kMaxQueue: 6,             // decoder queue above this restarts at the next key frame
  kKeyRequestSpacingMs: 1500,

  // Reads the 12-byte stream header after the kind byte. Null when the message is too short.
  header(bytes) {
    if (!bytes || bytes.length < 1 + VideoCodec.kHeaderBytes) return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const hi = view.getUint32(1);
    const lo = view.getUint32(5);
    return {
      config: (hi & 0x40000000) !== 0,
      key: (hi & 0x20000000) !== 0,
      pts: (hi & 0x1fffffff) * 4294967296 + lo,
      payload: bytes.subarray(1 + VideoCodec.kHeaderBytes),
    };
  },

  // "avc1.PPCCLL" from the first sequence parameter set of an Annex-B configuration packet.
  codecString(payload) {
    const hex = (b) => b.toString(16).padStart(2, '0');
    for (let i = 0; i + 7 < payload.length; i++) {
      if (payload[i] !== 0 || payload[i + 1] !== 0) continue;
      let nal = -1;
      if (payload[i + 2] === 1) nal = i + 3;
      else if (payload[i + 2] === 0 && payload[i + 3] === 1) nal = i + 4;
      if (nal < 0 || nal + 3 >= payload.length) continue;
      if ((payload[nal] & 0x1f) === 7) return 'avc1.' + hex(payload[nal + 1]) + hex(payload[nal + 2]) + hex(payload[nal + 3]);
    }
    return null;
  },

  // A gate that lets one key-frame request through per interval.
  spacer(intervalMs) {
    let last = -Infinity;
    return (now) => {
      if (now - last < intervalMs) return false;
      last = now;
      return true;
    };
  },

  keyChunkData(config, payload) {
    const data = new Uint8Array(config.length + payload.length);
    data.set(config, 0);
    data.set(payload, config.length);
    return data;
  },
};

// Decoding state machine shared by the worker and the main-thread fallback.
// hooks: createDecoder(init) -> VideoDecoder-like, requestKey(), configIncomplete(),
//        decodeError(text), frame(frame) (must close it), isHidden(), painted()
class H264Pipe {
  constructor(hooks) {
    this.hooks = hooks;
    this.config = null;
    this.codec = null;
    this.keyNeeded = true;
    this.decoder = null;
    this.paintedSinceConfig = false;
  }

  configured() {
    return !!this.decoder && this.decoder.state === 'configured';
  }

  configure() {
    this.decoder.configure({ codec: this.codec, optimizeForLatency: true });
  }

  handle(bytes) {
    const h = VideoCodec.header(bytes);
    if (!h) return 'short';
    if (h.config) {
      this.config = h.payload.slice();
      this.codec = VideoCodec.codecString(h.payload);
      this.keyNeeded = true;
      if (!this.codec) {
        this.hooks.configIncomplete();
        return 'incomplete';
      }
      if (!this.decoder || this.decoder.state === 'closed') {
        this.decoder = this.hooks.createDecoder({
          output: (frame) => this.output(frame),
          error: (error) => this.failed(error),
        });
      } else {
        this.decoder.reset();
      }
      this.configure();
      this.paintedSinceConfig = false;
      return 'configured';
    }
    if (!this.config || !this.configured() || this.hooks.isHidden()) {
      // A dropped packet breaks the chain of frames: nothing is decoded until the next key frame.
      this.keyNeeded = true;
      // Without a running decoder (none configured yet, the configuration lost on the way to a
      // fallback decoder, a decoder closed by an error) the configuration is needed again, and
      // the phone sends it with its next key frame: ask for one (the window spaces the
      // requests). A hidden window asks when it is shown again.
      if (!this.hooks.isHidden()) this.hooks.requestKey();
      return 'dropped';
    }
    if (this.keyNeeded && !h.key) {
      this.hooks.requestKey();
      return 'waiting-key';
    }
    if (this.decoder.decodeQueueSize > VideoCodec.kMaxQueue) {
      this.decoder.reset();
      this.configure();
      this.keyNeeded = true;
      this.hooks.requestKey();
      if (!h.key) return 'overflow';
    }
    if (h.key) this.keyNeeded = false;
    this.decoder.decode(this.hooks.makeChunk({
      type: h.key ? 'key' : 'delta',
      timestamp: h.pts,
      data: h.key ? VideoCodec.keyChunkData(this.config, h.payload) : h.payload,
    }));
    return h.key ? 'key' : 'delta';
  }

  output(frame) {
    try {
      if (this.hooks.isHidden()) return;
      this.hooks.frame(frame);
      if (!this.paintedSinceConfig) {
        this.paintedSinceConfig = true;
        this.hooks.painted();
      }
    } finally {
      frame.close();
    }
  }

  failed(error) {
    this.keyNeeded = true;
    this.hooks.requestKey();
    this.hooks.decodeError(error && error.message ? error.message : String(error));
  }

  // New source size or an explicit reset: forget the configuration.
  dropConfig() {
    this.config = null;
    this.keyNeeded = true;
    if (this.configured()) this.decoder.reset();
  }

  close() {
    this.config = null;
    this.keyNeeded = true;
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
  }

  queueSize() {
    return this.configured() ? this.decoder.decodeQueueSize : 0;
  }
}

// ---- worker wiring ------------------------------------------------------------------------

if (typeof WorkerGlobalScope !== 'undefined' && typeof self !== 'undefined' && self instanceof WorkerGlobalScope) {
  let canvas = null;
  let context = null;
  let pipe = null;
  let hidden = false;
  const mayRequest = VideoCodec.spacer(VideoCodec.kKeyRequestSpacingMs);

  const requestKey = () => {
    if (mayRequest(performance.now())) self.postMessage({ type: 'reset' });
  };

  const makePipe = () => new H264Pipe({
    createDecoder: (init) => new VideoDecoder(init),
    makeChunk: (init) => new EncodedVideoChunk(init),
    requestKey,
    configIncomplete: () => { throw new Error('Konfigurasi H.264 belum lengkap.'); },
    decodeError: (text) => self.postMessage({ type: 'codecError', message: text }),
    isHidden: () => hidden,
    painted: () => self.postMessage({ type: 'painted' }),
    frame: (frame) => {
      if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
        canvas.width = frame.displayWidth;
        canvas.height = frame.displayHeight;
        self.postMessage({ type: 'dimensions', width: canvas.width, height: canvas.height });
      }
      context.drawImage(frame, 0, 0, canvas.width, canvas.height);
    },
  });

  self.onmessage = (event) => {
    const m = event.data || {};
    if (m.type === 'init') {
      try {
        if (typeof VideoDecoder !== 'function') throw new Error('VideoDecoder tidak tersedia di Worker.');
        canvas = m.canvas;
        context = canvas.getContext('2d', { alpha: false });
        pipe = makePipe();
      } catch (error) {
        self.postMessage({ type: 'fallback', message: error && error.message ? error.message : String(error) });
      }
      return;
    }
    try {
      if (!pipe) return;
      if (m.type === 'packet') pipe.handle(new Uint8Array(m.buffer));
      else if (m.type === 'size') {
        pipe.dropConfig();
        pipe.paintedSinceConfig = false;
        if (Number.isInteger(m.width) && Number.isInteger(m.height) && m.width > 0 && m.height > 0) {
          canvas.width = m.width;
          canvas.height = m.height;
        }
      } else if (m.type === 'visibility') {
        hidden = !m.visible;
        if (hidden) { pipe.keyNeeded = true; if (pipe.configured()) pipe.decoder.reset(); } else requestKey();
      } else if (m.type === 'reset') {
        pipe.close();
      }
    } catch (error) {
      self.postMessage({ type: 'codecError', message: error && error.message ? error.message : String(error) });
      requestKey();
    } finally {
      if (m.type === 'packet') self.postMessage({ type: 'ack' });
    }
  };
}

if (typeof module === 'object' && module.exports) module.exports = { VideoCodec, H264Pipe };
