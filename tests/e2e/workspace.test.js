'use strict';
// The local page against the real bridge and the simulated phone: connection, app list, video,
// input, sizing, minimising, Back on the app's root, closing, and bridge answers the page does
// not expect.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Rig, testCleanStop, until, bridgeOrigin, outputDir, phoneSerial } = require('./helpers/rig.js');
const { useIndonesian, phoneSide, windowInfo, openFromLauncher, displayOf, waitForColour, pictureRect } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps', color: '#34a853' };
const NOTES = { label: 'Notes', package: 'org.example.notes', color: '#ffb300' };

describe('local page with the simulated phone', () => {
  let rig, page;

  // The quiet state of an app's sizing: the page has no size request waiting, and the phone's
  // display has the size the page wants for the window (as its encoder's alignment allows).
  function sizeSettled(app) {
    return until(async () => {
      const pending = await page.evaluate((label) => {
        const w = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === label);
        const t = Calvorinth['app.js'].page.desktop.targetSize(w);
        return { timer: Calvorinth['app.js'].page.desktop.records.get(w).timer !== null, target: t };
      }, app.label);
      const d = await displayOf(rig, app.package);
      return !pending.timer && d && phoneSide(pending.target.width) === d.width && phoneSide(pending.target.height) === d.height;
    }, app.label + ' size requests to settle');
  }

  before(async () => {
    rig = await new Rig('workspace').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('finds and connects the simulated phone and lists its apps', async () => {
    await until(async () => (await page.textContent('#status')) === 'Terhubung · ' + phoneSerial, 'the connected status');
    const labels = await until(async () => {
      const found = await page.$$eval('#launcherApps .launcher-app .launcher-label', (els) => els.map((e) => e.textContent.trim()));
      return found.length ? found : null;
    }, 'the launcher list');
    assert.deepEqual([...labels].sort(), ['Calendar', 'Chat', 'Maps', 'Music Player', 'Notes', 'Settings', 'Weather']);
    assert.equal(await page.textContent('#launcherHint'), '7 aplikasi · diproses di HP');
    assert.equal(await page.getAttribute('#launcherApps .launcher-app:has-text("Maps")', 'title'), 'org.example.maps', 'the package as tooltip');
    assert.equal(await page.textContent('#phoneBatteryLevel'), '85%');
    assert.equal(await page.evaluate(() => localStorage.getItem('phoneEndpoint')), phoneSerial);
  });

  test('an opened app paints its decoded video', async () => {
    const info = await openFromLauncher(page, MAPS.label);
    assert.match(info.id, /^[0-9a-f]{16}$/);
    const share = await waitForColour(page, MAPS.label, MAPS.color);
    assert.ok(share >= 0.25, 'share of the app colour: ' + share);
    assert.equal(await page.textContent('#message'), 'Sesi dimulai. Klik layar aplikasi untuk menggunakan keyboard.');
  });

  test('a click lands as a touch at the matching phone position', async () => {
    // The window's first size request may still be on its way: wait until the display has the
    // size the window asks for, and the video has followed it.
    const { info } = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      const d = await displayOf(rig, MAPS.package);
      const t = await page.evaluate((label) => {
        const win = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === label);
        return Calvorinth['app.js'].page.desktop.targetSize(win);
      }, MAPS.label);
      const settled = w.width === d.width && w.height === d.height && d.width === phoneSide(t.width) && d.height === phoneSide(t.height);
      return settled ? { info: w } : null;
    }, 'the video size to follow the display');
    const picture = pictureRect(info);
    const at = { x: Math.round(picture.x + picture.w * 0.3) + 0.5, y: Math.round(picture.y + picture.h * 0.6) + 0.5 };
    const expected = {
      x: Math.floor((at.x - picture.x) / picture.w * info.width),
      y: Math.floor((at.y - picture.y) / picture.h * info.height),
    };
    await page.mouse.click(at.x, at.y);
    const touches = await until(async () => {
      const list = ((await displayOf(rig, MAPS.package)).controls).filter((c) => c.type === 'INJECT_TOUCH_EVENT');
      return list.length >= 2 ? list : null;
    }, 'the touch events');
    const [down, up] = touches.slice(-2);
    assert.equal(down.action, 'down');
    assert.equal(up.action, 'up');
    for (const t of [down, up]) {
      assert.ok(Math.abs(t.x - expected.x) <= 1 && Math.abs(t.y - expected.y) <= 1, `touch ${t.x},${t.y} expected ${expected.x},${expected.y}`);
      assert.deepEqual([t.screen_width, t.screen_height], [info.width, info.height]);
    }
  });

  test('typed text and a wheel notch arrive as text and scroll', async () => {
    const info = await windowInfo(page, MAPS.label);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'CANVAS', 'the click focused the video');
    await page.keyboard.type('h');
    // A key the US layout lacks, as a French keyboard reports it.
    await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'é', bubbles: true, cancelable: true })));
    // Outside the basic multilingual plane: two code units, nothing is sent.
    await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: '😀', bubbles: true, cancelable: true })));
    await page.keyboard.press('Enter');
    const picture = pictureRect(info);
    await page.mouse.move(picture.x + picture.w / 2, picture.y + picture.h / 2);
    await page.mouse.wheel(0, 100);
    const controls = await until(async () => {
      const list = (await displayOf(rig, MAPS.package)).controls;
      return list.some((c) => c.type === 'INJECT_SCROLL_EVENT') && list.filter((c) => c.type === 'INJECT_TEXT').length >= 2 ? list : null;
    }, 'text and scroll');
    const texts = controls.filter((c) => c.type === 'INJECT_TEXT').map((c) => c.text);
    assert.deepEqual(texts, ['h', 'é']);
    const enter = controls.filter((c) => c.type === 'INJECT_KEYCODE' && c.keycode === 66);
    assert.deepEqual(enter.map((c) => c.action), ['down', 'up']);
    const scrolls = controls.filter((c) => c.type === 'INJECT_SCROLL_EVENT');
    assert.equal(scrolls.length, 1, 'one wheel notch is one scroll message');
    // deltaY 100 at the default sensitivity: -100/60 of a notch, sent as 1/16 fixed point.
    assert.ok(scrolls[0].vscroll < -1.5 && scrolls[0].vscroll > -1.8, 'vscroll ' + scrolls[0].vscroll);
    assert.equal(scrolls[0].hscroll, 0);
    assert.ok(Math.abs(scrolls[0].x - info.width / 2) <= 2 && Math.abs(scrolls[0].y - info.height / 2) <= 2);
  });

  test('resizing the window sends one resize and the display takes the size', async () => {
    // Let earlier size requests settle (the start notice clearing also changes the drawing area).
    await sizeSettled(MAPS);
    const start = await displayOf(rig, MAPS.package);
    const before = start.controls.filter((c) => c.type === 'RESIZE_DISPLAY').length;
    const grip = await page.locator('.window', { hasText: MAPS.label }).locator('.resize-grip').boundingBox();
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(grip.x + grip.width / 2 - 25 * i, grip.y + grip.height / 2 - 15 * i);
    await page.mouse.up();
    await until(async () => {
      const d = await displayOf(rig, MAPS.package);
      return d.controls.filter((c) => c.type === 'RESIZE_DISPLAY').length > before;
    }, 'a resize to reach the phone');
    // Once the page has nothing left to send and the phone shows its last request, no further
    // resize can come from this drag.
    await sizeSettled(MAPS);
    const settled = await displayOf(rig, MAPS.package);
    const resizes = settled.controls.filter((c) => c.type === 'RESIZE_DISPLAY').slice(before);
    assert.equal(resizes.length, 1, 'one resize for one drag: ' + JSON.stringify(resizes));
    // The phone takes the size its encoder's alignment allows.
    assert.deepEqual([settled.width, settled.height], [phoneSide(resizes[0].width), phoneSide(resizes[0].height)]);
    const info = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      return w.width === settled.width && w.height === settled.height ? w : null;
    }, 'the video to take the new size');
    assert.equal(info.options.size, `${resizes[0].width}x${resizes[0].height}`, 'the size the window asked for');
    const target = await page.evaluate((label) => Calvorinth['app.js'].page.desktop.targetSize([...Calvorinth['app.js'].sessions.windows.values()].find((w) => w.app.label === label)), MAPS.label);
    assert.deepEqual([target.width, target.height], [resizes[0].width, resizes[0].height], 'the size computed for the new drawing area');
    assert.notDeepEqual([settled.width, settled.height], [start.width, start.height]);
    await waitForColour(page, MAPS.label, MAPS.color);
  });

  test('a notice in the window leaves the drawing area and the display size alone', async () => {
    // Focus the picture (a click activates the window, which may ask for a size), then wait
    // for the quiet state.
    const info = await windowInfo(page, MAPS.label);
    await page.mouse.click(info.canvas.x + 5, info.canvas.y + info.canvas.h / 2);
    await sizeSettled(MAPS);
    const before = await displayOf(rig, MAPS.package);
    const resizes = before.controls.filter((c) => c.type === 'RESIZE_DISPLAY').length;
    const boxOf = () => page.evaluate((label) => {
      const w = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === label);
      return Calvorinth['app.js'].page.desktop.measuredBox(w);
    }, MAPS.label);
    const box = await boxOf();
    // Ctrl+V on the picture shows a notice, as a person pasting would.
    await page.keyboard.press('Control+V');
    await until(async () => (await windowInfo(page, MAPS.label)).notice.startsWith('Tempel otomatis'), 'the paste notice');
    // Layout and its observers have run once two frames have been drawn.
    const pending = await page.evaluate((label) => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const w = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === label);
      resolve(Calvorinth['app.js'].page.desktop.records.get(w).timer !== null);
    }))), MAPS.label);
    assert.deepEqual(await boxOf(), box, 'the drawing area with the notice');
    assert.equal(pending, false, 'no size request queued');
    const after = await displayOf(rig, MAPS.package);
    assert.equal(after.controls.filter((c) => c.type === 'RESIZE_DISPLAY').length, resizes);
    assert.deepEqual([after.width, after.height], [before.width, before.height]);
  });

  test('minimising hides the stream and showing restores it', async () => {
    const visibleSize = (await displayOf(rig, MAPS.package));
    await page.locator('.window', { hasText: MAPS.label }).locator('[data-icon="minimize"]').click();
    let info = await windowInfo(page, MAPS.label);
    assert.ok(info.minimized && info.hidden);
    // Saving "balanced" (the default) shrinks a hidden window's display to 960 pixels on its
    // longer side, even sides, the same shape.
    assert.ok(Math.max(visibleSize.width, visibleSize.height) > 960, 'the window is larger than the hidden size');
    const hiddenDisplay = await until(async () => {
      const d = await displayOf(rig, MAPS.package);
      // The shorter side loses up to one alignment step (16 pixels) on the phone.
      const shorter = Math.min(visibleSize.width, visibleSize.height) * 960 / Math.max(visibleSize.width, visibleSize.height);
      return Math.max(d.width, d.height) === 960 && Math.abs(Math.min(d.width, d.height) - shorter) <= 17 ? d : null;
    }, 'the hidden size of at most 960 pixels');
    assert.equal(await page.isVisible('#empty'), false, 'a minimised window still counts as open');
    // Recent Apps of an app window shows every window again.
    await page.locator('#dockSessionControls').locator('[data-icon="recent"]').click();
    info = await windowInfo(page, MAPS.label);
    assert.ok(!info.minimized && !info.hidden && info.active);
    await until(async () => {
      const d = await displayOf(rig, MAPS.package);
      return d.width === visibleSize.width && d.height === visibleSize.height;
    }, 'the visible size to return');
    assert.ok(hiddenDisplay);
    await waitForColour(page, MAPS.label, MAPS.color);
  });

  test('two app windows share the workspace', async () => {
    await openFromLauncher(page, NOTES.label);
    await waitForColour(page, NOTES.label, NOTES.color);
    await page.click('#arrangeWindows');
    await sizeSettled(MAPS);
    await sizeSettled(NOTES);
    await waitForColour(page, MAPS.label, MAPS.color, 0.2);
    await waitForColour(page, NOTES.label, NOTES.color, 0.2);
    fs.mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, 'workspace-two-windows.png') });
    const rects = await page.$$eval('.window', (els) => els.map((e) => e.getBoundingClientRect()).map((r) => ({ x: r.x, w: r.width })));
    assert.equal(rects.length, 2);
    assert.ok(Math.abs(rects[0].w - rects[1].w) < 1 && Math.abs(rects[0].x - rects[1].x) > rects[0].w, 'tiled side by side');
    await page.click('#arrangeWindows');
  });

  test('Back twice on the app root closes the window and names the app', async () => {
    const notes = await windowInfo(page, NOTES.label);
    await page.locator('.window', { hasText: NOTES.label }).locator('.window-bar').click({ position: { x: 40, y: 10 } });
    assert.equal((await windowInfo(page, NOTES.label)).active, true);
    const back = page.locator('#dockSessionControls').locator('[data-icon="back"]');
    await back.click();
    await back.click();
    await until(async () => (await windowInfo(page, NOTES.label)) === null, 'the Notes window to close');
    assert.equal(await page.textContent('#message'), 'Notes ditutup.');
    const state = await rig.api('GET', 'state');
    assert.ok(!JSON.stringify(state.json).includes(notes.id), 'the bridge dropped the session');
  });

  test('closing a window stops the session and leaves no forward', async () => {
    const maps = await windowInfo(page, MAPS.label);
    // Maps's forward alone (the session closed before it may still be removing its own).
    await until(async () => (await rig.forwards()).length === 1, 'one forward, the open window\'s');
    await page.locator('.window', { hasText: MAPS.label }).locator('.window-close').click();
    assert.equal(await windowInfo(page, MAPS.label), null);
    await until(async () => (await rig.forwards()).length === 0, 'the forward to be removed');
    const dump = await rig.dump();
    assert.equal(dump.phones[0].servers.length, 0, 'no scrcpy server left');
    assert.equal(await page.isVisible('#empty'), true, 'the welcome block returns');
    const stop = await rig.api('POST', `sessions/${maps.id}/stop`, {});
    assert.notEqual(stop.status, 500);
  });

  test('bridge answers the page does not expect are reported and the page goes on', async () => {
    const cases = [
      { body: 'not json at all', status: 200, text: 'Jawaban penghubung tidak dapat dibaca.' },
      { body: '[1, 2]', status: 200, text: 'Jawaban penghubung tidak dapat dibaca.' },
      { body: '{"something": true}', status: 200, text: 'Jawaban penghubung tidak lengkap.' },
      { body: '{"apps": "many"}', status: 200, text: 'Jawaban penghubung tidak lengkap.' },
      { body: '<html>oops</html>', status: 500, text: '<html>oops</html>' },
    ];
    for (const c of cases) {
      await page.route('**/api/apps', (route) => route.fulfill({ status: c.status, contentType: 'application/json', body: c.body }));
      await page.evaluate(() => { document.getElementById('message').textContent = ''; });
      if (!await page.evaluate(() => Calvorinth['app.js'].page.desktop.launcherOpen)) await page.click('#dockStart');
      await page.click('#refresh');
      await until(async () => (await page.textContent('#message')) === c.text, `the report for ${c.body}`, 5000);
      await page.unroute('**/api/apps');
    }
    await page.click('#refresh');
    await until(async () => (await page.$$('#launcherApps .launcher-app')).length === 7, 'the list after good answers');
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
