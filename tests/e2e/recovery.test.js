'use strict';
// Sessions outliving the page and the stream: restoring after a reload, and a stream that the
// phone breaks (close code 1011), then reopened by the user.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, bridgeOrigin, phoneSerial, realAdb } = require('./helpers/rig.js');
const { useIndonesian, windowInfo, inWindow, openFromLauncher, displayOf, waitForColour } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps', color: '#34a853' };
const WEATHER = { label: 'Weather', package: 'org.example.weather', color: '#039be5' };
const NOTES = { label: 'Notes', package: 'org.example.notes', color: '#ffb300' };

describe('session recovery with the simulated phone', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('recovery').start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('reloading the page offers the running session and restores it', async () => {
    const opened = await openFromLauncher(page, MAPS.label);
    await waitForColour(page, MAPS.label, MAPS.color);
    const displayBefore = await displayOf(rig, MAPS.package);
    await page.reload();
    // The phone is still connected: the launcher lists its apps by itself.
    await until(async () => (await page.locator('#launcherApps .launcher-app').count()) === 7, 'the app list after the reload');
    // Offered: the button is shown in the Device tab of the settings panel, which is closed.
    await until(async () => page.$eval('#restoreSessions', (b) => !b.hidden), 'the restore button', 15000);
    const offered = await page.evaluate(() => Calvorinth['app.js'].sessions.recoverable.map((s) => ({ id: s.id, package: s.package })));
    assert.deepEqual(offered, [{ id: opened.id, package: MAPS.package }]);
    assert.equal(await page.$$eval('.window', (els) => els.length), 0);
    await page.click('#dockSettings');
    await page.click('#tabDevice');
    await page.click('#restoreSessions');
    const restored = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      return w && w.link === 'online' ? w : null;
    }, 'the restored window to connect');
    assert.equal(restored.id, opened.id, 'the same bridge session');
    assert.equal(await page.$eval('#restoreSessions', (b) => b.hidden), true);
    await waitForColour(page, MAPS.label, MAPS.color);
    const displayAfter = await displayOf(rig, MAPS.package);
    assert.equal(displayAfter.id, displayBefore.id, 'the same virtual display on the phone');
    await page.locator('.window', { hasText: MAPS.label }).locator('.window-close').click();
    await until(async () => (await rig.forwards()).length === 0, 'the restored session to stop');
  });

  test('a socket that drops without the 1011 code rejoins the same session and its picture', async () => {
    const opened = await openFromLauncher(page, MAPS.label);
    await waitForColour(page, MAPS.label, MAPS.color);
    const displayBefore = await displayOf(rig, MAPS.package);
    // The socket ends under the window (code 4000, as a proxy or a network fault would end it).
    await inWindow(page, MAPS.label, (w) => w.socket.close(4000, 'gone'));
    const retrying = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      return w && w.link === 'retry' ? w : null;
    }, 'the window to try again', 5000, 50);
    assert.equal(retrying.notice, 'Sambungan browser terputus. Mencoba kembali ke sesi yang sama…');
    const resumed = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      return w && w.link === 'online' ? w : null;
    }, 'the window to rejoin its session', 15000);
    assert.equal(resumed.id, opened.id, 'the same bridge session');
    assert.equal(await inWindow(page, MAPS.label, (w) => w.retries), 0);
    await waitForColour(page, MAPS.label, MAPS.color);
    assert.equal((await displayOf(rig, MAPS.package)).id, displayBefore.id, 'the same virtual display on the phone');
    await page.locator('.window', { hasText: MAPS.label }).locator('.window-close').click();
    await until(async () => (await rig.forwards()).length === 0, 'the session to stop');
    assert.deepEqual(rig.pageErrors, []);
  });

  test('a stream broken by the phone shows the bridge\'s reason, and reopening works', async () => {
    await rig.ctl('fault', 'stream-break', 30);
    const opened = await openFromLauncher(page, WEATHER.label);
    const broken = await until(async () => {
      const w = await windowInfo(page, WEATHER.label);
      return w && w.link === 'offline' ? w : null;
    }, 'the link to go offline', 30000);
    // The bridge's own reason, not a guess about Wi-Fi.
    assert.match(broken.notice, /^Saluran HP terputus\. Gunakan Buka ulang sesi\. Aliran HP berakhir\./);
    assert.equal(broken.retryHidden, false);
    const retry = page.locator('#dockSessionControls [data-icon="retry"]');
    assert.equal(await retry.isVisible(), true, 'the retry button is in the dock');
    await rig.ctl('fault', 'clear');
    await retry.click();
    const reopened = await until(async () => {
      const w = await windowInfo(page, WEATHER.label);
      return w && w.link === 'online' && w.id !== opened.id ? w : null;
    }, 'the reopened session to connect', 30000);
    assert.equal(reopened.retryHidden, true);
    assert.equal(await page.evaluate((id) => Calvorinth['app.js'].sessions.windows.has(id), opened.id), false, 're-keyed under the new id');
    await waitForColour(page, WEATHER.label, WEATHER.color);
    assert.ok(await displayOf(rig, WEATHER.package), 'a new display shows the app');
    assert.deepEqual(rig.pageErrors, []);
  });

  test('an audio encoder that fails takes the server down, and the window reopens without sound', async () => {
    // Sound goes to one session at a time: no other is left open.
    const closes = page.locator('.window .window-close');
    while (await closes.count() > 0) await closes.first().click();
    await until(async () => (await rig.forwards()).length === 0, 'no other session');
    await rig.ctl('fault', 'audio', phoneSerial, 'error');
    if (!await page.evaluate(() => Calvorinth['app.js'].page.desktop.launcherOpen)) await page.click('#dockStart');
    await page.locator('.launcher-app', { hasText: NOTES.label }).first().click();
    const failed = await until(async () => {
      const w = await windowInfo(page, NOTES.label);
      return w && w.link === 'offline' ? w : null;
    }, 'the window to end', 30000);
    assert.match(failed.notice, /^Encoder audio HP gagal, dan server scrcpy ikut berhenti\. Buka ulang sesi tanpa suara\./);
    const quiet = page.locator('#dockSessionControls [data-icon="mute"]');
    assert.equal(await quiet.isVisible(), true, 'the reopen-without-sound button is in the dock');
    assert.equal(await quiet.getAttribute('aria-label'), 'Buka Ulang Sesi tanpa Suara');
    await quiet.click();
    const reopened = await until(async () => {
      const w = await windowInfo(page, NOTES.label);
      return w && w.link === 'online' && w.id !== failed.id ? w : null;
    }, 'the session without sound to connect', 30000);
    assert.equal(await inWindow(page, NOTES.label, (w) => w.frame.retryQuiet.hidden), true);
    assert.equal(await inWindow(page, NOTES.label, (w) => w.audio), false, 'the bridge opened it without sound');
    await waitForColour(page, NOTES.label, NOTES.color);
    await rig.ctl('fault', 'clear');
    await page.locator('.window', { hasText: NOTES.label }).locator('.window-close').click();
    await until(async () => (await rig.forwards()).length === 0, 'the session to stop');
    assert.deepEqual(rig.pageErrors, []);
  });

  test('a phone lost mid-session ends the window; given up by adb, the page offers to reconnect', async () => {
    await openFromLauncher(page, MAPS.label);
    await waitForColour(page, MAPS.label, MAPS.color);
    if (realAdb) {
      await rig.ctl('lose', phoneSerial, 3000);
    } else {
      // Away longer than adb's retries (shortened here to a second): adb gives the phone up.
      await rig.ctl('set', 'global', 'reconnect_ms', 1000);
      await rig.ctl('lose', phoneSerial, 1500);
    }
    const lost = await until(async () => {
      const w = await windowInfo(page, MAPS.label);
      return w && w.link === 'offline' ? w : null;
    }, 'the window to go offline', 30000);
    assert.equal(lost.retryHidden, false);
    await until(async () => (await rig.forwards()).length === 0, 'no forward left');
    assert.deepEqual((await rig.dump()).phones[0].servers, [], 'no server left');
    if (realAdb) {
      // Google's adb keeps a lost network phone offline and reconnects it by itself once it
      // answers again: the window waits for it and opens a new session in its place.
      await until(async () => {
        const w = await windowInfo(page, MAPS.label);
        return w && w.link === 'online' && w.id !== lost.id ? w : null;
      }, 'the window to have a new session', 45000);
      assert.equal(await page.textContent('#status'), 'Terhubung · ' + phoneSerial);
      return;
    }
    // Given up by adb: the page gives it up too, and the window says why its session ended.
    await until(async () => page.evaluate(() => document.getElementById('connectionLostDialog').open), 'the connection-lost dialog', 30000);
    assert.equal(await page.isVisible('#refreshAfterDisconnect'), true);
    assert.match((await windowInfo(page, MAPS.label)).notice, /^Saluran HP terputus\. Gunakan Buka ulang sesi\. /);

    // Back on the network, the reloaded page connects again.
    await until(async () => (await rig.dump()).phones[0].state === 'disconnected', 'the phone to be gone from adb', 15000);
    await page.click('#refreshAfterDisconnect');
    await until(async () => (await page.textContent('#status').catch(() => '')) === 'Terhubung · ' + phoneSerial, 'the phone to connect again', 30000);
    assert.equal(await page.evaluate(() => document.getElementById('connectionLostDialog').open), false);
  });

  testCleanStop(() => rig);
});
