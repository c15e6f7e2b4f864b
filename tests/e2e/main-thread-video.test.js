'use strict';
// The video path without the decoding worker (no OffscreenCanvas): the window decodes on the
// page itself, and must keep a sound picture when its decoder is lost and when it is minimised
// while the phone keeps sending.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, sleep, bridgeOrigin } = require('./helpers/rig.js');
const { useIndonesian, windowInfo, openFromLauncher, waitForColour, inWindow } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps', color: '#34a853' };
const NOTES = { label: 'Notes', package: 'org.example.notes', color: '#ffb300' };

// Waits until the last ten chunks decoded were all delta frames: the window's first resize and
// its key frame are over, and nothing but the test will bring another key frame soon.
function steadyVideo(page) {
  return until(async () => {
    const list = await page.evaluate(() => window.decodedChunks.slice(-10));
    return list.length === 10 && list.every((t) => t === 'delta');
  }, 'steady video', 15000, 100);
}

describe('video decoded on the page', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('main-thread-video').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await rig.context.addInitScript(() => {
      // No OffscreenCanvas: windows fall back to decoding on the page.
      Object.defineProperty(HTMLCanvasElement.prototype, 'transferControlToOffscreen', { value: undefined });
      // Power saving off: a minimised window keeps receiving video.
      try {
        localStorage.setItem('phonePreferencesV2', JSON.stringify({ global: { saving: 'off' }, apps: {}, orientations: {} }));
      } catch (_) { /* storage refused */ }
      // Every chunk handed to a decoder, in order.
      window.decodedChunks = [];
      // Key-frame requests the page sends.
      window.keyRequests = 0;
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        if (typeof data === 'string' && data.includes('"resetVideo"')) window.keyRequests++;
        return send.call(this, data);
      };
      const decode = VideoDecoder.prototype.decode;
      VideoDecoder.prototype.decode = function (chunk) {
        window.decodedChunks.push(chunk.type);
        return decode.call(this, chunk);
      };
    });
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('a window whose decoder is lost asks for a key frame and paints again', async () => {
    await openFromLauncher(page, MAPS.label);
    await waitForColour(page, MAPS.label, MAPS.color);
    assert.equal(await inWindow(page, MAPS.label, (w) => w.worker === null && !!w.pipe), true, 'decoding on the page');
    await steadyVideo(page);

    // The browser takes the decoder away (as when it reclaims codecs); the picture is blanked so
    // that only a new decode can paint it again.
    await inWindow(page, MAPS.label, (w) => {
      w.pipe.decoder.close();
      w.context2d.fillStyle = '#000';
      w.context2d.fillRect(0, 0, w.canvas.width, w.canvas.height);
    });
    await waitForColour(page, MAPS.label, MAPS.color);
    assert.deepEqual(rig.pageErrors, []);
    // Only one window decodes in the next test.
    await page.locator('.window', { hasText: MAPS.label }).locator('.window-close').click();
    await until(async () => !(await windowInfo(page, MAPS.label)), 'the window to close');
  });

  test('a window minimised while packets arrive decodes nothing until a key frame after it is restored', async () => {
    await openFromLauncher(page, NOTES.label);
    await waitForColour(page, NOTES.label, NOTES.color);
    assert.equal((await windowInfo(page, NOTES.label)).active, true);
    await steadyVideo(page);

    await page.locator('.window', { hasText: NOTES.label }).locator('.window-button').first().click();
    assert.equal((await windowInfo(page, NOTES.label)).minimized, true);
    // The phone keeps sending while the window is minimised (about ten frames a second).
    await sleep(1500);
    const mark = await page.evaluate(() => window.decodedChunks.length);
    const requestsBefore = await page.evaluate(() => window.keyRequests);

    await inWindow(page, NOTES.label, (w) => w.activate(true));
    const next = await until(async () => {
      const list = await page.evaluate((from) => window.decodedChunks.slice(from), mark);
      return list.length ? list : null;
    }, 'a decode after the window is restored');
    assert.equal(next[0], 'key', 'the first chunk decoded after the gap is a key frame');
    assert.ok(await page.evaluate(() => window.keyRequests) > requestsBefore, 'the window asked for a key frame');
    await waitForColour(page, NOTES.label, NOTES.color);
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
