'use strict';
// Browser client figures against the real bridge and the simulated phone (see client.sh).
//   opening an app: click in the launcher → first picture painted, and the longest pause between
//                   painted frames in the first 2 s after it
//   input→pixel: pointer down on the video until the phone's touch mark is painted in the canvas,
//                and where the time goes: page → bridge → phone → encoder → relay → decoder → paint
//   decoded vs sent: frames decoded and drawn per second against the simulator's replay rate,
//                    1280x720 and 1600x900 at 60 fps
//   memory: page memory with 5 windows open after CALVORINTH_BENCH_MINUTES minutes
const path = require('node:path');
const fs = require('node:fs');
const { Rig, until, sleep, bridgeOrigin, appDir } = require('../tests/e2e/helpers/rig.js');
const { openFromLauncher, windowInfo, pictureRect } = require('../tests/e2e/helpers/workspace.js');

const minutes = Number(process.env.CALVORINTH_BENCH_MINUTES || 1);
const latencySamples = Number(process.env.CALVORINTH_BENCH_TOUCHES || 30);
const openings = Number(process.env.CALVORINTH_BENCH_OPENINGS || 5);

// Counts frames decoded and drawn by a video worker, notes when each frame (by its timestamp)
// left the decoder, and watches one canvas spot for the white touch mark.
const workerProbe = () => {
  if (self.__benchInstalled) return;
  self.__benchInstalled = true;
  self.__drawn = 0;
  self.__decoded = 0;
  self.__decodedAt = new Map();
  self.__drawnAt = [];
  self.__probe = null;
  self.__hit = 0;
  const wall = () => performance.timeOrigin + performance.now();
  const Decoder = self.VideoDecoder;
  self.VideoDecoder = class extends Decoder {
    constructor(init) {
      super({ ...init, output: (frame) => {
        self.__decoded++;
        if (!self.__firstDecoded) self.__firstDecoded = wall();
        self.__decodedAt.set(frame.timestamp, wall());
        if (self.__decodedAt.size > 600) self.__decodedAt.delete(self.__decodedAt.keys().next().value);
        init.output(frame);
      } });
    }
  };
  const draw = OffscreenCanvasRenderingContext2D.prototype.drawImage;
  OffscreenCanvasRenderingContext2D.prototype.drawImage = function (...args) {
    draw.apply(this, args);
    self.__drawn++;
    if (self.__drawnAt.length < 1000) self.__drawnAt.push(wall());
    const p = self.__probe;
    if (p) {
      const d = this.getImageData(p.x - 1, p.y - 1, 3, 3).data;
      let white = true;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 225 || d[i + 1] < 225 || d[i + 2] < 225) white = false;
      if (white) { self.__hit = wall(); self.__hitPts = args[0].timestamp; self.__probe = null; }
    }
  };
};

// Counts the video packets that reach the page's workers and notes when each arrived (by its
// timestamp), and when the page sent each touch.
const pageProbe = () => {
  window.__packets = 0;
  window.__packetAt = new Map();
  window.__touchSent = [];
  const wall = () => performance.timeOrigin + performance.now();
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, ...rest) {
    if (message && message.type === 'packet') {
      window.__packets++;
      const view = new DataView(message.buffer);
      if (view.byteLength >= 13) {
        const pts = (view.getUint32(1) & 0x1fffffff) * 4294967296 + view.getUint32(5);
        window.__packetAt.set(pts, wall());
        if (window.__packetAt.size > 600) window.__packetAt.delete(window.__packetAt.keys().next().value);
      }
    }
    return post.call(this, message, ...rest);
  };
  // The moments of an opening: the session request, its socket and its first packet.
  window.__opening = {};
  const fetch = window.fetch;
  window.fetch = function (resource, init) {
    const isOpen = String(resource).endsWith('/api/sessions') && init && init.method === 'POST';
    if (isOpen) window.__opening.requested = wall();
    const answer = fetch.call(this, resource, init);
    if (isOpen) answer.then(() => { window.__opening.answered = wall(); }, () => {});
    return answer;
  };
  window.WebSocket = class extends WebSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('open', () => { window.__opening.open = wall(); });
      this.addEventListener('message', (event) => {
        const o = window.__opening;
        if (typeof event.data === 'string' && !o.connected && event.data.includes('"type":"connected"')) o.connected = wall();
        if (typeof event.data !== 'string' && !o.packet) o.packet = wall();
      });
    }
  };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.includes('"type":"touch","action":0')) window.__touchSent.push(wall());
    return send.call(this, data);
  };
  document.addEventListener('pointerdown', () => { window.__down = performance.timeOrigin + performance.now(); }, true);
  document.addEventListener('click', (e) => {
    if (e.target.closest && e.target.closest('.launcher-app')) window.__opened = performance.timeOrigin + performance.now();
  }, true);
};

