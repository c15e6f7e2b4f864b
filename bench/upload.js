'use strict';
// The bridge's memory during a large APK upload: a 500 MiB multipart body is streamed to
// /api/terminal/install while the bridge's resident set is sampled; the peak above the
// bridge's size before the upload is printed. The body is one part that is not a valid ZIP
// archive, so the bridge reads and saves all of it and then refuses it without installing.
const http = require('node:http');
const fs = require('node:fs');
const { Rig, phoneSerial } = require('../tests/e2e/helpers/rig.js');

const MIB = 1 << 20;
const SIZE = Number(process.env.CALVORINTH_BENCH_UPLOAD_MIB || 500) * MIB;

function residentKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return { rss: Number(/VmRSS:\s+(\d+)/.exec(status)[1]), peak: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) };
}

function upload(rig) {
  const boundary = '----calvorinthUploadBench';
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="apk"; filename="big.apk"\r\n` +
    'Content-Type: application/vnd.android.package-archive\r\n\r\n');
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const chunk = Buffer.alloc(MIB, 0x5a);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port: 8766, method: 'POST', path: '/api/terminal/install',
      headers: {
        Host: '127.0.0.1:8766', 'X-Session': rig.token, 'X-Phone-Serial': phoneSerial,
        'Content-Type': `multipart/form-data; boundary=${boundary}`,
        'Content-Length': head.length + SIZE + tail.length,
      },
    }, (response) => {
      let text = '';
      response.on('data', (d) => { text += d; });
      response.on('end', () => resolve({ status: response.statusCode, text }));
    });
    request.on('error', reject);
    let sent = 0;
    const pump = () => {
      while (sent < SIZE) {
        sent += MIB;
        if (!request.write(chunk)) { request.once('drain', pump); return; }
      }
      request.end(tail);
    };
    request.write(head);
    pump();
  });
}

async function main() {
  const rig = await new Rig('upload-bench', { browser: false }).start();
  try {
    const connected = await rig.api('POST', 'connect', { endpoint: phoneSerial });
    if (connected.status !== 200) throw new Error('connect: ' + connected.text);
    const pid = rig.bridge.pid;
    const before = residentKiB(pid);
    let highest = before.rss;
    const sampler = setInterval(() => { highest = Math.max(highest, residentKiB(pid).rss); }, 50);
    const started = process.hrtime.bigint();
    const answer = await upload(rig);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    clearInterval(sampler);
    const after = residentKiB(pid);
    if (answer.status !== 400 || !answer.text.includes('Invalid APK archive.')) {
      throw new Error(`unexpected answer ${answer.status}: ${answer.text}`);
    }
    console.log(`upload of ${SIZE / MIB} MiB in ${seconds.toFixed(1)} s (${(SIZE / MIB / seconds).toFixed(0)} MiB/s)`);
    console.log(`bridge resident set: before ${(before.rss / 1024).toFixed(1)} MiB, highest sampled ${(highest / 1024).toFixed(1)} MiB,` +
      ` peak (VmHWM) ${(after.peak / 1024).toFixed(1)} MiB, growth ${((Math.max(highest, after.peak) - before.rss) / 1024).toFixed(1)} MiB`);
  } finally {
    await rig.stop();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
