// Stream header, codec string and the key-frame logic of the H.264 pipeline.
import test from 'node:test';
import assert from 'node:assert/strict';
import { VideoCodec, H264Pipe } from '../src/media/video-pipe.js';

// A binary message: kind byte, 12-byte header, payload.
function packet({ config = false, key = false, pts = 0, payload }) {
  const bytes = new Uint8Array(13 + payload.length);
  const view = new DataView(bytes.buffer);
  bytes[0] = 1;
  const hi = Math.floor(pts / 4294967296) | (config ? 0x40000000 : 0) | (key ? 0x20000000 : 0);
  view.setUint32(1, hi >>> 0);
  view.setUint32(5, pts % 4294967296);
  view.setUint32(9, payload.length);
  bytes.set(payload, 13);
  return bytes;
}

const sps = [0x67, 0x64, 0x00, 0x28, 0xac, 0xd9];
const pps = [0x68, 0xeb, 0xe3, 0xcb];

test('header flags and presentation time', () => {
  const h = VideoCodec.header(packet({ config: false, key: true, pts: 2 ** 40 + 5, payload: [9, 9] }));
  assert.equal(h.config, false);
  assert.equal(h.key, true);
  assert.equal(h.pts, 2 ** 40 + 5);
  assert.deepEqual([...h.payload], [9, 9]);
  assert.equal(VideoCodec.header(new Uint8Array(12)), null);
});

test('codec string from the sequence parameter set', () => {
  const cases = [
    [[0, 0, 1, ...sps, 0, 0, 1, ...pps], 'avc1.640028'],
    [[0, 0, 0, 1, ...sps, 0, 0, 0, 1, ...pps], 'avc1.640028'],
    // the parameter set after another NAL unit
    [[0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x27, 0x42, 0xc0, 0x1f, 0x8c, 0x8d, 0x40], 'avc1.42c01f'],
    // no sequence parameter set
    [[0, 0, 0, 1, ...pps, 0, 0, 0, 0], null],
    // too short to hold profile, flags and level
    [[0, 0, 1, 0x67, 0x64], null],
  ];
  for (const [bytes, want] of cases) assert.equal(VideoCodec.codecString(Uint8Array.from(bytes)), want, bytes.join(','));
});

// A pipe with a fake decoder, scheduler and clock; drawing a frame takes `drawMs`.
function fakeDecoderPipe(hidden = () => false, drawMs = 0) {
  const log = { decoded: [], configured: [], keyRequests: 0, resets: 0, incomplete: 0, errors: [], painted: 0, drawn: [], delays: [] };
  let decoder = null;
  const tasks = [];
  const clock = { now: 1000 };
  const pipe = new H264Pipe({
    schedule: (fn, delayMs) => { tasks.push(fn); log.delays.push(delayMs); },
    now: () => clock.now,
    createDecoder: (init) => {
      decoder = {
        state: 'unconfigured', decodeQueueSize: 0, init,
        configure(c) { this.state = 'configured'; log.configured.push(c); },
        reset() { this.state = 'unconfigured'; log.resets++; },
        close() { this.state = 'closed'; },
        decode(chunk) { log.decoded.push(chunk); },
      };
      return decoder;
    },
    makeChunk: (init) => init,
    requestKey: () => { log.keyRequests++; },
    configIncomplete: () => { log.incomplete++; },
    decodeError: (text) => log.errors.push(text),
    isHidden: hidden,
    painted: () => { log.painted++; },
    frame: (frame) => { log.drawn.push(frame.name); clock.now += drawMs; },
  });
  const runTasks = () => { while (tasks.length) tasks.shift()(); };
  return { pipe, log, decoder: () => decoder, runTasks, clock };
}

// A decoded frame that records whether it was closed.
const decodedFrame = (name) => ({ name, closed: 0, close() { this.closed++; } });

const configPacket = () => packet({ config: true, payload: [0, 0, 0, 1, ...sps, 0, 0, 0, 1, ...pps] });

