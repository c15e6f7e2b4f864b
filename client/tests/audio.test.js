// The PhonePCM jitter buffer and the page-side sample helpers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { PhonePCM, kRingFrames, kStartFrames } from '../src/media/phone-pcm.js';
import { AudioLogic } from '../src/media/audio-logic.js';

function processor(rate = 48000) {
  const p = new PhonePCM({ processorOptions: { sampleRate: rate } });
  p.posted = [];
  p.port.postMessage = (m) => p.posted.push(m);
  return p;
}

function pcm(frames, value = 1000) {
  const samples = new Int16Array(frames * 2);
  for (let i = 0; i < frames; i++) { samples[2 * i] = value; samples[2 * i + 1] = -value; }
  return samples.buffer;
}

function render(p, frames = 128) {
  const out = [new Float32Array(frames), new Float32Array(frames)];
  const alive = p.process([], [out]);
  return { alive, left: out[0], right: out[1] };
}

test('4800 bytes of PCM are 1200 frames; playback waits for 2880', () => {
  const p = processor();
  p.port.onmessage({ data: pcm(1200) });
  assert.equal(p.buffered(), 1200);
  assert.equal(render(p).left[0], 0);
  assert.equal(p.running, false);
  p.port.onmessage({ data: pcm(1680) });
  assert.equal(p.buffered(), kStartFrames);
  const { left, right } = render(p);
  assert.equal(p.running, true);
  assert.ok(Math.abs(left[0] - 1000 / 32768) < 1e-7);
  assert.ok(Math.abs(right[0] + 1000 / 32768) < 1e-7);
  assert.equal(p.buffered(), kStartFrames - 128);
});

test('odd byte lengths and unknown messages are ignored', () => {
  const p = processor();
  p.port.onmessage({ data: new ArrayBuffer(6) });
  p.port.onmessage({ data: { type: 'float', left: new Float32Array(3), right: new Float32Array(2) } });
  p.port.onmessage({ data: 'bogus' });
  p.port.onmessage({ data: 42 });
  assert.equal(p.buffered(), 0);
});

test('an overflow jumps to 2880 frames behind the newest frame', () => {
  const p = processor();
  p.port.onmessage({ data: pcm(kRingFrames - 3) });
  assert.equal(p.overflows, 0);
  assert.equal(p.buffered(), 11997);
  p.port.onmessage({ data: pcm(1) });
  assert.equal(p.overflows, 1);
  assert.equal(p.read, p.write - kStartFrames);
  assert.equal(p.write, 11998);
});

test('an underflow fades out and playback restarts only at the start level', () => {
  const p = processor();
  p.port.onmessage({ data: { type: 'float', left: new Float32Array(kStartFrames).fill(0.5), right: new Float32Array(kStartFrames).fill(-0.5) } });
  for (let i = 0; i < 22; i++) render(p); // 2816 frames played, 64 left
  const { left } = render(p);
  assert.equal(p.underflows, 1);
  assert.equal(p.running, false);
  // the sample after the last played one decays by 0.96 per frame
  const firstFaded = left.findIndex((v) => v < 0.5);
  assert.ok(firstFaded > 0);
  assert.ok(Math.abs(left[firstFaded] - 0.5 * 0.96) < 1e-6);
  assert.ok(Math.abs(left[firstFaded + 1] - 0.5 * 0.96 * 0.96) < 1e-6);
  // more data below the start level does not restart playback
  p.port.onmessage({ data: pcm(1000) });
  render(p);
  assert.equal(p.running, false);
});

test('resampling to another context rate interpolates linearly', () => {
  const p = processor(96000); // step 0.5: each input frame lasts two output frames
  const ramp = Float32Array.from({ length: kStartFrames }, (_, i) => i / 10000);
  p.port.onmessage({ data: { type: 'float', left: ramp, right: ramp.slice() } });
  const { left } = render(p, 4);
  const want = [0, 0.5, 1, 1.5].map((v) => v / 10000);
  left.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 1e-8, `${i}: ${v}`));
  assert.equal(p.read, 2);
});

test('health once per second of output; reset empties; stop ends the processor', () => {
  const p = processor();
  p.port.onmessage({ data: pcm(6000) });
  for (let i = 0; i < 375; i++) render(p); // 48 000 frames
  assert.equal(p.posted.length, 1);
  assert.deepEqual(Object.keys(p.posted[0]), ['type', 'bufferMs', 'underflows', 'overflows']);
  assert.equal(p.posted[0].type, 'health');
  assert.equal(p.posted[0].bufferMs, 0);
  assert.equal(p.posted[0].underflows, 1);
  p.port.onmessage({ data: pcm(3000) });
  p.port.onmessage({ data: { type: 'reset' } });
  assert.equal(p.buffered(), 0);
  assert.equal(p.running, false);
  assert.equal(render(p).alive, true);
  p.port.onmessage({ data: 'stop' });
  assert.equal(render(p).alive, false);
  // without an output there is nothing to do
  const q = processor();
  assert.equal(q.process([], []), true);
});

test('page-side sample helpers', () => {
  assert.equal(AudioLogic.opusChannels(Uint8Array.from([79, 112, 117, 115, 72, 101, 97, 100, 1, 1, 0, 0])), 1);
  assert.equal(AudioLogic.opusChannels(Uint8Array.from([79, 112, 117, 115, 72, 101, 97, 100, 1])), 2);
  assert.deepEqual([...AudioLogic.floatToInt16Interleaved(Float32Array.from([0.5, 2]), Float32Array.from([-2, -0.25]))],
    [16384, -32768, 32767, -8192]);
  assert.deepEqual(AudioLogic.schedule(0, 10), { start: 10.05, restart: true });
  assert.deepEqual(AudioLogic.schedule(10.2, 10), { start: 10.2, restart: false });
  assert.deepEqual(AudioLogic.schedule(10.31, 10), { start: 10.05, restart: true });
  assert.deepEqual(AudioLogic.schedule(9.9, 10), { start: 10.05, restart: true });
});
