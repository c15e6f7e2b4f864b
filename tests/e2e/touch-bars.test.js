'use strict';
// Touches on a picture with bars around it (a portrait display in a wide window): a press on a
// bar is no touch; a drag that leaves the picture is clamped to its edge and its release
// arrives. Expected phone positions come from the window geometry, not from the page's code.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, bridgeOrigin } = require('./helpers/rig.js');
const { useIndonesian, windowInfo, openFromLauncher, displayOf, waitForColour, pictureRect } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps', color: '#34a853' };

describe('touches around a letterboxed picture', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('touch-bars').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
    // A fixed portrait display, whatever the window's shape.
    await page.evaluate(() => {
      Calvorinth['app.js'].sessionHooks.preferences = () => ({ sizePolicy: 'fixed', size: '720x1280', layoutPolicy: 'phone', orientation: 'portrait' });
    });
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  const touches = async () => (await displayOf(rig, MAPS.package)).controls.filter((c) => c.type === 'INJECT_TOUCH_EVENT');

  test('a press on the bars is not a touch; a drag off the picture is clamped and released', async () => {
    await openFromLauncher(page, MAPS.label);
    await waitForColour(page, MAPS.label, MAPS.color, 0.05);
    const info = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      return w.width === 720 && w.height === 1280 && w.canvas.w > w.canvas.h ? w : null;
    }, 'a portrait picture in a wide canvas');
    const picture = pictureRect(info);
    assert.ok(picture.x - info.canvas.x > 40, 'bars left and right: ' + JSON.stringify({ picture, canvas: info.canvas }));
    const before = (await touches()).length;
    const mid = info.canvas.y + info.canvas.h / 2;

    // A click on the left bar, then one on the picture: only the second reaches the phone.
    await page.mouse.click(info.canvas.x + 10, mid);
    const at = { x: Math.round(picture.x + picture.w * 0.25) + 0.5, y: Math.round(mid) + 0.5 };
    await page.mouse.click(at.x, at.y);
    const clicked = await until(async () => {
      const list = (await touches()).slice(before);
      return list.length >= 2 ? list : null;
    }, 'the touch of the click on the picture');
    assert.deepEqual(clicked.map((t) => t.action), ['down', 'up']);
    const expected = { x: Math.floor((at.x - picture.x) / picture.w * 720), y: Math.floor((at.y - picture.y) / picture.h * 1280) };
    for (const t of clicked) {
      assert.ok(Math.abs(t.x - expected.x) <= 1 && Math.abs(t.y - expected.y) <= 1, `touch ${t.x},${t.y} expected ${expected.x},${expected.y}`);
    }

    // A drag from the picture to beyond its right edge: the moves stop at the edge, the release
    // is sent there.
    const start = (await touches()).length;
    await page.mouse.move(picture.x + picture.w / 2, mid);
    await page.mouse.down();
    await page.mouse.move(picture.x + picture.w + 30, mid, { steps: 4 });
    await page.mouse.up();
    const dragged = await until(async () => {
      const list = (await touches()).slice(start);
      return list.length && list[list.length - 1].action === 'up' ? list : null;
    }, 'the drag to end');
    assert.equal(dragged[0].action, 'down');
    const last = dragged[dragged.length - 1];
    assert.equal(last.x, 719, 'the release at the right edge');
    assert.ok(dragged.every((t) => t.x >= 0 && t.x <= 719), JSON.stringify(dragged));
    assert.deepEqual(rig.pageErrors, []);
  });

  test('a touch cut short by the picture losing focus is released where the finger last was', async () => {
    const info = await windowInfo(page, MAPS.label);
    const picture = pictureRect(info);
    const mid = info.canvas.y + info.canvas.h / 2;
    const start = (await touches()).length;
    await page.mouse.move(picture.x + picture.w * 0.3, mid);
    await page.mouse.down();
    await page.mouse.move(picture.x + picture.w * 0.6, mid + 40, { steps: 3 });
    // The three steps of the move have all arrived: the last is where the finger is.
    const moved = await until(async () => {
      const list = (await touches()).slice(start);
      return list.filter((t) => t.action === 'move').length >= 3 ? list[list.length - 1] : null;
    }, 'the drag to move');
    await page.evaluate(() => document.activeElement.blur());
    const released = await until(async () => {
      const list = (await touches()).slice(start);
      return list.length && list[list.length - 1].action === 'up' ? list[list.length - 1] : null;
    }, 'the release after the focus went');
    assert.deepEqual([released.x, released.y], [moved.x, moved.y], 'released at the last position, not at 0,0');
    await page.mouse.up();
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
