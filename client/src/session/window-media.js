// A window's media: the video decoded in its worker (or on the page when the worker cannot
// be used), the sound played through the page's worklet (or scheduled buffers), and the
// acknowledgements that pace the bridge. Methods of AppWindow.
import { errorText } from '../util/errors.js';
import { VideoCodec, H264Pipe, nextTask } from '../media/video-pipe.js';
import { AudioLogic } from '../media/audio-logic.js';
import { audio } from '../media/page-audio.js';
import { makeVideoCanvas } from '../desktop.js';

export const windowMedia = {
  // -- video --
  setupVideo() {
    try {
      if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function' || !this.canvas.transferControlToOffscreen) {
        throw new Error('OffscreenCanvas');
      }
      const worker = new Worker('/video-worker.js');
      this.worker = worker;
      const offscreen = this.canvas.transferControlToOffscreen();
      worker.postMessage({ type: 'init', canvas: offscreen }, [offscreen]);
      worker.onmessage = (e) => this.workerMessage(e.data || {});
      worker.onerror = (e) => this.toMainThread((e && e.message) || 'Worker');
    } catch (_) {
      if (this.worker) this.worker.terminate();
      this.worker = null;
      this.replaceCanvas(this.canvas.width, this.canvas.height);
      this.startMainDecoder();
    }
  },

  replaceCanvas(width, height) {
    const fresh = makeVideoCanvas(width, height, this.app.label);
    this.canvas.replaceWith(fresh);
    this.canvas = fresh;
    this.context2d = fresh.getContext('2d', { alpha: false });
  },

  workerMessage(m) {
    if (this.closed) return;
    switch (m.type) {
      case 'ack':
        this.unacked = Math.max(0, this.unacked - 1);
        this.send({ type: 'ack', count: 1 });
        break;
      case 'reset':
        this.requestKeyFrame();
        break;
      case 'fallback':
        this.toMainThread(m.message);
        break;
      case 'dimensions':
        if (m.width > 0 && m.height > 0) { this.width = m.width; this.height = m.height; this.updateScale(); this.updateRotateButton(); }
        break;
      case 'painted':
        this.clearStartNotice();
        break;
      case 'codecError':
        this.setNotice('Video: ' + m.message);
        break;
      default:
        break;
    }
  },

  clearStartNotice() {
    if (this.noticeKind === 'start') this.setNotice('');
  },

  toMainThread(reason) {
    if (!this.worker) return;
    this.worker.terminate();
    this.worker = null;
    if (this.unacked > 0) {
      this.send({ type: 'ack', count: Math.min(8, this.unacked) });
      this.unacked = 0;
    }
    this.replaceCanvas(this.width, this.height);
    this.bindInput(this.canvas);
    if (this.pipe) this.pipe.dropConfig();
    this.setNotice('Memakai video cadangan: ' + reason);
    this.startMainDecoder();
    this.requestKeyFrame();
  },

  startMainDecoder() {
    if (this.closed || this.pipe) return;
    this.pipe = new H264Pipe({
      schedule: nextTask(),
      createDecoder: (init) => new VideoDecoder(init),
      makeChunk: (init) => new EncodedVideoChunk(init),
      requestKey: () => this.requestKeyFrame(),
      configIncomplete: () => this.setNotice('Header H.264 belum lengkap. Tutup dan buka sesi lagi jika gambar tidak muncul.'),
      decodeError: (text) => this.setNotice('Decoder video: ' + text + '. Tutup dan buka ulang sesi.'),
      isHidden: () => this.closed || this.minimized,
      painted: () => this.clearStartNotice(),
      frame: (frame) => {
        if (this.canvas.width !== frame.displayWidth || this.canvas.height !== frame.displayHeight) {
          this.canvas.width = frame.displayWidth;
          this.canvas.height = frame.displayHeight;
          this.width = frame.displayWidth;
          this.height = frame.displayHeight;
          this.updateScale();
        }
        this.context2d.drawImage(frame, 0, 0, this.canvas.width, this.canvas.height);
      },
    });
    this.requestKeyFrame();
  },

  // Spaced by the window; a request that cannot be sent yet does not count.
  requestKeyFrame() {
    const s = this.socket;
    if (!s || s.readyState !== WebSocket.OPEN) return;
    if (this.mayRequestKey(performance.now())) this.send({ type: 'resetVideo' });
  },

  newVideoSize(width, height) {
    this.width = width;
    this.height = height;
    if (this.pipe) this.pipe.dropConfig();
    if (this.worker) this.worker.postMessage({ type: 'size', width, height });
    else { this.canvas.width = width; this.canvas.height = height; }
    this.updateScale();
    this.updateRotateButton();
  },

  dispatch(buffer) {
    try {
      if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < 1) return;
      const kind = new Uint8Array(buffer, 0, 1)[0];
      if (kind === 1) {
        if (this.worker) {
          this.unacked++;
          this.worker.postMessage({ type: 'packet', buffer }, [buffer]);
        } else {
          try {
            if (this.pipe) this.pipe.handle(new Uint8Array(buffer));
          } finally {
            this.send({ type: 'ack', count: 1 });
          }
        }
      } else if (kind === 2) {
        try { this.playPcm(buffer); } finally { this.send({ type: 'audioAck', count: 1 }); }
      } else if (kind === 3) {
        try { this.playOpus(buffer); } finally { this.send({ type: 'audioAck', count: 1 }); }
      }
    } catch (error) {
      this.setNotice('Pemrosesan media: ' + errorText(error));
    }
  },

  // -- audio --
  updateAudioCodec(codec) {
    this.audioCodec = codec;
    this.frame.pcm.hidden = codec !== 'opus';
  },

  ensurePlayer() {
    if (this.player || this.playerFailed || audio.workletLoaded !== true || !audio.context) return this.player;
    try {
      const node = new AudioWorkletNode(audio.context, 'phone-pcm', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      node.connect(audio.gain);
      node.port.onmessage = (e) => { if (e.data && e.data.type === 'health') this.health = e.data; };
      node.onprocessorerror = () => {
        this.playerFailed = true;
        node.disconnect();
        if (this.player === node) this.player = null;
        this.setNotice('Pemroses audio berhenti; memakai audio cadangan.');
      };
      this.player = node;
    } catch (_) {
      this.playerFailed = true;
    }
    return this.player;
  },

  playPcm(buffer) {
    const length = buffer.byteLength - 1;
    if (!audio.running || length % 4 !== 0 || length === 0) return;
    const player = this.ensurePlayer();
    const copy = buffer.slice(1);
    if (player) player.port.postMessage(copy, [copy]);
    else this.playFallback(new Int16Array(copy));
  },

  playOpus(buffer) {
    const bytes = new Uint8Array(buffer);
    const h = VideoCodec.header(bytes);
    if (!h) return;
    if (h.config) {
      if (typeof AudioDecoder !== 'function') {
        this.setNotice('Decoder Opus tidak tersedia. Buka kontrol suara untuk memakai PCM.');
        this.frame.pcm.hidden = false;
        return;
      }
      if (this.opus && this.opus.state !== 'closed') this.opus.close();
      const description = h.payload.slice();
      this.opus = new AudioDecoder({ output: (data) => this.opusOutput(data), error: (e) => this.opusError(e) });
      this.opus.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: AudioLogic.opusChannels(description), description });
      return;
    }
    if (!this.opus || this.opus.state !== 'configured') return;
    if (this.opus.decodeQueueSize > 8) {
      this.opus.reset();
      this.opus.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
    }
    this.opus.decode(new EncodedAudioChunk({ type: 'key', timestamp: h.pts, data: h.payload }));
  },

  opusOutput(data) {
    try {
      if (!audio.running) return;
      const frames = data.numberOfFrames;
      const left = new Float32Array(frames);
      data.copyTo(left, { planeIndex: 0, format: 'f32-planar' });
      let right = left;
      if (data.numberOfChannels > 1) {
        right = new Float32Array(frames);
        data.copyTo(right, { planeIndex: 1, format: 'f32-planar' });
      } else {
        right = left.slice();
      }
      const player = this.ensurePlayer();
      if (player) player.port.postMessage({ type: 'float', left, right }, [left.buffer, right.buffer]);
      else this.playFallback(AudioLogic.floatToInt16Interleaved(left, right));
    } finally {
      data.close();
    }
  },

  opusError(error) {
    this.setNotice('Audio Opus: ' + errorText(error) + '. Buka kontrol suara untuk memakai PCM.');
    this.frame.pcm.hidden = false;
  },

  playFallback(samples) {
    const ctx = audio.context;
    if (!ctx) return;
    const frames = samples.length / 2;
    const buf = ctx.createBuffer(2, frames, 48000);
    const l = buf.getChannelData(0), r = buf.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      l[i] = samples[2 * i] / 32768;
      r[i] = samples[2 * i + 1] / 32768;
    }
    const plan = AudioLogic.schedule(this.nextStart, ctx.currentTime);
    if (plan.restart) this.stopSources();
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.connect(audio.gain);
    src.onended = () => { src.disconnect(); this.sources.delete(src); };
    src.start(plan.start);
    this.sources.add(src);
    this.nextStart = plan.start + buf.duration;
  },

  stopSources() {
    for (const src of this.sources) {
      try { src.stop(); } catch (_) { /* never started */ }
    }
    this.sources.clear();
  },

  flushAudio() {
    if (this.player) this.player.port.postMessage({ type: 'reset' });
    this.stopSources();
    this.nextStart = 0;
  },

  releaseMedia() {
    if (this.worker) this.worker.postMessage({ type: 'reset' });
    this.unacked = 0;
    if (this.opus && this.opus.state !== 'closed') this.opus.close();
    this.opus = null;
    this.flushAudio();
    if (this.player) {
      this.player.port.postMessage({ type: 'stop' });
      this.player.disconnect();
      this.player = null;
    }
    if (this.pipe) this.pipe.close();
    this.endTouch();
  },

};
