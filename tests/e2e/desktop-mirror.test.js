'use strict';
// Desktop sharing end to end in Chromium: the page, the bridge, the Linux desktop host on an
// Xvfb screen of the test's own, the simulated phone's reverse tunnel and its viewer app. The
// user installs the viewer through the terminal's helper, shares, the phone's tap moves the
// pointer on the PC, sharing stops from the page and when the page goes away.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const { Rig, testCleanStop, until, bridgeOrigin, phoneSerial } = require('./helpers/rig.js');

// An X screen for the host: Xvfb tells its display number on a pipe.
function startXvfb(width, height) {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let text = '';
    const timer = setTimeout(() => { xvfb.kill(); reject(new Error('Xvfb did not start (Debian package xvfb)')); }, 15000);
    xvfb.on('error', (e) => { clearTimeout(timer); reject(e); });
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) { clearTimeout(timer); resolve({ process: xvfb, display: ':' + text.trim() }); }
    });
  });
}

describe('Desktop mirror', () => {
  let rig, page, xvfb;

  before(async () => {
    xvfb = await startXvfb(1280, 720);
    rig = await new Rig('desktop-mirror', {
      viewerApk: true,
      env: { DISPLAY: xvfb.display, WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'x11' },
    }).start();
    page = rig.page;
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
    if (xvfb) xvfb.process.kill();
  });

  const message = () => page.textContent('#desktopMirrorMessage');
  const visible = (id) => page.isVisible('#' + id);
  async function viewer() {
    const dump = await rig.dump();
    return dump.phones.find((p) => p.config.address === phoneSerial).viewer;
  }
  async function tunnels() {
    return (await rig.dump()).reverses.filter((r) => r.remote === 'tcp:8767');
  }
  function pointer() {
    const out = execFileSync('xdotool', ['getmouselocation'], { env: { ...process.env, DISPLAY: xvfb.display } }).toString();
    const m = /x:(\d+) y:(\d+)/.exec(out);
    return { x: Number(m[1]), y: Number(m[2]) };
  }

  test('the viewer is installed through the terminal helper the dialog points to', async () => {
    await page.click('#dockDesktopMirror');
    await until(async () => (await message()) === 'Calvorinth.apk is not installed on this phone.', 'the not-installed text');
    assert.equal(await visible('desktopMirrorInstall'), true);
    assert.equal(await visible('desktopMirrorCommand'), true);
    assert.equal(await visible('desktopMirrorOpen'), false);
    assert.match(await page.textContent('#desktopMirrorDialog .micro'), /Linux/, 'the small print names this platform');

    await page.click('#desktopMirrorInstall');
    assert.equal(await page.isVisible('#desktopMirrorDialog'), false);
    await until(async () => await page.inputValue('#terminalHelper') === '/install-desktop', 'the prefilled helper');
    await page.press('#terminalHelper', 'Enter');
    await until(async () => {
      const d = await rig.dump();
      const phone = d.phones.find((p) => p.config.address === phoneSerial);
      return Object.keys(phone.packages || {}).includes('app.calvorinth.desktopmirror') ||
        JSON.stringify(phone.packages || []).includes('app.calvorinth.desktopmirror');
    }, 'the viewer on the phone', 30000);
    await page.click('#terminalClose');

    await page.click('#dockDesktopMirror');
    await until(async () => (await message()).startsWith('Calvorinth.apk is installed.'), 'the installed text');
    assert.equal(await visible('desktopMirrorOpen'), true);
    assert.equal(await visible('desktopMirrorInstall'), false);
  });

  test('sharing shows the PC on the phone and the phone moves the pointer', async () => {
    await page.click('#desktopMirrorOpen');
    await until(async () => (await message()) ===
      'Desktop sharing is active. View and control the PC through Calvorinth on the phone.', 'the started text', 45000);
    assert.equal(await visible('desktopMirrorStop'), true);
    const v = await until(async () => { const s = await viewer(); return s && s.frames >= 2 ? s : null; }, 'frames on the phone');
    assert.equal(v.running, true);
    assert.equal(v.language, 'en');
    assert.deepEqual([v.width, v.height], [1280, 720], 'the whole 1280×720 screen, not enlarged');

    assert.equal(String(await rig.ctl('viewer-input', JSON.stringify({ action: 'move', x: 0.25, y: 0.75 }))).trim(), '204');
    await until(() => { const p = pointer(); return Math.abs(p.x - 320) <= 1 && Math.abs(p.y - 540) <= 1; }, 'the pointer at the tap');
  });

  test('with the dialog closed, the dock shows the sharing and stops it', async () => {
    assert.equal((await tunnels()).length, 1);
    await page.click('#desktopMirrorClose');
    assert.equal(await visible('desktopSharing'), true);
    assert.equal((await page.textContent('#desktopSharingShow')).trim(), 'Sharing PC Screen');
    assert.equal(await page.textContent('#desktopSharingStop'), 'Stop');
    await page.click('#desktopSharingStop');
    await until(async () => !await visible('desktopSharing'), 'the indicator to go');
    assert.deepEqual(await tunnels(), []);
    await until(async () => { const s = await viewer(); return s && !s.running ? s : null; }, 'the viewer to end', 15000);
    await page.click('#dockDesktopMirror');
    await until(async () => (await message()).startsWith('Calvorinth.apk is installed.'), 'the check after the stop');
    assert.equal(await visible('desktopMirrorStop'), false);
    await page.click('#desktopMirrorClose');
  });

  test('leaving the page stops sharing', async () => {
    await page.click('#dockDesktopMirror');
    await until(async () => await visible('desktopMirrorOpen'), 'the open button');
    await page.click('#desktopMirrorOpen');
    await until(async () => await visible('desktopMirrorStop'), 'sharing to start', 45000);
    assert.equal((await tunnels()).length, 1);
    await page.goto('about:blank');
    await until(async () => (await tunnels()).length === 0, 'the tunnel to go when the page left', 10000);
    const status = await rig.api('GET', 'desktop-mirror/status');
    assert.equal(status.json.active, false);
  });

  test('a session still running when the bridge stops', async () => {
    const started = await rig.api('POST', 'desktop-mirror/start', { serial: phoneSerial, language: 'id' });
    assert.equal(started.status, 200, started.text);
    assert.equal((await tunnels()).length, 1);
  });

  testCleanStop(() => rig);

  test('ends with the bridge: no host process and no tunnel are left', async () => {
    assert.deepEqual(await tunnels(), []);
    const hosts = execFileSync('ps', ['-eo', 'args']).toString().split('\n').filter((l) => l.startsWith(rig.appDir));
    assert.deepEqual(hosts, []);
  });
});
