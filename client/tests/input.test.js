// Window input: keys, pointer mapping, wheel coalescing, key-frame spacing, reconnection.
import test from 'node:test';
import assert from 'node:assert/strict';
import { InputLogic, WheelCoalescer } from '../src/input/logic.js';
import { LinkLogic } from '../src/session/link-logic.js';
import { VideoCodec } from '../src/media/video-pipe.js';

const key = (k, extra) => ({ key: k, ctrlKey: false, altKey: false, metaKey: false, isComposing: false, ...extra });

test('keys on the canvas map to key codes, text or nothing', () => {
  const cases = [
    [key('Enter'), { action: 'key', key: 66 }],
    [key('Backspace'), { action: 'key', key: 67 }],
    [key('Delete'), { action: 'key', key: 112 }],
    [key('Tab'), { action: 'key', key: 61 }],
    [key('Escape'), { action: 'key', key: 4 }],
    [key('ArrowUp'), { action: 'key', key: 19 }],
    [key('ArrowDown'), { action: 'key', key: 20 }],
    [key('ArrowLeft'), { action: 'key', key: 21 }],
    [key('ArrowRight'), { action: 'key', key: 22 }],
    [key('Home'), { action: 'key', key: 122 }],
    [key('End'), { action: 'key', key: 123 }],
    [key('PageUp'), { action: 'key', key: 92 }],
    [key('PageDown'), { action: 'key', key: 93 }],
    [key('a'), { action: 'text', text: 'a' }],
    [key('é'), { action: 'text', text: 'é' }],
    [key(' '), { action: 'text', text: ' ' }],
    [key('A', { shiftKey: true }), { action: 'text', text: 'A' }],
    // two UTF-16 code units: nothing
    [key('😀'), { action: 'none' }],
    // AltGr reported as Ctrl+Alt: snap shortcut territory, nothing sent
    [key('@', { ctrlKey: true, altKey: true }), { action: 'snap' }],
    [key('a', { altKey: true }), { action: 'none' }],
    [key('v', { ctrlKey: true }), { action: 'paste' }],
    [key('V', { metaKey: true }), { action: 'paste' }],
    [key('c', { ctrlKey: true }), { action: 'none' }],
    [key('a', { isComposing: true }), { action: 'none' }],
    [key('Process'), { action: 'none' }],
    [key('F5'), { action: 'none' }],
    [key('Shift'), { action: 'none' }],
  ];
  for (const [event, want] of cases) assert.deepEqual(InputLogic.canvasKey(event), want, JSON.stringify(event));
});

test('pointer positions map into the letterboxed picture', () => {
  const box = { left: 10, top: 20, width: 1000, height: 500 };
  // 1080x1920 portrait video in a wide box: picture 281.25 wide, centred
  const left = 10 + (1000 - 500 * 1080 / 1920) / 2;
  assert.deepEqual(InputLogic.pointerToVideo(left, 20, box, 1080, 1920), { x: 0, y: 0 });
  assert.deepEqual(InputLogic.pointerToVideo(510, 270, box, 1080, 1920), { x: 540, y: 960 });
  // outside the picture is clamped to the picture
  assert.deepEqual(InputLogic.pointerToVideo(0, 0, box, 1080, 1920), { x: 0, y: 0 });
  assert.deepEqual(InputLogic.pointerToVideo(2000, 2000, box, 1080, 1920), { x: 1079, y: 1919 });
  // a wide video in a tall box: letterbox at top and bottom
  const tall = { left: 0, top: 0, width: 400, height: 800 };
  assert.deepEqual(InputLogic.pointerToVideo(200, 400, tall, 1600, 900), { x: 800, y: 450 });
  assert.deepEqual(InputLogic.pointerToVideo(0, 287.5, tall, 1600, 900), { x: 0, y: 0 });
});

test('only a pointer on the picture counts, not one on the bars around it', () => {
  const box = { left: 10, top: 20, width: 1000, height: 500 };
  // 1080x1920 in 1000x500: the picture is 281.25 wide, from 369.375 to 650.625
  const cases = [
    [369.375, 100, true], [650.6, 100, true], [650.625, 100, false], [369.3, 100, false],
    [500, 20, true], [500, 519.9, true], [500, 520, false], [15, 300, false], [900, 300, false],
  ];
  for (const [x, y, want] of cases) assert.equal(InputLogic.pointerInPicture(x, y, box, 1080, 1920), want, `${x},${y}`);
  // a wide video in a tall box: bars above and below
  const tall = { left: 0, top: 0, width: 400, height: 800 };
  assert.equal(InputLogic.pointerInPicture(200, 287.4, tall, 1600, 900), false);
  assert.equal(InputLogic.pointerInPicture(200, 287.5, tall, 1600, 900), true);
  assert.equal(InputLogic.pointerInPicture(200, 512.5, tall, 1600, 900), false);
});

