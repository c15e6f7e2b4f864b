'use strict';
// A user's first hour, in English at 1280×720: a wrong address, two apps open, the window with the sound says so,
// typing (input-method text included), minimising to the dock and back, Home, an installed app
// opened without a refresh, an app list the bridge forgot, the phone off the Wi-Fi for two
// seconds, and a reload.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { testApk } = require('./helpers/apk.js');
const { Rig, testCleanStop, until, bridgeOrigin, outputDir, phoneSerial } = require('./helpers/rig.js');
const { windowInfo, inWindow, openFromLauncher, displayOf, pictureRect } = require('./helpers/workspace.js');

const NOTES = { label: 'Notes', package: 'org.example.notes' };

describe('a first hour in English', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('first-hour', { viewport: { width: 1280, height: 720 } }).start();
    page = rig.page;
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(bridgeOrigin + '/');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  const launcherLabels = (selector = '.launcher-app') =>
    page.$$eval('#launcherApps ' + selector + ' .launcher-label', (els) => els.map((e) => e.textContent.trim()));

  async function openLauncher() {
    if (!await page.evaluate(() => Calvorinth['app.js'].page.desktop.launcherOpen)) await page.click('#dockStart');
  }

  async function closeLauncher() {
    if (await page.evaluate(() => Calvorinth['app.js'].page.desktop.launcherOpen)) await page.keyboard.press('Escape');
  }

  // The dock's entry of a window: its label and whether it is minimised or in front.
  function dockEntry(label) {
    return inWindow(page, label, (w) => {
      const b = document.querySelector('#dockWindows .dock-window[data-window-id="' + w.id + '"]');
      return b && { label: b.getAttribute('aria-label'), minimized: b.classList.contains('minimized'), front: b.classList.contains('front') };
    });
  }

  const soundLabel = (label) => inWindow(page, label, (w) => w.frame.sound.getAttribute('aria-label'));
  const visibleWindow = (label) => inWindow(page, label, (w) => !w.element.hidden && !w.minimized);

  test('the phone connects and its apps are listed', async () => {
    await until(async () => (await page.textContent('#status')) === 'Connected · ' + phoneSerial, 'the connected status');
    await openLauncher();
    await until(async () => (await launcherLabels()).length === 7, 'the launcher list');
    assert.equal(await page.textContent('#launcherHint'), '7 apps · running on phone');
  });

  test('a wrong address is told in a sentence, with ADB\'s words kept for the diagnostics', async () => {
    await closeLauncher();
    await page.click('#dockSettings');
    await page.click('#tabDevice');
    await page.click('#openIP');
    await page.click('#skipIPPair');
    await page.fill('#endpoint', '192.168.1.99:5555');
    await page.click('#connect');
    await until(async () => (await page.textContent('#ipStatus')) !== 'Connecting…', 'the connection attempt to end');
    assert.equal(await page.textContent('#ipStatus'), 'Could not connect to 192.168.1.99:5555. Check the IP:Port in the phone\'s '
      + 'Wireless debugging menu and make sure the phone and the PC use the same Wi-Fi.');
    const notes = (await rig.api('GET', 'diagnostics')).json.adbFailures;
    assert.match(notes[notes.length - 1].text, /192\.168\.1\.99:5555/, 'ADB\'s own words: ' + JSON.stringify(notes));
    await page.click('#closeIP');
    assert.equal(await page.textContent('#status'), 'Connected · ' + phoneSerial, 'the phone in use stays connected');
  });

  test('two apps open; the window with the sound says so, and the launcher marks both as running', async () => {
    await openFromLauncher(page, 'Maps');
    await openFromLauncher(page, NOTES.label);
    assert.equal(await soundLabel('Maps'), 'Sound Plays Here');
    assert.equal(await soundLabel(NOTES.label), 'Sound in Another Window');
    await openLauncher();
    assert.deepEqual((await launcherLabels('.launcher-app.running')).sort(), ['Maps', 'Notes']);
    fs.mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, 'first-hour-launcher.png') });
    await closeLauncher();
  });

  test('typed text reaches the phone, text from an input method included', async () => {
    const info = await windowInfo(page, NOTES.label);
    const picture = pictureRect(info);
    await page.mouse.click(picture.x + picture.w / 2, picture.y + picture.h / 2);
    await page.keyboard.type('Hi');
    // An input method's commit, as the emoji panel or a dictation tool sends it.
    await page.keyboard.insertText('é');
    // A composition: two steps shown, then committed.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'u', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.imeSetComposition', { text: 'ü', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.insertText', { text: 'ü' });
    await cdp.detach();
    await page.keyboard.type('!');
    const texts = await until(async () => {
      const list = (await displayOf(rig, NOTES.package)).controls.filter((c) => c.type === 'INJECT_TEXT').map((c) => c.text);
      return list.join('') === 'Hiéü!' ? list : null;
    }, 'the text on the phone');
    assert.deepEqual(texts, ['H', 'i', 'é', 'ü', '!'], 'each piece once, composition steps not sent');
  });

  test('a minimised window waits in the dock; Home hides the windows and the dock brings them back', async () => {
    assert.deepEqual(await dockEntry(NOTES.label), { label: 'Minimise Notes', minimized: false, front: true });
    await inWindow(page, NOTES.label, (w) => w.frame.minimize.click());
    assert.equal(await visibleWindow(NOTES.label), false);
    assert.deepEqual(await dockEntry(NOTES.label), { label: 'Show Notes', minimized: true, front: false });
    await page.screenshot({ path: path.join(outputDir, 'first-hour-dock.png') });

    await page.click('#dockWindows .dock-window[aria-label="Show Notes"]');
    assert.equal(await visibleWindow(NOTES.label), true);
    assert.deepEqual(await dockEntry(NOTES.label), { label: 'Minimise Notes', minimized: false, front: true });

    await page.click('#dockSessionControls [aria-label="Home"]');
    assert.equal(await visibleWindow(NOTES.label), false);
    assert.equal(await visibleWindow('Maps'), false);
    assert.equal((await dockEntry('Maps')).label, 'Show Maps');
    await page.click('#dockWindows .dock-window[aria-label="Show Maps"]');
    assert.equal(await visibleWindow('Maps'), true);
  });

  test('an app installed through the terminal is in the launcher without a refresh, and opens', async () => {
    const apk = testApk(rig.work, 'installed.apk', { pkg: 'org.example.installed', label: 'Installed App' });

    await page.click('#dockTerminal');
    await until(async () => await page.textContent('#terminalStatus') === phoneSerial, 'the terminal to be ready');
    const installed = page.waitForResponse((r) => r.url().endsWith('/api/terminal/install'));
    const relisted = page.waitForResponse((r) => r.url().endsWith('/api/apps'));
    await page.setInputFiles('#terminalApkFiles', apk);
    assert.equal((await installed).status(), 200);
    assert.equal((await relisted).status(), 200);
    await page.click('#terminalClose');

    await openLauncher();
    await until(async () => (await launcherLabels()).includes('Installed App'), 'the installed app in the launcher');
    const info = await openFromLauncher(page, 'Installed App');
    assert.equal(info.link, 'online');
  });

  test('an app list the bridge forgot is read again when an app is clicked', async () => {
    // Uninstalled behind the page's back: the page still lists Weather, the bridge lists nothing.
    const gone = await rig.api('POST', 'terminal/uninstall', { serial: phoneSerial, package: 'org.example.weather', keepData: false });
    assert.equal(gone.status, 200, gone.text);
    await openLauncher();
    await page.locator('.launcher-app', { hasText: 'Weather' }).click();
    await until(async () => await page.isVisible('#desktopToast'), 'the notice over the workspace');
    assert.equal(await page.textContent('#desktopToast'), 'Weather is no longer on the phone.');
    await page.screenshot({ path: path.join(outputDir, 'first-hour-notice.png') });
    await openLauncher();
    assert.equal((await launcherLabels()).includes('Weather'), false, 'the list was read again');

    const music = await rig.api('POST', 'terminal/uninstall', { serial: phoneSerial, package: 'org.example.music', keepData: false });
    assert.equal(music.status, 200, music.text);
    const info = await openFromLauncher(page, 'Chat');
    assert.equal(info.link, 'online', 'a listed app opens after the list is read again');
  });

  test('a phone off the Wi-Fi for two seconds comes back into the same windows', async () => {
    const windows = () => page.evaluate(() => [...Calvorinth['app.js'].sessions.windows.values()]
      .map((w) => ({ label: w.app.label, id: w.id, link: w.link, size: w.options.size, notice: w.frame.notice.textContent })));
    const before = await windows();
    await rig.ctl('lose', phoneSerial, 2000);
    await until(async () => (await windows()).some((w) => w.notice === 'The phone dropped out. The session reopens when it is back…'),
      'a window to wait for the phone');
    const after = await until(async () => {
      const now = await windows();
      return now.length === before.length && now.every((w) => w.link === 'online' && !before.some((b) => b.id === w.id)) ? now : null;
    }, 'every window to have a new session', 45000);
    const byLabel = (list) => Object.fromEntries(list.map((w) => [w.label, w.size]));
    assert.deepEqual(byLabel(after), byLabel(before), 'the same apps at the same sizes');
    assert.equal(await page.evaluate(() => document.getElementById('connectionLostDialog').open), false);
    assert.equal(await page.textContent('#status'), 'Connected · ' + phoneSerial);
  });

  test('after a reload the launcher lists the apps by itself', async () => {
    await page.reload();
    await until(async () => (await page.textContent('#status')) === 'Connected · ' + phoneSerial, 'the connected status');
    await openLauncher();
    await until(async () => (await launcherLabels()).includes('Installed App'), 'the list without a refresh');
  });

  testCleanStop(() => rig);
});
