// Android display size computations of the workspace.
import test from 'node:test';
import assert from 'node:assert/strict';
import { DisplaySizing } from '../src/workspace/display-sizing.js';

const windowOptions = (density) => ({ sizePolicy: 'window', layoutPolicy: 'adaptive', orientation: 'window', density });

test('extended target size follows the drawing area, density and orientation', () => {
  const cases = [
    { box: { w: 958, h: 546 }, options: windowOptions(160), ratio: 1, want: [1122, 640] },
    { box: { w: 958, h: 546 }, options: windowOptions(240), ratio: 1, want: [1684, 960] },
    { box: { w: 418, h: 716 }, options: windowOptions(160), ratio: 1, want: [418, 716] },
    // pixel ratio doubles the height, the budget caps nothing at this size
    { box: { w: 958, h: 546 }, options: windowOptions(160), ratio: 2, want: [1916, 1092] },
    // pixel ratio counts at most 2
    { box: { w: 958, h: 546 }, options: windowOptions(160), ratio: 3, want: [1916, 1092] },
    // "fixed" keeps the size option as it is
    { box: { w: 958, h: 546 }, options: { ...windowOptions(160), sizePolicy: 'fixed', size: '1280x720' }, ratio: 1, want: [1280, 720] },
    // "capped" uses the source size as the pixel budget: 1900x1000 scaled by sqrt(921600 / 1900000)
    { box: { w: 1900, h: 1000 }, options: { ...windowOptions(160), sizePolicy: 'capped', sourceSize: '1280x720' }, ratio: 1, want: [1322, 696] },
    // "phone" forces portrait in a wide box: 546 x (546 / 958) = 311 wide, raised to the 320 minimum
    { box: { w: 958, h: 546 }, options: { ...windowOptions(160), layoutPolicy: 'phone' }, ratio: 1, want: [320, 546] },
  ];
  for (const c of cases) {
    const got = DisplaySizing.extendedTarget(c.box, c.options, c.ratio, {});
    assert.deepEqual([got.width, got.height], c.want, JSON.stringify(c));
  }
});

test('basic target size, before and after the adaptive size', () => {
  const input = { area: { w: 958, h: 546 }, resolution: '1600x900', pixelRatio: 1, density: 240 };
  assert.deepEqual(DisplaySizing.basicTarget({ ...input, adaptiveLayout: false }), { width: 960, height: 544 });
  assert.deepEqual(DisplaySizing.basicTarget({ ...input, adaptiveLayout: true, state: {} }), { width: 1600, height: 904 });
  // an empty resolution means a 1900x600 budget; a custom one the same budget
  const small = { area: { w: 1600, h: 900 }, pixelRatio: 1, density: 240, adaptiveLayout: false };
  assert.deepEqual(DisplaySizing.basicTarget({ ...small, resolution: '' }), DisplaySizing.basicTarget({ ...small, resolution: 'custom' }));
  assert.equal(DisplaySizing.basicTarget({ ...small, area: { w: 0, h: 500 } }), null);
  // a landscape session in a tall area swaps the area first
  const tall = DisplaySizing.basicTarget({ ...small, area: { w: 500, h: 900 }, orientation: 'landscape', resolution: '1600x900' });
  assert.ok(tall.width > tall.height);
});

test('adaptive size matches the bridge rule', () => {
  const cases = [
    [[416, 712, 'portrait', 160], [640, 1096]],
    [[1600, 900, 'landscape', 160], [1608, 904]],
    [[1600, 900, 'window', 240], [1608, 904]],
    [[720, 1280, 'portrait', 160], [672, 1200]],
    [[800, 600, 'window', 160], [904, 600]],
    // a density the rule does not know counts as 240
    [[1600, 900, 'window', 200], [1608, 904]],
  ];
  for (const [args, want] of cases) {
    const got = DisplaySizing.adaptiveSourceSize(...args);
    assert.deepEqual([got.width, got.height], want, args.join(' '));
    assert.ok(got.height <= 1200 && got.width >= 640 && got.width <= 1920);
  }
});

test('adaptive orientation keeps its state between the thresholds', () => {
  assert.equal(DisplaySizing.adaptiveOrientation(1.0, 'landscape'), 'landscape');
  assert.equal(DisplaySizing.adaptiveOrientation(1.0, 'portrait'), 'portrait');
  assert.equal(DisplaySizing.adaptiveOrientation(1.0, null), 'landscape');
  assert.equal(DisplaySizing.adaptiveOrientation(0.9, null), 'portrait');
  assert.equal(DisplaySizing.adaptiveOrientation(1.2, 'portrait'), 'landscape');
  assert.equal(DisplaySizing.adaptiveOrientation(0.85, 'landscape'), 'portrait');
  // the extended computation remembers it on the window state
  const state = { adaptiveOrientation: 'landscape' };
  DisplaySizing.extendedTarget({ w: 600, h: 600 }, windowOptions(160), 1, state);
  assert.equal(state.adaptiveOrientation, 'landscape');
});

test('drawing area of a window rect', () => {
  assert.deepEqual(DisplaySizing.drawingArea({ w: 960, h: 590 }), { w: 958, h: 546 });
  assert.deepEqual(DisplaySizing.drawingArea({ w: 1, h: 10 }), { w: 1, h: 1 });
});