// The session log the simulated phone writes through the bridge, newest first.
function newestSessionLog() {
  const dir = path.join(appDir, 'logs');
  const logs = fs.readdirSync(dir).map((name) => path.join(dir, name)).filter((file) => file.endsWith('.log'));
  logs.sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
  return logs[0];
}

// The phone's record of the first input a frame showed: "Input traced: received T, frame
// started T, encoded T, written T, pts N" (milliseconds since the epoch).
function tracedInputs(file) {
  const pattern = /Input traced: received ([\d.]+), frame started ([\d.]+), encoded ([\d.]+), written ([\d.]+), pts (\d+)/g;
  const text = fs.readFileSync(file, 'utf8');
  return [...text.matchAll(pattern)].map((m) => ({
    received: Number(m[1]), started: Number(m[2]), encoded: Number(m[3]), written: Number(m[4]), pts: Number(m[5]),
  }));
}

// One touch's way from the pointer event to the painted mark, in stages (milliseconds).
async function breakdown(page, worker, sessionLog, down, hit) {
  const sent = (await page.evaluate(() => window.__touchSent)).filter((t) => t >= down)[0];
  const traced = sent && tracedInputs(sessionLog).find((t) => t.received >= sent - 1);
  if (!traced) return null;
  const arrived = await page.evaluate((pts) => window.__packetAt.get(pts), traced.pts);
  const decoded = await worker.evaluate((pts) => self.__decodedAt.get(pts), traced.pts);
  if (!arrived || !decoded) return null;
  return {
    'pointer event → sent by the page': sent - down,
    'sent → phone received the touch (bridge, control socket)': traced.received - sent,
    'received → frame started (waiting for the frame slot)': traced.started - traced.received,
    'frame started → encoded (drawing, x264)': traced.encoded - traced.started,
    'encoded → packet reached the page (relay)': arrived - traced.encoded,
    'packet reached the page → decoded (worker, decoder)': decoded - arrived,
    'decoded → mark painted (paint scheduling, later frames)': hit - decoded,
  };
}

