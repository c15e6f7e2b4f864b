'use strict';
// Relay CPU against a yardstick (see relay.sh): five windows at 60 fps × 16.7 kB, each
// acknowledging every video packet, through (a) the bridge with the simulated phone replaying
// pre-encoded packets and (b) a plain Node `ws` relay of packets of the same size and rate.
// The CPU of the whole relay process, user and system apart, is taken over a window after all
// sessions run; the relays take turns and the median of the runs is printed.
const path = require('node:path');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const WebSocket = require('ws');
const { Rig, until, sleep, phoneSerial } = require('../tests/e2e/helpers/rig.js');

const runs = Number(process.env.CALVORINTH_BENCH_RELAY_RUNS || 3);
const seconds = Number(process.env.CALVORINTH_BENCH_RELAY_SECONDS || 10);
const SESSIONS = 5;
const FPS = 60;
const PACKET_BYTES = Math.round(8e6 / 8 / FPS);
const PACKAGES = ['org.example.maps', 'org.example.music', 'org.example.notes', 'org.example.weather', 'org.example.chat'];
const TICKS = 100;  // USER_HZ on Linux

function cpu(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { user: Number(fields[11]) / TICKS, system: Number(fields[12]) / TICKS };
}

// A window: counts the bytes of video messages and acknowledges each at once.
function consumer(url, options = {}) {
  const ws = new WebSocket(url, { perMessageDeflate: false, ...options });
  const state = { ws, bytes: 0, packets: 0, failed: null };
  ws.on('message', (data, binary) => {
    if (!binary || data[0] !== 1) return;
    state.bytes += data.length;
    state.packets++;
    ws.send('{"type":"ack","count":1}');
  });
  ws.on('error', (e) => { state.failed = e; });
  return state;
}

async function measure(pid, windows) {
  await until(() => windows.every((w) => w.packets > 10), 'video in every window', 30000, 100);
  await sleep(2000);
  for (const w of windows) if (w.failed) throw w.failed;
  const bytes0 = windows.reduce((n, w) => n + w.bytes, 0);
  const cpu0 = cpu(pid);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const cpu1 = cpu(pid);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const megabits = (windows.reduce((n, w) => n + w.bytes, 0) - bytes0) * 8 / 1e6;
  return {
    megabits, elapsed,
    user: (cpu1.user - cpu0.user) * 1000 / megabits,
    system: (cpu1.system - cpu0.system) * 1000 / megabits,
  };
}

async function bridgeRun() {
  const rig = await new Rig('relay-bench', {
    browser: false,
    scenario: { replay: { fps: FPS, packet_bytes: PACKET_BYTES, frames: 30 } },
  }).start();
  const windows = [];
  try {
    const connected = await rig.api('POST', 'connect', { endpoint: phoneSerial });
    if (connected.status !== 200) throw new Error('connect: ' + connected.text);
    const apps = await rig.api('GET', 'apps');
    if (apps.status !== 200) throw new Error('apps: ' + apps.text);
    for (const pkg of PACKAGES) {
      const opened = await rig.api('POST', 'sessions', { package: pkg, audio: false, size: '1280x720', fps: FPS });
      if (opened.status !== 200) throw new Error('sessions: ' + opened.text);
      windows.push(consumer(`ws://127.0.0.1:8766/ws/${opened.json.id}?token=${rig.token}`, { origin: 'http://127.0.0.1:8766' }));
    }
    return await measure(rig.bridge.pid, windows);
  } finally {
    for (const w of windows) w.ws.terminate();
    await rig.stop();
  }
}

function child(script, args) {
  const proc = spawn(process.execPath, [path.join(__dirname, 'relay', script), ...args.map(String)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = new Promise((resolve, reject) => {
    proc.stdout.once('data', (d) => resolve(Number(String(d).trim())));
    proc.once('exit', (code) => reject(new Error(`${script} ended (${code})`)));
  });
  return { proc, port };
}

async function nodeRun() {
  const source = child('packet-source.js', [FPS, PACKET_BYTES]);
  const relay = child('node-relay.js', [await source.port]);
  const windows = [];
  try {
    const port = await relay.port;
    for (let i = 0; i < SESSIONS; i++) windows.push(consumer(`ws://127.0.0.1:${port}/`));
    return await measure(relay.proc.pid, windows);
  } finally {
    for (const w of windows) w.ws.terminate();
    relay.proc.kill();
    source.proc.kill();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const format = (r) => `${(r.user + r.system).toFixed(2)} ms (user ${r.user.toFixed(2)}, system ${r.system.toFixed(2)})`;

async function main() {
  const results = { bridge: [], node: [] };
  for (let i = 0; i < runs; i++) {
    results.bridge.push(await bridgeRun());
    results.node.push(await nodeRun());
    console.log(`  run ${i + 1}: bridge ${format(results.bridge[i])}, Node relay ${format(results.node[i])} per Mb`);
  }
  const summary = (list) => ({ user: median(list.map((r) => r.user)), system: median(list.map((r) => r.system)),
    total: median(list.map((r) => r.user + r.system)), megabits: median(list.map((r) => r.megabits)) });
  const bridge = summary(results.bridge), node = summary(results.node);
  console.log(`relay CPU per relayed megabit, ${SESSIONS} windows × ${FPS} fps × ${(PACKET_BYTES / 1000).toFixed(1)} kB, `
    + `whole process over ${seconds} s, median of ${runs} interleaved runs:`);
  console.log(`  bridge:     ${bridge.total.toFixed(2)} ms (user ${bridge.user.toFixed(2)}, system ${bridge.system.toFixed(2)}), ${bridge.megabits.toFixed(0)} Mb relayed`);
  console.log(`  Node relay: ${node.total.toFixed(2)} ms (user ${node.user.toFixed(2)}, system ${node.system.toFixed(2)}), ${node.megabits.toFixed(0)} Mb relayed`);
  console.log(`  the bridge costs ${(node.total / bridge.total).toFixed(1)}× less CPU than the Node relay (goal ≥ 3×)`);
}

main().catch((e) => { console.error(e); process.exit(1); });
