// Window geometry of the workspace: clamping, placement, snapping, tiling, z-order, popups.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Geometry, snapShortcut } from '../src/workspace/geometry.js';

const area = { w: 1000, h: 650 };

test('area bounds have a minimum and a default', () => {
  assert.deepEqual(Geometry.area(0, 0), { w: 1000, h: 650 });
  assert.deepEqual(Geometry.area(100, 100), { w: 280, h: 240 });
  assert.deepEqual(Geometry.area(1400, 800), { w: 1400, h: 800 });
});

test('clamping keeps every rect inside the area', () => {
  const cases = [
    // the third default window asks for 930x590 at 104,80 and is moved to 70,60
    [{ x: 104, y: 80, w: 930, h: 590 }, 360, { x: 70, y: 60, w: 930, h: 590 }],
    // wider than the area: area width at x = 0
    [{ x: 300, y: 10, w: 1500, h: 400 }, 360, { x: 0, y: 10, w: 1000, h: 400 }],
    // missing members: 800x500 at 0,0
    [{}, 360, { x: 0, y: 0, w: 800, h: 500 }],
    // too small: minimum width and 260 height
    [{ x: -50, y: -5, w: 100, h: 100 }, 360, { x: 0, y: 0, w: 360, h: 260 }],
    // a tiled window may be narrower than 360
    [{ x: 0, y: 0, w: 328, h: 650 }, 328, { x: 0, y: 0, w: 328, h: 650 }],
    // non-finite numbers count as missing
    [{ x: NaN, y: Infinity, w: 'wide', h: 300 }, 360, { x: 0, y: 0, w: 800, h: 300 }],
  ];
  for (const [rect, minWidth, want] of cases) assert.deepEqual(Geometry.clampRect(rect, area, minWidth), want, JSON.stringify(rect));
});

test('initial placement uses the stored rect only when it is four finite numbers', () => {
  assert.deepEqual(Geometry.initialRect(null, 2, area, false), { x: 104, y: 80, w: 930, h: 590 });
  assert.deepEqual(Geometry.initialRect(null, 0, area, true), { x: 36, y: 24, w: 420, h: 600 });
  assert.deepEqual(Geometry.initialRect({ x: 5, y: 6, w: 700, h: 400 }, 3, area, false), { x: 5, y: 6, w: 700, h: 400 });
  assert.deepEqual(Geometry.initialRect({ x: 5, y: 6, w: 700 }, 0, area, false), { x: 36, y: 24, w: 930, h: 590 });
  assert.deepEqual(Geometry.initialRect({ x: 5, y: '6', w: 700, h: 400 }, 0, area, false), { x: 36, y: 24, w: 930, h: 590 });
  // A wide area: a larger first window, and the second stepped clear of most of it.
  const wide = { w: 1870, h: 900 };
  assert.deepEqual(Geometry.initialRect(null, 0, wide, false), { x: 36, y: 24, w: 1159, h: 720 });
  assert.deepEqual(Geometry.initialRect(null, 1, wide, false), { x: 195, y: 52, w: 1159, h: 720 });
  assert.deepEqual(Geometry.initialRect(null, 1, wide, true), { x: 380, y: 52, w: 420, h: 760 });
});

test('snap edges and snap rects', () => {
  const cases = [[500, 10, 'full'], [500, 20, 'full'], [25, 300, 'left'], [29, 300, null], [980, 300, 'right'], [500, 300, null], [10, 10, 'full']];
  for (const [x, y, edge] of cases) assert.equal(Geometry.snapEdge(x, y, area), edge, `${x},${y}`);
  assert.deepEqual(Geometry.snapRect('left', area), { x: 0, y: 0, w: 500, h: 650 });
  assert.deepEqual(Geometry.snapRect('right', area), { x: 500, y: 0, w: 500, h: 650 });
  assert.deepEqual(Geometry.snapRect('full', area), { x: 0, y: 0, w: 1000, h: 650 });
});

test('keyboard snapping needs Ctrl+Alt+Shift and no Meta', () => {
  const key = (k, extra) => ({ key: k, ctrlKey: true, altKey: true, shiftKey: true, metaKey: false, ...extra });
  assert.equal(snapShortcut(key('ArrowLeft')), 'left');
  assert.equal(snapShortcut(key('ArrowRight')), 'right');
  assert.equal(snapShortcut(key('ArrowUp')), 'full');
  assert.equal(snapShortcut(key('ArrowDown')), 'restore');
  assert.equal(snapShortcut(key('ArrowUp', { metaKey: true })), null);
  assert.equal(snapShortcut(key('ArrowUp', { shiftKey: false })), null);
  assert.equal(snapShortcut(key('a')), null);
});

