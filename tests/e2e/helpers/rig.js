'use strict';
// One end-to-end rig per test file: the real bridge on 127.0.0.1:8766 with the simulated phone
// (its own PHONE_SIM_HOME and scenario), and one headless Chromium with a fresh profile.
// The bridge's port is shared by every test file, so a rig holds a machine-wide lock while it runs.
const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const repo = path.join(__dirname, '..', '..', '..');
const buildDir = process.env.CALVORINTH_BUILD_DIR || path.join(repo, 'build', 'native');
const appDir = path.join(buildDir, 'app');
const simAdb = path.join(buildDir, 'phone-sim', 'adb');
const simCtl = path.join(buildDir, 'phone-sim', 'phone-sim-ctl');
const outputDir = path.join(repo, 'build', 'test-output', 'e2e');
const bridgeOrigin = 'http://127.0.0.1:8766';
// CALVORINTH_REAL_ADB=1 (inside a network namespace of the test's own, with 198.18.0.N on its
// loopback): the bridge reaches the simulated phone through Google's adb client and the phone's
// device-side daemon at that address, instead of through the simulator's own command.
const realAdb = process.env.CALVORINTH_REAL_ADB === '1';
// A phone on the pretend network 192.168.1.0/24, by the last number of its address; in the
// real-adb mode the same phone at 198.18.0.(N - 63), which the namespace holds (65 → 2).
function phoneAt(last, port) {
  return realAdb ? `198.18.0.${last - 63}:${port}` : `192.168.1.${last}:${port}`;
}
const phoneSerial = phoneAt(65, 45173);
const realAdbWrapper = path.join(__dirname, 'real-adb-wrapper.sh');
const lockDir = path.join(os.tmpdir(), 'calvorinth-e2e-port-8766.lock');

const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch (e) { return e.code === 'EPERM'; }
}

// mkdir is atomic: the first rig to create the folder owns the port until it removes it.
// A folder left by a process that died is taken over.
async function takeLock() {
  for (;;) {
    try {
      fs.mkdirSync(lockDir);
      fs.writeFileSync(path.join(lockDir, 'pid'), String(process.pid));
      return;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      let owner = 0;
      try { owner = Number(fs.readFileSync(path.join(lockDir, 'pid'), 'utf8')); } catch (_) { /* being written */ }
      if (owner && !alive(owner)) fs.rmSync(lockDir, { recursive: true, force: true });
      else await sleep(250);
    }
  }
}

function dropLock() {
  try {
    if (Number(fs.readFileSync(path.join(lockDir, 'pid'), 'utf8')) === process.pid) fs.rmSync(lockDir, { recursive: true, force: true });
  } catch (_) { /* already gone */ }
}