test('delta frames before a configuration and a key frame are dropped', () => {
  const { pipe, log } = fakeDecoderPipe();
  // no configuration yet (a fallback decoder that missed it): ask for a key frame
  assert.equal(pipe.handle(packet({ payload: [1] })), 'dropped');
  assert.equal(log.keyRequests, 1);
  assert.equal(pipe.handle(configPacket()), 'configured');
  assert.deepEqual(log.configured, [{ codec: 'avc1.640028', optimizeForLatency: true }]);
  assert.equal(pipe.handle(packet({ payload: [2] })), 'waiting-key');
  assert.equal(pipe.handle(packet({ payload: [3] })), 'waiting-key');
  assert.equal(log.keyRequests, 3); // the window's spacer turns these into one resetVideo
  assert.equal(log.decoded.length, 0);
});

test('a key frame carries the configuration bytes, a delta frame only its payload', () => {
  const { pipe, log } = fakeDecoderPipe();
  pipe.handle(configPacket());
  assert.equal(pipe.handle(packet({ key: true, pts: 1000, payload: [0, 0, 0, 1, 0x65, 7] })), 'key');
  assert.equal(pipe.handle(packet({ pts: 2000, payload: [0, 0, 0, 1, 0x41, 8] })), 'delta');
  const [k, d] = log.decoded;
  assert.equal(k.type, 'key');
  assert.equal(k.timestamp, 1000);
  assert.deepEqual([...k.data], [0, 0, 0, 1, ...sps, 0, 0, 0, 1, ...pps, 0, 0, 0, 1, 0x65, 7]);
  assert.equal(d.type, 'delta');
  assert.deepEqual([...d.data], [0, 0, 0, 1, 0x41, 8]);
});

test('a full decoder queue restarts at the next key frame', () => {
  const { pipe, log, decoder } = fakeDecoderPipe();
  pipe.handle(configPacket());
  pipe.handle(packet({ key: true, payload: [5] }));
  decoder().decodeQueueSize = 7;
  assert.equal(pipe.handle(packet({ payload: [6] })), 'overflow');
  assert.equal(log.resets, 1);
  assert.equal(log.configured.length, 2);
  assert.equal(pipe.keyNeeded, true);
  decoder().decodeQueueSize = 0;
  assert.equal(pipe.handle(packet({ payload: [7] })), 'waiting-key');
  assert.equal(pipe.handle(packet({ key: true, payload: [8] })), 'key');
});

test('an incomplete configuration is reported and nothing is decoded', () => {
  const { pipe, log } = fakeDecoderPipe();
  assert.equal(pipe.handle(packet({ config: true, payload: [0, 0, 0, 1, ...pps, 0, 0, 0, 0] })), 'incomplete');
  assert.equal(log.incomplete, 1);
  assert.equal(pipe.handle(packet({ key: true, payload: [1] })), 'dropped');
});

test('decoder errors and hidden windows', () => {
  let hidden = false;
  const { pipe, log, decoder, runTasks } = fakeDecoderPipe(() => hidden);
  pipe.handle(configPacket());
  pipe.handle(packet({ key: true, payload: [1] }));
  decoder().init.error(new Error('broken'));
  assert.deepEqual(log.errors, ['broken']);
  assert.equal(pipe.keyNeeded, true);
  hidden = true;
  assert.equal(pipe.handle(packet({ key: true, payload: [2] })), 'dropped');
  // a frame that arrives while hidden is closed without drawing
  let closed = 0;
  decoder().init.output({ close() { closed++; } });
  assert.equal(closed, 1);
  assert.equal(log.painted, 0);
  hidden = false;
  decoder().init.output({ close() { closed++; } });
  decoder().init.output({ close() { closed++; } });
  runTasks();
  assert.equal(log.painted, 1);
  assert.equal(closed, 3);
});