test('acknowledgements and touch releases are the only messages sent under congestion', () => {
  const cases = [
    [{ type: 'ack', count: 1 }, true],
    [{ type: 'audioAck', count: 1 }, true],
    [{ type: 'touch', action: 1, x: 0, y: 0 }, true],
    [{ type: 'touch', action: 0, x: 0, y: 0 }, false],
    [{ type: 'touch', action: 2, x: 0, y: 0 }, false],
    [{ type: 'key', key: 4 }, false],
    [{ type: 'resize', width: 640, height: 360 }, false],
  ];
  for (const [msg, want] of cases) assert.equal(InputLogic.isUrgent(msg), want, JSON.stringify(msg));
});

test('wheel units, touchpad detection and multiplier', () => {
  assert.equal(InputLogic.wheelUnits(0, 500, 900), 1);
  assert.equal(InputLogic.wheelUnits(1, 500, 900), 16);
  assert.equal(InputLogic.wheelUnits(2, 500, 900), 500);
  assert.equal(InputLogic.wheelUnits(2, 0, 900), 900);
  assert.equal(InputLogic.wheelUnits(2, 0, 0), 1);
  const wheel = (deltaY, deltaX = 0, deltaMode = 0) => ({ deltaY, deltaX, deltaMode });
  assert.equal(InputLogic.isTouchpad(wheel(100)), false);
  assert.equal(InputLogic.isTouchpad(wheel(2.5)), true);
  assert.equal(InputLogic.isTouchpad(wheel(120, 1)), true);
  assert.equal(InputLogic.isTouchpad(wheel(39)), true);
  assert.equal(InputLogic.isTouchpad(wheel(3, 0, 1)), false);
  const prefs = { mouse: 50, touchpad: 100, direction: 'normal' };
  assert.equal(InputLogic.scrollMultiplier(wheel(100), prefs), 1);
  // a touchpad-like event uses the touchpad sensitivity even from a mouse
  assert.equal(InputLogic.scrollMultiplier(wheel(2.5), prefs), 10);
  assert.equal(InputLogic.scrollMultiplier(wheel(100), { ...prefs, direction: 'reverse' }), -1);
  assert.ok(Math.abs(InputLogic.scrollMultiplier(wheel(100), { ...prefs, mouse: 1 }) - Math.pow(10, -49 / 50)) < 1e-12);
  // legacy sensitivity before preferences: no direction
  assert.equal(InputLogic.scrollMultiplier(wheel(2.5), { legacy: 100 }), 10);
});

test('wheel coalescing sends at most 3 units per message and keeps at most 12', () => {
  const w = new WheelCoalescer();
  w.add(100, 0, 1, 1 / 60);
  let t = w.take();
  assert.ok(Math.abs(t.amount + 100 / 60) < 1e-12);
  assert.equal(t.amountX, 0);
  w.settle(true, t);
  assert.equal(w.pending(), false);
  assert.equal(w.take(), null);

  // a notch of 300: -3 now, -2 on the next flush
  w.add(300, 0, 1, 1 / 60);
  t = w.take();
  assert.equal(t.amount, -3);
  w.settle(true, t);
  assert.equal(w.pending(), true);
  t = w.take();
  assert.ok(Math.abs(t.amount + 2) < 1e-12);
  w.settle(true, t);
  assert.equal(w.pending(), false);

  // bounded to 12 pending units, horizontal too
  w.add(-10000, 10000, 1, 1 / 60);
  assert.equal(w.vertical, 12);
  assert.equal(w.horizontal, -12);
  // a message that could not be sent empties both accumulators
  w.settle(false, w.take());
  assert.equal(w.pending(), false);

  // amounts below 1/2048 are dropped
  w.add(0.01, 0, 1, 1 / 60);
  assert.equal(w.take(), null);
  assert.equal(w.vertical, 0);
});

test('key-frame requests are spaced by 1500 ms on both threads', () => {
  for (const make of [() => LinkLogic.keySpacer(), () => VideoCodec.spacer(1500)]) {
    const allow = make();
    const results = [0, 10, 1499, 1500, 2000, 3001].map((t) => allow(t));
    assert.deepEqual(results, [true, false, false, true, false, true]);
  }
});

test('reconnection schedule and close codes', () => {
  assert.deepEqual(LinkLogic.afterClose(1006, 0), { kind: 'retry', delay: 1000 });
  assert.deepEqual(LinkLogic.afterClose(1006, 1), { kind: 'retry', delay: 2000 });
  assert.deepEqual(LinkLogic.afterClose(1000, 2), { kind: 'retry', delay: 4000 });
  assert.deepEqual(LinkLogic.afterClose(1006, 3), { kind: 'retry', delay: 8000 });
  // the fifth close without a connected in between
  assert.deepEqual(LinkLogic.afterClose(1006, 4), { kind: 'exhausted' });
  // the bridge ended the session: final at once
  assert.deepEqual(LinkLogic.afterClose(1011, 0), { kind: 'ended' });
  assert.equal(LinkLogic.socketUrl('http://127.0.0.1:8766', 'ab12', 'a+b/c='), 'ws://127.0.0.1:8766/ws/ab12?token=a%2Bb%2Fc%3D');
});