function request(method, urlPath, { body, headers = {}, timeout = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port: 8766, method, path: urlPath, timeout,
      headers: { Host: '127.0.0.1:8766', 'Content-Type': 'application/json', ...(data ? { 'Content-Length': data.length } : {}), ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch (_) { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

async function portFree() {
  try { await request('GET', '/api/health', { timeout: 1000 }); return false; } catch (_) { return true; }
}

// Polls `probe` until it returns a truthy value; fails with `what` after `timeout` ms.
async function until(probe, what, timeout = 15000, every = 300) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) { last = e; }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
    await sleep(every);
  }
}

function demoApps() {
  return [
    { label: 'Calendar', package: 'com.phonesim.calendar', color: '#1a73e8', system: true },
    { label: 'Settings', package: 'com.phonesim.settings', color: '#546e7a', system: true },
    { label: 'Maps', package: 'org.example.maps', color: '#34a853' },
    { label: 'Music Player', package: 'org.example.music', color: '#e91e63' },
    { label: 'Notes', package: 'org.example.notes', color: '#ffb300' },
    { label: 'Weather', package: 'org.example.weather', color: '#039be5' },
    { label: 'Chat', package: 'org.example.chat', color: '#5e35b1' },
  ];
}

function scenario(extra = {}) {
  return {
    phones: [{
      address: phoneSerial, manufacturer: 'Calvorinth', brand: 'phonesim', model: 'Simulated Phone',
      device: 'phonesim', product: 'phonesim_demo', android: '14', sdk: 34,
      screen: { width: 1080, height: 2400, density: 440 },
      battery: { level: 85, scale: 100, status: 2, usb: true },
      guid: 'adb-SIMPHONE0001-Ab1Cd2', advertise: true, connected: false, paired: true, audio: 'ok',
      ...(extra.phone || {}),
    }, ...(extra.morePhones || [])],
    apps: extra.apps || demoApps(),
    idle_fps: extra.idle_fps || 10,
    ...(extra.replay ? { replay: extra.replay } : {}),
    ...(extra.trace_input ? { trace_input: true } : {}),
    ...(extra.connect_timeout_ms !== undefined ? { connect_timeout_ms: extra.connect_timeout_ms } : {}),
  };
}

class Rig {
  constructor(name, options = {}) {
    this.name = name;
    this.options = options;
    this.work = null;
    this.bridge = null;
    this.bridgeLog = '';
    this.context = null;
    this.page = null;
    this.pageErrors = [];
  }

  get env() {
    const env = {
      ...process.env,
      PHONE_ADB: realAdb ? realAdbWrapper : simAdb,
      ...(realAdb ? { CALVORINTH_SIM_ADB: simAdb, ANDROID_ADB_SERVER_PORT: '5137', HOME: path.join(this.work, 'home') } : {}),
      PHONE_SIM_HOME: path.join(this.work, 'sim'),
      PHONE_SIM_CONFIG: path.join(this.work, 'scenario.json'),
      PHONE_SIM_IDLE_SECONDS: '600',
      KOVANE_NO_BROWSER: '1',
      ...(this.options.env || {}),
    };
    delete env.KOVANE_DESKTOP;
    delete env.KOVANE_STATE_DIR;
    if (this.options.launcherMode) {
      env.KOVANE_DESKTOP = '1';
      env.KOVANE_STATE_DIR = this.stateDir;
    }
    return env;
  }

  get stateDir() { return path.join(this.work, 'state'); }

  async start() {
    for (const file of [path.join(appDir, 'bridge'), simAdb, simCtl]) {
      if (!fs.existsSync(file)) throw new Error('missing ' + file + ' (build the bridge, phone-sim-adb and phone-sim-ctl targets)');
    }
    await takeLock();
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), 'calvorinth-e2e-' + this.name + '-'));
    fs.mkdirSync(path.join(this.work, 'sim'));
    fs.mkdirSync(this.stateDir);
    fs.writeFileSync(path.join(this.work, 'scenario.json'), JSON.stringify(scenario(this.options.scenario)));
    this.appDir = this.options.viewerApk ? this.appWithViewerApk() : appDir;
    if (realAdb) await this.startPhoneDaemon();
    await until(portFree, 'port 8766 to be free', 60000, 250);
    await this.startBridge();
    if (this.options.browser === false) return this;
    this.context = await chromium.launchPersistentContext(path.join(this.work, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: this.options.viewport || { width: 1440, height: 900 },
      args: [...chromiumArgs, ...(this.options.chromiumArgs || [])],
      ignoreHTTPSErrors: !!this.options.ignoreHTTPSErrors,
    });
    this.page = this.context.pages()[0] || await this.context.newPage();
    this.watch(this.page);
    return this;
  }

  watch(page) {
    page.on('pageerror', (e) => this.pageErrors.push(String(e)));
    // CALVORINTH_E2E_TRACE=1 prints every bridge answer the page receives.
    if (process.env.CALVORINTH_E2E_TRACE) {
      page.on('response', async (r) => {
        if (!r.url().includes('/api/')) return;
        const text = await r.text().catch(() => '');
        process.stderr.write(`[${new Date().toISOString()}] ${r.request().method()} ${r.url()} ${r.status()} ${text.slice(0, 300)}\n`);
      });
      page.on('console', (m) => process.stderr.write(`[console] ${m.text()}\n`));
    }
  }

  // A bridge folder of the test's own that also holds a test-only Calvorinth.apk (a ZIP whose
  // manifest names the viewer's package): the bridge takes its folder from its own path, so the
  // program is linked in, everything else linked to.
  appWithViewerApk() {
    const dir = path.join(this.work, 'app');
    fs.mkdirSync(dir);
    for (const name of fs.readdirSync(appDir)) {
      if (name === 'bridge.log' || name === 'logs') continue;
      if (name === 'bridge') {
        try { fs.linkSync(path.join(appDir, name), path.join(dir, name)); } catch (_) { fs.copyFileSync(path.join(appDir, name), path.join(dir, name)); }
        fs.chmodSync(path.join(dir, name), 0o755);
      } else {
        fs.symlinkSync(path.join(appDir, name), path.join(dir, name));
      }
    }
    const apk = path.join(this.work, 'apk');
    fs.mkdirSync(apk);
    fs.writeFileSync(path.join(apk, 'AndroidManifest.xml'), '<manifest package="app.calvorinth.desktopmirror"/>');
    execFileSync('zip', ['-q', path.join(dir, 'Calvorinth.apk'), 'AndroidManifest.xml'], { cwd: apk });
    return dir;
  }

  // Each network phone's device-side ADB daemon at its address, and a fresh server of Google's
  // adb for this rig.
  async startPhoneDaemon() {
    fs.mkdirSync(path.join(this.work, 'home'));
    const phones = JSON.parse(fs.readFileSync(path.join(this.work, 'scenario.json'), 'utf8')).phones
      .filter((p) => (p.transport || 'wifi') === 'wifi');
    this.adbds = [];
    for (const phone of phones) {
      const adbd = spawn(simCtl, ['adbd', phone.address, phone.address], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
      this.adbds.push(adbd);
      let said = '';
      adbd.stdout.on('data', (c) => { said += c.toString('utf8'); });
      adbd.stderr.on('data', (c) => { said += c.toString('utf8'); });
      await until(() => said.includes('listening on ' + phone.address), 'the phone daemon (' + said + ')', 20000, 100);
    }
    execFileSync('adb', ['start-server'], { env: this.env, stdio: 'ignore', timeout: 20000 });
  }

  // Google's adb, as the bridge runs it here.
  googleAdb(...args) {
    return execFileSync('adb', args.map(String), { env: this.env, timeout: 20000 }).toString('utf8');
  }

  async startBridge() {
    this.bridgeLog = '';
    const dir = this.appDir || appDir;
    this.bridge = spawn(path.join(dir, 'bridge'), [], { cwd: dir, env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    const collect = (c) => { this.bridgeLog += c.toString('utf8'); };
    this.bridge.stdout.on('data', collect);
    this.bridge.stderr.on('data', collect);
    this.bridgeExit = new Promise((resolve) => this.bridge.on('exit', (code, signal) => resolve({ code, signal })));
    await until(async () => (await request('GET', '/api/health', { timeout: 1000 })).status === 200, 'the bridge to answer', 20000);
    if (this.options.launcherMode) {
      this.token = (await until(() => JSON.parse(fs.readFileSync(path.join(this.stateDir, 'runtime.json'), 'utf8')), 'runtime.json')).token;
    } else {
      const page = await request('GET', '/');
      this.token = /<meta name="session" content="([^"]*)"/.exec(page.text)[1];
    }
  }

  // Stops the bridge gracefully and returns its exit status.
  async stopBridge() {
    if (!this.bridge) return null;
    const bridge = this.bridge;
    this.bridge = null;
    if (bridge.exitCode === null && bridge.signalCode === null) bridge.kill('SIGTERM');
    const timer = setTimeout(() => bridge.kill('SIGKILL'), 70000);
    const exit = await this.bridgeExit;
    clearTimeout(timer);
    return exit;
  }

  api(method, route, body) {
    return request(method, '/api/' + route, { body, headers: { 'X-Session': this.token } });
  }

  ctl(...args) {
    return new Promise((resolve, reject) => {
      execFile(simCtl, args.map(String), { env: this.env, timeout: 20000, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
        if (error) { reject(new Error('phone-sim-ctl ' + args.join(' ') + ': ' + (stderr || error.message))); return; }
        try { resolve(JSON.parse(stdout)); } catch (_) { resolve(stdout); }
      });
    });
  }

  // The control messages one display received, decoded by the simulator.
  async controls(display) {
    const dump = await this.ctl('controls', phoneSerial);
    const displays = Array.isArray(dump) ? dump : (dump.displays || [dump]);
    const found = displays.find((d) => display === undefined || d.id === display || d.display === display);
    return found ? (found.controls || found.messages || []) : [];
  }

  async dump() { return this.ctl('dump'); }

  // The forwards to the phone: our command's, or in the real-adb mode those of Google's adb
  // ("SERIAL LOCAL REMOTE" lines).
  async forwards() {
    if (!realAdb) return (await this.dump()).forwards;
    return this.googleAdb('forward', '--list').split('\n').filter((line) => line.trim())
      .map((line) => { const [serial, local, remote] = line.trim().split(/\s+/); return { serial, local, remote }; });
  }

  async stop() {
    let exit = null;
    try {
      if (this.context) await this.context.close().catch(() => {});
      exit = await this.stopBridge();
      if (realAdb) {
        await new Promise((resolve) => execFile('adb', ['kill-server'], { env: this.env, timeout: 10000 }, () => resolve()));
        for (const adbd of this.adbds || []) adbd.kill('SIGKILL');
      }
      await new Promise((resolve) => execFile(simAdb, ['kill-server'], { env: this.env, timeout: 10000 }, () => resolve()));
    } finally {
      if (this.work && !process.env.CALVORINTH_KEEP_E2E) fs.rmSync(this.work, { recursive: true, force: true });
      dropLock();
    }
    return exit;
  }
}

// The last test of a file: the bridge, with the sessions the file left open, stops cleanly on
// SIGTERM, and no forward outlives it on the phone.
function testCleanStop(currentRig) {
  const { test } = require('node:test');
  const assert = require('node:assert/strict');
  test('the bridge stops cleanly and leaves no forward on the phone', async () => {
    const rig = currentRig();
    const exit = await rig.stopBridge();
    assert.deepEqual(exit, { code: 0, signal: null }, 'the bridge ends cleanly on SIGTERM\n' + rig.bridgeLog.slice(-2000));
    assert.deepEqual(await rig.forwards(), [], 'no forward is left on the phone');
  });
}

module.exports = { Rig, testCleanStop, request, until, sleep, bridgeOrigin, phoneSerial, phoneAt, realAdb, outputDir, buildDir, appDir, simCtl, demoApps };
