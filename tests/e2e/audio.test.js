'use strict';
// Sound of the first session: raw PCM from the simulated phone through the bridge into the
// PhonePCM worklet, and the diagnosis file that reports it.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Rig, testCleanStop, until, bridgeOrigin } = require('./helpers/rig.js');
const { useIndonesian, openFromLauncher, windowInfo } = require('./helpers/workspace.js');

describe('audio of a raw session', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('audio').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('the worklet reports health with a filled buffer while the session plays', async () => {
    // The click on the launcher entry is the user gesture that lets the page start sound.
    const win = await openFromLauncher(page, 'Music Player');
    assert.equal(win.options.audioCodec, 'raw');
    const health = await until(async () => {
      const h = await page.evaluate((id) => {
        const w = Calvorinth['app.js'].sessions.windows.get(id);
        return { health: w.health, audio: w.audio, running: Calvorinth['app.js'].audio.running, worklet: Calvorinth['app.js'].audio.workletLoaded, state: Calvorinth['app.js'].audio.context && Calvorinth['app.js'].audio.context.state };
      }, win.id);
      // Reports start while the ring fills: wait for one at the start level's neighbourhood.
      return h.health && h.health.bufferMs >= 20 ? h : null;
    }, 'a health report with buffered sound', 20000, 500);
    assert.equal(health.audio, true, 'the first session has audio');
    assert.equal(health.worklet, true);
    assert.equal(health.state, 'running');
    // Filled towards the 60 ms start level, bounded by the 250 ms ring.
    assert.ok(health.health.bufferMs >= 20 && health.health.bufferMs <= 250, 'buffer ' + health.health.bufferMs + ' ms');
    assert.equal(await page.textContent('#audioPermissionStatus'), '');
  });

  test('the diagnosis download describes the page and its windows', async () => {
    const win = await windowInfo(page, 'Music Player');
    await page.click('#dockSettings');
    await page.click('#tabDevice');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#diagnostics')]);
    assert.equal(download.suggestedFilename(), 'Lumbrook_Diagnosis.json');
    const report = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
    assert.equal(report.browser.version, '1.19-rc1');
    assert.equal(report.browser.audioPath, 'AudioWorklet');
    assert.equal(report.browser.audioState, 'running');
    assert.equal(report.browser.windows.length, 1);
    assert.equal(report.browser.windows[0].id, win.id);
    assert.equal(report.browser.windows[0].link, 'online');
    assert.ok(report.browser.windows[0].audioHealth && typeof report.browser.windows[0].audioHealth.bufferMs === 'number');
  });

  testCleanStop(() => rig);
});
