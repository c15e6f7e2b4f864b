'use strict';
// A session that carries size preferences (a size policy, as the preferences will set): its
// first size and its size requests follow the extended target size. The expected sizes are the
// worked examples of the sizing rules, not values computed by the page.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, bridgeOrigin, phoneSerial } = require('./helpers/rig.js');
const { useIndonesian, phoneSide, openFromLauncher, displayOf } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps' };

describe('a session with a size policy', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('size-policy').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
    await until(async () => (await page.textContent('#status')) === 'Terhubung · ' + phoneSerial, 'the connected status');
    // What the preferences will hand to every new session.
    await page.evaluate(() => {
      Calvorinth['app.js'].sessionHooks.preferences = () => ({ sizePolicy: 'window', layoutPolicy: 'adaptive', orientation: 'window', density: 160 });
    });
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('asks for the extended target size of its drawing area', async () => {
    const info = await openFromLauncher(page, MAPS.label);
    assert.equal(info.options.sizePolicy, 'window');
    // The first size is the extended target size of the window's planned drawing area.
    const planned = await page.evaluate(() => {
      const area = Calvorinth['desktop.js'].DisplaySizing.drawingArea(Calvorinth['app.js'].page.desktop.plannedRect({ package: 'org.example.maps' }));
      return { w: area.w, h: area.h };
    });
    const first = await until(() => displayOf(rig, MAPS.package), 'the display that shows Maps');
    assert.ok(planned.w > planned.h, 'a wide planned window: ' + JSON.stringify(planned));
    assert.ok(first.width > first.height && first.height >= 640, 'a landscape first size: ' + first.width + 'x' + first.height);

    // Give the window a drawing area of 958 x 546 CSS pixels (pixel ratio 1), as a person
    // resizing it would, correcting for the window's own frame.
    const setArea = (w, h) => page.evaluate(({ label, w, h }) => {
      const win = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === label);
      const rect = Calvorinth['app.js'].page.desktop.records.get(win).rect;
      const box = Calvorinth['app.js'].page.desktop.measuredBox(win);
      Calvorinth['app.js'].page.desktop.setRect(win, { ...rect, x: 20, y: 20, w: rect.w + (w - box.w), h: rect.h + (h - box.h) }, true);
      const now = Calvorinth['app.js'].page.desktop.measuredBox(win);
      return { w: now.w, h: now.h, ratio: window.devicePixelRatio };
    }, { label: MAPS.label, w, h });
    await setArea(958, 546);
    const area = await setArea(958, 546);
    assert.deepEqual(area, { w: 958, h: 546, ratio: 1 });

    // At density 160 that area asks for 1122 x 640, which the phone's encoder takes as 1120 x 640.
    const asked = (w, h) => until(async () => {
      const d = await displayOf(rig, MAPS.package);
      const target = await page.evaluate((label) => {
        const win = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === label);
        return Calvorinth['app.js'].page.desktop.targetSize(win);
      }, MAPS.label);
      const taken = d && d.width === phoneSide(w) && d.height === phoneSide(h);
      return taken && target.width === w && target.height === h ? d : null;
    }, `the display to be asked for ${w} x ${h} and take it`);
    await asked(1122, 640);

    // A tall area turns the session to portrait: 360 x 640 (ratio 0.5625, below the 0.75
    // portrait ratio) at pixel ratio 1 asks for exactly that size.
    await setArea(360, 640);
    assert.deepEqual(await setArea(360, 640), { w: 360, h: 640, ratio: 1 });
    await asked(360, 640);
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
