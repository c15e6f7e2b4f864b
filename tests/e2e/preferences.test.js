'use strict';
// The Settings panel in Chromium with two app windows open on the simulated phone: display
// changes reach the running displays live, stream changes wait for the restart the page
// offers, and the preferences outlive a reload.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, bridgeOrigin, phoneSerial } = require('./helpers/rig.js');
const { useIndonesian, openFromLauncher, displayOf, windowInfo } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps' };
const NOTES = { label: 'Notes', package: 'org.example.notes' };

describe('preferences and live settings', () => {
  let rig, page;

  const status = () => page.textContent('#liveSettingsStatus');
  const openSettings = async () => {
    if (await page.isHidden('#panelSettings')) await page.click('#dockSettings');
    await page.waitForSelector('#density', { state: 'visible' });
  };
  // Server starts on the phone whose options carry `option`.
  const serverStarts = async (option) => {
    const commands = await rig.ctl('commands');
    return commands.map((c) => (Array.isArray(c) ? c.join(' ') : JSON.stringify(c)))
      .filter((c) => c.includes('com.genymobile.scrcpy.Server') && c.includes(option)).length;
  };

  before(async () => {
    rig = await new Rig('preferences').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
    await until(async () => (await page.textContent('#status')) === 'Terhubung · ' + phoneSerial, 'the connected status');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('size, DPI and orientation reach both running displays live', async () => {
    await openFromLauncher(page, MAPS.label);
    await openFromLauncher(page, NOTES.label);
    const first = {
      maps: await until(() => displayOf(rig, MAPS.package), 'the Maps display'),
      notes: await until(() => displayOf(rig, NOTES.package), 'the Notes display'),
    };
    const ids = {
      maps: (await windowInfo(page, MAPS.label)).id,
      notes: (await windowInfo(page, NOTES.label)).id,
    };
    await openSettings();
    await page.selectOption('#sizePolicy', 'fixed');
    await page.selectOption('#resolution', '1280x720');
    await page.selectOption('#density', '240');
    await until(async () => (await status()) === 'Pengaturan diterapkan pada sesi terbuka.', 'the applied status');
    for (const [name, pkg] of [['maps', MAPS.package], ['notes', NOTES.package]]) {
      const d = await until(async () => {
        const now = await displayOf(rig, pkg);
        return now && now.width === 1280 && now.height === 720 && now.density === 240 ? now : null;
      }, pkg + ' at 1280 x 720 and 240 DPI');
      assert.equal(d.id, first[name].id, 'the same display, changed in place');
    }

    await page.selectOption('#orientation', 'portrait');
    await until(async () => (await status()) === 'Pengaturan diterapkan pada sesi terbuka.', 'the applied status');
    for (const win of [MAPS, NOTES]) {
      const info = await until(async () => {
        const i = await windowInfo(page, win.label);
        return i.options.orientation === 'portrait' ? i : null;
      }, win.label + ' in portrait');
      assert.equal(info.link, 'online');
    }
    assert.equal((await windowInfo(page, MAPS.label)).id, ids.maps, 'no new session');
    assert.equal((await windowInfo(page, NOTES.label)).id, ids.notes, 'no new session');
    assert.equal(await page.isHidden('#restartStreams'), true);
    assert.deepEqual(rig.pageErrors, []);
  });

  test('frame rate and bitrate wait for the restart, after which the phone runs them', async () => {
    await openSettings();
    const before = { fps: await serverStarts('max_fps=60'), bitrate: await serverStarts('video_bit_rate=8000000') };
    const ids = [(await windowInfo(page, MAPS.label)).id, (await windowInfo(page, NOTES.label)).id];
    await page.selectOption('#fpsChoice', '60');
    await page.selectOption('#bitrateChoice', '8');
    await until(async () => (await status()) === 'Ukuran, DPI, orientasi, dan mode hemat diterapkan. FPS, bitrate, atau audio memerlukan mulai ulang sesi.', 'the restart status');
    assert.equal(await page.isVisible('#restartStreams'), true);
    assert.equal(await page.isVisible('#restartHint'), true);
    // The streams run as they were.
    assert.deepEqual([(await windowInfo(page, MAPS.label)).id, (await windowInfo(page, NOTES.label)).id], ids);
    assert.equal(await serverStarts('max_fps=60'), before.fps);
    for (const win of [MAPS, NOTES]) {
      const options = (await windowInfo(page, win.label)).options;
      assert.equal(options.fps, 30, win.label + ' keeps its frame rate');
      assert.equal(options.videoBitrate, 4, win.label + ' keeps its bitrate');
    }

    await page.click('#restartStreams');
    await until(async () => (await status()) === 'Pengaturan diterapkan pada sesi terbuka.', 'the status after the restart', 60000);
    assert.equal(await page.isHidden('#restartStreams'), true);
    for (const win of [MAPS, NOTES]) {
      const info = await until(async () => {
        const i = await windowInfo(page, win.label);
        return i && i.link === 'online' ? i : null;
      }, win.label + ' online again', 30000);
      assert.ok(!ids.includes(info.id), win.label + ' runs a new session');
      assert.equal(info.options.fps, 60);
      assert.equal(info.options.videoBitrate, 8);
    }
    assert.equal(await serverStarts('max_fps=60'), before.fps + 2, 'two servers started at 60 fps');
    assert.equal(await serverStarts('video_bit_rate=8000000'), before.bitrate + 2, 'two servers started at 8 Mbps');
    assert.deepEqual(rig.pageErrors, []);
  });

  test('a reload keeps the preferences', async () => {
    await page.reload();
    await until(async () => (await page.textContent('#status')) === 'Terhubung · ' + phoneSerial, 'the connected status');
    const form = await page.evaluate(() => Object.fromEntries(['sizePolicy', 'resolution', 'density', 'orientation', 'fpsChoice', 'bitrateChoice']
      .map((id) => [id, document.getElementById(id).value])));
    assert.deepEqual(form, { sizePolicy: 'fixed', resolution: '1280x720', density: '240', orientation: 'portrait', fpsChoice: '60', bitrateChoice: '8' });
    const prefs = await page.evaluate(() => Calvorinth['app.js'].sessionPreferences({ package: 'org.example.chat' }));
    assert.deepEqual([prefs.size, prefs.density, prefs.fps, prefs.videoBitrate, prefs.sizePolicy], ['1280x720', 240, 60, 8, 'fixed']);
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
