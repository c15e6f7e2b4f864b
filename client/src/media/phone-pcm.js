// Stereo jitter buffer on the audio rendering thread. The page posts interleaved 16-bit PCM
// (ArrayBuffer) or decoded float blocks ({type: 'float', left, right}); the processor plays
// from one bounded ring with linear resampling to the context rate.

export const kRingFrames = 12000;   // 250 ms at 48 kHz
export const kStartFrames = 2880;   // 60 ms: start level, and where an overflow falls back to
const kFadeFactor = 0.96;    // per-frame decay of the last value after an underflow
const kSourceRate = 48000;

const ProcessorBase = typeof AudioWorkletProcessor === 'function'
  ? AudioWorkletProcessor
  : class { constructor() { this.port = { postMessage() {}, onmessage: null }; } };

export class PhonePCM extends ProcessorBase {
  constructor(options) {
    super(options);
    const given = options && options.processorOptions && options.processorOptions.sampleRate;
    // `sampleRate` is a global of the audio worklet scope.
    this.rate = given || (typeof sampleRate === 'number' ? sampleRate : kSourceRate);
    this.step = kSourceRate / this.rate;
    this.left = new Float32Array(kRingFrames);
    this.right = new Float32Array(kRingFrames);
    this.write = 0;
    this.read = 0;
    this.running = false;
    this.lastLeft = 0;
    this.lastRight = 0;
    this.underflows = 0;
    this.overflows = 0;
    this.frames = 0;
    this.stopped = false;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  buffered() {
    return this.write - this.read;
  }

  receive(data) {
    if (data instanceof ArrayBuffer) {
      if (data.byteLength % 4 !== 0) return;
      const samples = new Int16Array(data); // little-endian, as every browser platform is
      for (let i = 0; i + 1 < samples.length; i += 2) this.push(samples[i] / 32768, samples[i + 1] / 32768);
      return;
    }
    const type = typeof data === 'string' ? data : data && data.type;
    if (type === 'float') {
      const { left, right } = data;
      if (!(left instanceof Float32Array) || !(right instanceof Float32Array) || left.length !== right.length) return;
      for (let i = 0; i < left.length; i++) this.push(left[i], right[i]);
    } else if (type === 'reset') {
      this.reset();
    } else if (type === 'stop') {
      this.reset();
      this.stopped = true;
    }
  }

  push(l, r) {
    const slot = this.write % kRingFrames;
    this.left[slot] = l;
    this.right[slot] = r;
    this.write++;
    if (this.buffered() >= kRingFrames - 2) {
      this.read = this.write - kStartFrames;
      this.overflows++;
    }
  }

  reset() {
    this.write = 0;
    this.read = 0;
    this.running = false;
    this.lastLeft = 0;
    this.lastRight = 0;
  }

  process(inputs, outputs) {
    if (this.stopped) return false;
    const output = outputs && outputs[0];
    if (!output || !output.length) return true;
    const out0 = output[0];
    const out1 = output[1];
    if (!this.running && this.buffered() >= kStartFrames) this.running = true;
    for (let i = 0; i < out0.length; i++) {
      if (this.running && this.buffered() > this.step + 1) {
        const whole = Math.floor(this.read);
        const frac = this.read - whole;
        const a = whole % kRingFrames;
        const b = (whole + 1) % kRingFrames;
        this.lastLeft = this.left[a] + (this.left[b] - this.left[a]) * frac;
        this.lastRight = this.right[a] + (this.right[b] - this.right[a]) * frac;
        this.read += this.step;
      } else {
        if (this.running) {
          this.underflows++;
          this.running = false;
        }
        this.lastLeft *= kFadeFactor;
        this.lastRight *= kFadeFactor;
      }
      out0[i] = this.lastLeft;
      if (out1) out1[i] = this.lastRight;
    }
    this.frames += out0.length;
    if (this.frames >= this.rate) {
      this.frames -= this.rate;
      this.port.postMessage({
        type: 'health',
        bufferMs: Math.round(this.buffered() / 48),
        underflows: this.underflows,
        overflows: this.overflows,
      });
    }
    return true;
  }
}