function reportStages(stages, what = 'touches') {
  if (!stages.length) {
    console.log(`  latency breakdown: no ${what} could be traced through every stage`);
    return;
  }
  console.log(`  where the time goes (median of ${stages.length} traced ${what}):`);
  for (const name of Object.keys(stages[0])) {
    const values = stages.map((s) => s[name]).sort((a, b) => a - b);
    console.log(`    ${name}: ${percentile(values, 50).toFixed(1)} ms`);
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

async function main() {
  const rig = await new Rig('bench', { scenario: { idle_fps: 10, trace_input: true } }).start();
  const { page } = rig;
  const workers = [];
  page.on('worker', (w) => { workers.push(w); w.evaluate(workerProbe).catch(() => {}); });
  let sessionExtra = { fps: 60 };
  await page.route('**/api/sessions', async (route) => {
    const request = route.request();
    if (request.method() !== 'POST') return route.continue();
    const body = { ...JSON.parse(request.postData() || '{}'), ...sessionExtra };
    return route.continue({ postData: JSON.stringify(body) });
  });
  await rig.context.addInitScript(pageProbe);
  try {
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');

    // 1. Opening an app: the first picture, and whether the video then runs without a pause.
    const firsts = [], pauses = [], openingStages = [];
    for (let i = 0; i < openings; i++) {
      await page.evaluate(() => { window.__opening = {}; });
      await openFromLauncher(page, 'Maps');
      await sleep(3000);
      const worker = workers[workers.length - 1];
      const drawn = await worker.evaluate(() => self.__drawnAt || []);
      const decoded = await worker.evaluate(() => self.__firstDecoded);
      const opened = await page.evaluate(() => window.__opened);
      const o = await page.evaluate(() => window.__opening);
      if (drawn.length) {
        firsts.push(drawn[0] - opened);
        if (o.requested && o.answered && o.open && o.connected && o.packet && decoded) {
          openingStages.push({
            'click → session requested (page)': o.requested - opened,
            'requested → answered (bridge, through the benchmark\'s request hook)': o.answered - o.requested,
            'answered → socket open': o.open - o.answered,
            'socket open → "connected" (ADB forward, server start, sockets)': o.connected - o.open,
            '"connected" → first packet at the page': o.packet - o.connected,
            'first packet → first frame decoded': decoded - o.packet,
            'decoded → first picture painted': drawn[0] - decoded,
          });
        }
        let pause = 0;
        for (let k = 1; k < drawn.length && drawn[k] - drawn[0] <= 2000; k++) pause = Math.max(pause, drawn[k] - drawn[k - 1]);
        pauses.push(pause);
      }
      await page.locator('.window', { hasText: 'Maps' }).locator('.window-close').click();
      await until(async () => (await rig.dump()).forwards.length === 0, 'the session to stop');
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    if (firsts.length) {
      console.log(`opening an app (click in the launcher → first picture painted), ${firsts.length}/${openings} openings at 60 fps: `
        + `median ${median(firsts).toFixed(0)} ms, worst ${Math.max(...firsts).toFixed(0)} ms (target <= 300 ms); `
        + `longest pause between painted frames in the first 2 s: median ${median(pauses).toFixed(0)} ms, worst ${Math.max(...pauses).toFixed(0)} ms `
        + '(the phone repaints at least 10 times a second, so steady video pauses at most about 100 ms)');
      reportStages(openingStages, 'openings');
    } else {
      console.log('opening an app: no picture was painted');
    }

    // 2. Input → pixel.
    const win = await openFromLauncher(page, 'Maps');
    await sleep(2500);
    const info = await windowInfo(page, 'Maps');
    const worker = workers[workers.length - 1];
    await worker.evaluate(workerProbe);
    const picture = pictureRect(info);
    const latencies = [];
    const stages = [];
    const sessionLog = newestSessionLog();
    for (let i = 0; i < latencySamples; i++) {
      const fx = 0.45 + 0.08 * (i % 4), fy = 0.25 + 0.08 * (Math.floor(i / 4) % 6);
      const video = { x: Math.floor(fx * info.width), y: Math.floor(fy * info.height) };
      await worker.evaluate((p) => { self.__hit = 0; self.__probe = p; }, video);
      await page.mouse.move(picture.x + fx * picture.w, picture.y + fy * picture.h);
      await page.mouse.down();
      const hit = await until(() => worker.evaluate(() => self.__hit), 'the touch mark', 5000, 5).catch(() => 0);
      await page.mouse.up();
      const down = await page.evaluate(() => window.__down);
      if (hit) {
        latencies.push(hit - down);
        const stage = await breakdown(page, worker, sessionLog, down, hit);
        if (stage) stages.push(stage);
      }
      await sleep(3200); // marks fade after 3 s; the next one lands on clean rows
    }
    latencies.sort((a, b) => a - b);
    if (latencies.length) {
      console.log(`input→pixel (pointer down → touch mark painted in the canvas), ${info.width}x${info.height} session at 60 fps, ${latencies.length}/${latencySamples} touches: `
        + `p50 ${percentile(latencies, 50).toFixed(1)} ms, p95 ${percentile(latencies, 95).toFixed(1)} ms (target p50 <= 50 ms)`);
      reportStages(stages);
    } else {
      console.log('input→pixel: no touch mark was seen');
    }
    await page.locator('.window', { hasText: 'Maps' }).locator('.window-close').click();
    await until(async () => (await rig.dump()).forwards.length === 0, 'the first session to stop');

    // 3. Decoded and drawn against sent, 1280x720 and 1600x900 at 60 fps (replayed packets, so
    // x264 is not what limits).
    await rig.ctl('set', 'global', 'replay', JSON.stringify({ fps: 60, packet_bytes: 25000, frames: 60 }));
    for (const replaySize of ['1280x720', '1600x900']) {
      sessionExtra = { fps: 60, size: replaySize, sizePolicy: 'fixed' };
      const replay = await openFromLauncher(page, 'Weather');
      assert(replay);
      await sleep(3000);
      const w2 = workers[workers.length - 1];
      await w2.evaluate(workerProbe);
      const seconds = 10;
      const sample = async () => ({
        ...(await w2.evaluate(() => ({ drawn: self.__drawn, decoded: self.__decoded }))),
        packets: await page.evaluate(() => window.__packets), at: Date.now(),
      });
      const start = await sample();
      await sleep(seconds * 1000);
      const end = await sample();
      const rate = (key) => ((end[key] - start[key]) / ((end.at - start.at) / 1000)).toFixed(1);
      console.log(`decoded and drawn, ${replaySize} replay at 60 fps for ${seconds} s: received ${rate('packets')} packets/s, `
        + `decoded ${rate('decoded')} frames/s, drawn ${rate('drawn')} frames/s (sent 60/s)`);
      await page.locator('.window', { hasText: 'Weather' }).locator('.window-close').click();
      await until(async () => (await rig.dump()).forwards.length === 0, 'the replay session to stop');
    }
    await rig.ctl('set', 'global', 'replay', 'null');

    // 4. Memory with 5 windows.
    sessionExtra = {};
    for (const label of ['Calendar', 'Maps', 'Notes', 'Weather', 'Chat']) await openFromLauncher(page, label);
    const cdp = await rig.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const heap = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'JSHeapUsedSize').value / 1048576;
    };
    const early = { heap: await heap(), pss: browserPss(rig) };
    await sleep(minutes * 60000);
    const late = { heap: await heap(), pss: browserPss(rig) };
    const open = await page.evaluate(() => [...Calvorinth['app.js'].sessions.windows.values()].filter((w) => w.link === 'online').length);
    console.log(`memory with 5 windows (${open} online) after ${minutes} min (CALVORINTH_BENCH_MINUTES, default 1; the issue's figure is 10): `
      + `page JS heap ${late.heap.toFixed(1)} MB (${early.heap.toFixed(1)} MB at start), `
      + `Chromium processes PSS ${late.pss.toFixed(0)} MB (${early.pss.toFixed(0)} MB at start)`);
  } finally {
    await rig.stop();
  }
}

function assert(value) { if (!value) throw new Error('bench step failed'); }

// Proportional set size of every Chromium process using this rig's profile, in MB.
function browserPss(rig) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const cmd = fs.readFileSync(path.join('/proc', pid, 'cmdline'), 'utf8');
      if (!cmd.includes(rig.work)) continue;
      const rollup = fs.readFileSync(path.join('/proc', pid, 'smaps_rollup'), 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch (_) { /* process ended */ }
  }
  return total / 1024;
}

main().catch((error) => { console.error('client benchmark failed: ' + error.message); process.exit(1); });
