'use strict';
// The ADB terminal in Chromium, typed into as a user types: a shell on the simulated phone,
// its size following the window, Ctrl+C, text beyond ASCII both ways, installing an APK
// through the file chooser and uninstalling it, and the end when the phone changes.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { Rig, testCleanStop, until, bridgeOrigin, phoneSerial, phoneAt, outputDir } = require('./helpers/rig.js');
const { useIndonesian } = require('./helpers/workspace.js');
const { testApk } = require('./helpers/apk.js');

const OTHER = phoneAt(66, 45173);

describe('ADB terminal', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('terminal', {
      scenario: {
        morePhones: [{
          address: OTHER, manufacturer: 'Calvorinth', brand: 'phonesim', model: 'Other Phone', device: 'phonesim2',
          product: 'phonesim_other', android: '13', sdk: 33, screen: { width: 1080, height: 2340, density: 420 },
          battery: { level: 40, scale: 100, status: 3, usb: false }, guid: 'adb-OTHER0002-Ab1Cd2',
          advertise: false, connected: false, paired: true, audio: 'ok',
        }],
      },
    }).start();
    page = rig.page;
    await useIndonesian(rig.context);
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  // The emulator's lines, as the user reads them.
  function screen() {
    return page.evaluate(() => {
      const buffer = Calvorinth['terminal.js'].terminal.emulator.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines;
    });
  }

  async function waitForLine(matches, what, timeout = 10000) {
    return until(async () => (await screen()).find(matches) || null, what, timeout);
  }

  async function command(text) {
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }

  test('opens a shell on the phone and runs what is typed', async () => {
    await page.click('#dockTerminal');
    await until(async () => await page.textContent('#terminalStatus') === phoneSerial, 'the shell to be ready');
    await waitForLine((l) => l.startsWith('android$'), 'the prompt');
    await command("printf '%s-%s\\n' left right");
    await waitForLine((l) => l === 'left-right', 'the command\'s output');
    // The marker that names the PTY never reaches the screen.
    assert.equal((await screen()).some((l) => l.includes('CV_TTY')), false);
  });

  test('text beyond ASCII goes both ways', async () => {
    await command("printf '%s\\n' 'héllo wörld 🙂 日本'");
    await waitForLine((l) => l === 'héllo wörld 🙂 日本', 'the text to come back whole');
  });

  test('the phone sees the size of the window', async () => {
    const emulatorSize = () => page.evaluate(() => {
      const e = Calvorinth['terminal.js'].terminal.emulator;
      return { cols: e.cols, rows: e.rows };
    });
    const before = await emulatorSize();
    await page.setViewportSize({ width: 760, height: 560 });
    const size = await until(async () => {
      const s = await emulatorSize();
      return s.cols < before.cols && s.rows < before.rows ? s : null;
    }, 'the emulator to fit the smaller window');
    await new Promise((r) => setTimeout(r, 600));  // the fit's pause and the bridge's stty
    await command('stty size');
    await waitForLine((l) => l === `${size.rows} ${size.cols}`, `stty to report ${size.rows} ${size.cols}`);
  });

  test('Ctrl+C stops a running command', async () => {
    await command('logcat');
    await waitForLine((l) => l.includes('simulated log line'), 'log lines');
    await page.keyboard.press('Control+C');
    await new Promise((r) => setTimeout(r, 300));
    await command("printf 'x%sy\\n' after");
    // Typed before the shell is back, the command is echoed ahead (after the ^C); its output
    // then follows the next prompt on the prompt's line.
    await waitForLine((l) => /(^|\$ )xaftery$/.test(l), 'the shell to take commands again');
  });

  test('an APK chosen in the file chooser installs, and /uninstall removes it', async () => {
    const apk = testApk(rig.work, 'installed.apk', { pkg: 'org.example.installed', label: 'Installed App' });

    const uploaded = page.waitForResponse((r) => r.url().endsWith('/api/terminal/install'));
    await page.setInputFiles('#terminalApkFiles', apk);
    assert.equal((await uploaded).status(), 200);
    await waitForLine((l) => l.trim() === 'Success', 'the install to succeed');
    const listed = (await rig.api('GET', 'apps')).json.apps.map((a) => a.label);
    assert.ok(listed.includes('Installed App'), 'the app list shows the installed app: ' + listed);

    await page.click('#terminalViewport');
    await command('/uninstall org.example.installed');
    await until(async () => !(await rig.api('GET', 'apps')).json.apps.some((a) => a.package === 'org.example.installed'),
      'the app to be gone from the phone\'s list');
    // The operation is over on the page too (its answer printed, the status back).
    await until(() => page.evaluate(() => !Calvorinth['terminal.js'].terminal.busy), 'the uninstall to finish on the page');
    assert.equal(await page.textContent('#terminalStatus'), phoneSerial);
  });

  test('a slow upload shows how far it has come and can be cancelled', async () => {
    const apk = testApk(rig.work, 'large.apk', { pkg: 'org.example.large', entries: { 'assets.bin': crypto.randomBytes(6 << 20) }, stored: true });
    // One megabyte a second out of the browser.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1 << 20 });
    try {
      await page.setInputFiles('#terminalApkFiles', apk);
      const shown = await until(async () => {
        const text = await page.textContent('#terminalUploadText');
        return /^Mengunggah \d+% · [\d,]+ (kB|MB)\/s$/.test(text) && Number(/(\d+)%/.exec(text)[1]) > 0 ? text : null;
      }, 'the upload\'s figures', 10000);
      assert.ok(Number(await page.getAttribute('#terminalUploadBar', 'value')) > 0, shown);
      fs.mkdirSync(outputDir, { recursive: true });
      await page.screenshot({ path: path.join(outputDir, 'terminal-upload.png') });
      await page.click('#terminalUploadCancel');
      await waitForLine((l) => l === 'Unggahan dibatalkan.', 'the cancel to be told');
      assert.equal(await page.isVisible('#terminalUpload'), false);
      assert.equal((await rig.api('GET', 'apps')).json.apps.some((a) => a.package === 'org.example.large'), false);
    } finally {
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
      await cdp.detach();
    }
  });

  test('choosing another phone ends the terminal', async () => {
    const answer = await rig.api('POST', 'connect', { endpoint: OTHER });
    assert.equal(answer.status, 200, answer.text);
    // Two ends race, both as intended: the bridge closes the shell within a second ("Phone
    // changed"), and the page prints its end line; the page's own check (every 5 s) sees another
    // phone selected, reports the connection lost and closes the terminal. When that check comes
    // first, the page never hears the bridge's close.
    const ended = (l) => l === 'Sesi terminal berakhir. Gunakan /reconnect.';
    const first = await until(async () => {
      if ((await screen()).some(ended)) return 'end line';
      return (await page.evaluate(() => document.getElementById('connectionLostDialog').open)) ? 'page check' : null;
    }, 'the end notice or the page seeing the phone change', 8000);
    if (first === 'end line') assert.equal(await page.textContent('#terminalStatus'), 'Terputus · sambungkan ulang');
    await until(() => page.evaluate(() => document.getElementById('connectionLostDialog').open &&
      !document.getElementById('adbTerminalDialog').open && Calvorinth['terminal.js'].terminal.socket === null),
    'the terminal closed with the connection lost', 8000);
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