// Drawing a large frame in software can take longer than a frame interval: the frames decoded
// meanwhile must not queue up behind it, only the newest is drawn, and none is left open.
test('frames decoded before their turn to be drawn give way to the newest', () => {
  const cases = [
    { name: 'one frame', outputs: ['a'], then: null, drawn: ['a'] },
    { name: 'three frames in one task', outputs: ['a', 'b', 'c'], then: null, drawn: ['c'] },
    { name: 'the configuration dropped before the draw', outputs: ['a', 'b'], then: 'dropConfig', drawn: [] },
    { name: 'the pipe closed before the draw', outputs: ['a'], then: 'close', drawn: [] },
  ];
  for (const c of cases) {
    const { pipe, log, decoder, runTasks } = fakeDecoderPipe();
    pipe.handle(configPacket());
    pipe.handle(packet({ key: true, payload: [1] }));
    const output = decoder().init.output;
    const frames = c.outputs.map(decodedFrame);
    for (const frame of frames) output(frame);
    if (c.then) pipe[c.then]();
    runTasks();
    assert.deepEqual(log.drawn, c.drawn, c.name);
    assert.deepEqual(frames.map((f) => f.closed), frames.map(() => 1), c.name + ': every frame is closed once');
    assert.equal(log.painted, c.drawn.length ? 1 : 0, c.name);
  }
});

test('a packet dropped while hidden makes the pipe wait for a key frame', () => {
  let hidden = false;
  const { pipe, log } = fakeDecoderPipe(() => hidden);
  pipe.handle(configPacket());
  assert.equal(pipe.handle(packet({ key: true, payload: [1] })), 'key');
  assert.equal(pipe.handle(packet({ payload: [2] })), 'delta');
  hidden = true;
  assert.equal(pipe.handle(packet({ payload: [3] })), 'dropped');
  hidden = false;
  // the frame after the gap would decode against a picture that never arrived
  assert.equal(pipe.handle(packet({ payload: [4] })), 'waiting-key');
  assert.equal(log.keyRequests, 1);
  assert.equal(pipe.handle(packet({ key: true, payload: [5] })), 'key');
  assert.equal(pipe.handle(packet({ payload: [6] })), 'delta');
  assert.deepEqual(log.decoded.map((c) => [...c.data].pop()), [1, 2, 5, 6]);
});

test('a decoder closed by an error keeps asking for a key frame until a new one runs', () => {
  const { pipe, log, decoder } = fakeDecoderPipe();
  pipe.handle(configPacket());
  pipe.handle(packet({ key: true, payload: [1] }));
  const broken = decoder();
  broken.init.error(new Error('broken'));
  broken.state = 'closed'; // as a WebCodecs decoder after an error
  const asked = log.keyRequests;
  assert.equal(pipe.handle(packet({ payload: [2] })), 'dropped');
  assert.equal(pipe.handle(packet({ payload: [3] })), 'dropped');
  assert.equal(log.keyRequests, asked + 2, 'every dropped packet asks (the window spaces the requests)');
  // the phone answers with its configuration and a key frame: a new decoder takes over
  assert.equal(pipe.handle(configPacket()), 'configured');
  assert.notEqual(decoder(), broken);
  assert.equal(pipe.handle(packet({ key: true, payload: [4] })), 'key');
  assert.equal(pipe.handle(packet({ payload: [5] })), 'delta');
});

test('a new size or a reset drops the configuration', () => {
  const { pipe, decoder } = fakeDecoderPipe();
  pipe.handle(configPacket());
  pipe.handle(packet({ key: true, payload: [1] }));
  pipe.dropConfig();
  assert.equal(decoder().state, 'unconfigured');
  assert.equal(pipe.handle(packet({ key: true, payload: [2] })), 'dropped');
  pipe.close();
  assert.equal(pipe.decoder, null);
  assert.equal(pipe.handle(configPacket()), 'configured');
});

// A draw that took 20 ms is followed by 10 ms in which nothing is drawn, so the decoder keeps
// its share of the processor; fast draws are not held back.
test('after a slow draw the next one waits half as long as the draw took', () => {
  for (const [drawMs, wantDelays] of [[0, [0, 0, 0]], [20, [0, 10, 4]]]) {
    const { pipe, log, decoder, runTasks, clock } = fakeDecoderPipe(() => false, drawMs);
    pipe.handle(configPacket());
    pipe.handle(packet({ key: true, payload: [1] }));
    const output = decoder().init.output;
    output(decodedFrame('a'));
    runTasks();
    output(decodedFrame('b'));
    runTasks();
    clock.now += 6;  // part of the rest has passed when the next frame comes
    output(decodedFrame('c'));
    runTasks();
    assert.deepEqual(log.delays, wantDelays, `draws of ${drawMs} ms`);
    assert.deepEqual(log.drawn, ['a', 'b', 'c']);
  }
});