test('tiling three windows in a 1000 pixel area', () => {
  const rects = Geometry.tileRects(3, area);
  assert.deepEqual(rects.map((r) => r.x), [0, 336, 672]);
  assert.ok(rects.every((r) => r.w === 328 && r.h === 650 && r.y === 0));
  assert.deepEqual(Geometry.tileRects(1, area), [{ x: 0, y: 0, w: 1000, h: 650 }]);
});

test('z-order renumbers in attachment order once the counter passed 5000', () => {
  let counter = 10;
  const ids = ['a', 'b', 'c'];
  const z = {};
  for (let i = 1; i <= 4991; i++) {
    const r = Geometry.raise(counter, ids, ids[i % 3]);
    counter = r.counter;
    for (const [id, v] of r.assignments) z[id] = v;
  }
  assert.equal(counter, 5001);
  const r = Geometry.raise(counter, ids, 'a'); // the 4992nd raise
  assert.deepEqual(r.assignments, [['a', 11], ['b', 12], ['c', 13], ['a', 14]]);
  assert.equal(r.counter, 14);
  assert.deepEqual(Geometry.raise(10, ids, 'b'), { counter: 11, assignments: [['b', 11]] });
});

test('rotation turns the rect, fits it into the area and keeps its centre', () => {
  const portrait = Geometry.rotateRect({ x: 100, y: 100, w: 800, h: 450 }, 'portrait', area);
  assert.ok(portrait.h >= portrait.w);
  assert.ok(portrait.h <= 650);
  assert.ok(Math.abs(portrait.x + portrait.w / 2 - 500) < 1e-9);
  assert.ok(Math.abs(portrait.y + portrait.h / 2 - 325) < 1e-9);
  assert.ok(Math.abs(portrait.w / portrait.h - 450 / 800) < 1e-9);
  // already landscape: swapping would break the orientation, so it stays
  assert.deepEqual(Geometry.rotateRect({ x: 0, y: 0, w: 800, h: 450 }, 'landscape', area), { x: 0, y: 0, w: 800, h: 450 });
});

test('popups sit above the dock and stay inside the viewport', () => {
  const base = { viewportWidth: 1280, viewportHeight: 800, dockTop: 724, topBarBottom: 70 };
  const centred = Geometry.popupPlacement({ ...base, anchor: { left: 620, width: 40 }, preferredWidth: 380 });
  assert.deepEqual(centred, { left: 450, width: 380, bottom: 88, maxHeight: 630 });
  // an anchor near the edge: not enough symmetric room, wide popup kept 12 px inside
  const edge = Geometry.popupPlacement({ ...base, anchor: { left: 1220, width: 40 }, preferredWidth: 380 });
  assert.equal(edge.left + edge.width, 1268);
  // the launcher aligns with its anchor's left edge
  const launcher = Geometry.popupPlacement({ ...base, anchor: { left: 130, width: 40 }, preferredWidth: 650, alignLeft: true });
  assert.equal(launcher.left, 130);
  assert.equal(launcher.width, 650);
  // the browser reported no dock or bar: 82 and 70 pixels are assumed
  const fallback = Geometry.popupPlacement({ viewportWidth: 1280, viewportHeight: 800, dockTop: NaN, topBarBottom: NaN, anchor: null, preferredWidth: 270 });
  assert.equal(fallback.bottom, 94);
  assert.equal(fallback.maxHeight, 800 - 94 - 82);
  // a narrow viewport
  const narrow = Geometry.popupPlacement({ ...base, viewportWidth: 300, anchor: { left: 130, width: 40 }, preferredWidth: 650, alignLeft: true });
  assert.equal(narrow.width, 276);
  assert.equal(narrow.left, 12);
});

test('battery gauge values', () => {
  const cases = [
    [{ level: 57, charging: true }, true, { text: '57%', low: false, charging: true, available: true, fillWidth: 14 * 57 / 100, title: 'Baterai HP 57% · Mengisi daya' }],
    [{ level: 20, charging: false }, true, { text: '20%', low: true, charging: false, available: true, fillWidth: 2.8, title: 'Baterai HP 20%' }],
    [{ level: 50.5 }, true, { text: '0%', low: false, charging: false, available: false, fillWidth: 0, title: 'Data baterai HP belum tersedia · 0%' }],
    [{ level: null }, false, { text: '0%', low: false, charging: false, available: false, fillWidth: 0, title: 'HP belum terhubung · Baterai 0%' }],
    [{ level: 101, charging: true }, true, { text: '0%', low: false, charging: false, available: false, fillWidth: 0, title: 'Data baterai HP belum tersedia · 0%' }],
  ];
  for (const [data, connected, want] of cases) assert.deepEqual(Geometry.batteryView(data, connected), want, JSON.stringify(data));
});

test('clock texts', () => {
  const parts = Geometry.clockParts(new Date(2026, 10, 2, 7, 5));
  assert.deepEqual(parts, { time: '07:05', date: '2 Nov', iso: '2026-11-02', long: '2 November 2026' });
});
