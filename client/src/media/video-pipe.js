// H.264 decoding of one window's relayed stream: the packet header, the codec string and the
// decoding state machine, shared by the decoding worker and the page's own fallback decoder.

export const VideoCodec = {
  kHeaderBytes: 12,
  kMaxQueue: 6,             // decoder queue above this restarts at the next key frame
  kKeyRequestSpacingMs: 1500,
  // After drawing a frame the thread rests for this share of the time the drawing took before
  // it draws again: a slow (software) draw then leaves the decoder time to keep up instead of
  // overflowing its queue. A draw of 1 ms costs nothing; one of 24 ms caps drawing near 40 fps.
  kDrawRest: 0.5,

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

// Runs fn in a later task of the current thread: after `delayMs`, or at once in the next task
// (decoder outputs already queued run before it).
export function nextTask() {
  const channel = new MessageChannel();
  const queue = [];
  channel.port1.onmessage = () => queue.shift()();
  return (fn, delayMs = 0) => {
    if (delayMs > 0) {
      setTimeout(fn, delayMs);
      return;
    }
    queue.push(fn);
    channel.port2.postMessage(0);
  };
}

// Decoding state machine shared by the worker and the main-thread fallback.
// hooks: createDecoder(init) -> VideoDecoder-like, requestKey(), configIncomplete(),
//        decodeError(text), frame(frame) (draws it; the pipe closes it), isHidden(), painted(),
//        schedule(fn, delayMs) (runs fn in a later task), now() (optional, milliseconds)
export class H264Pipe {
  constructor(hooks) {
    this.hooks = hooks;
    this.config = null;
    this.codec = null;
    this.keyNeeded = true;
    this.decoder = null;
    this.paintedSinceConfig = false;
    this.pending = null;        // the newest decoded frame, not drawn yet
    this.presentScheduled = false;
    this.restUntil = 0;         // no drawing before this time (see kDrawRest)
    this.skipped = 0;           // decoded frames replaced by a newer one before their turn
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

  // A decoded frame is drawn in a later task (after the rest that follows a draw), unless a
  // newer one is decoded first: when drawing takes longer than the frame interval (software
  // drawing of large frames), frames are skipped instead of piling up behind the drawing until
  // the decoder queue overflows and the picture waits for the next key frame.
  output(frame) {
    if (this.hooks.isHidden()) {
      frame.close();
      return;
    }
    if (this.pending) {
      this.pending.close();
      this.skipped++;
    }
    this.pending = frame;
    if (this.presentScheduled) return;
    this.presentScheduled = true;
    this.hooks.schedule(() => this.present(), Math.max(0, this.restUntil - this.now()));
  }

  now() {
    return this.hooks.now ? this.hooks.now() : performance.now();
  }

  present() {
    this.presentScheduled = false;
    const frame = this.pending;
    this.pending = null;
    if (!frame) return;
    try {
      if (this.hooks.isHidden()) return;
      const started = this.now();
      this.hooks.frame(frame);
      const finished = this.now();
      this.restUntil = finished + (finished - started) * VideoCodec.kDrawRest;
      if (!this.paintedSinceConfig) {
        this.paintedSinceConfig = true;
        this.hooks.painted();
      }
    } finally {
      frame.close();
    }
  }

  dropPending() {
    if (this.pending) this.pending.close();
    this.pending = null;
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
    this.dropPending();
    if (this.configured()) this.decoder.reset();
  }

  close() {
    this.config = null;
    this.keyNeeded = true;
    this.dropPending();
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
  }

  queueSize() {
    return this.configured() ? this.decoder.decodeQueueSize : 0;
  }
}
