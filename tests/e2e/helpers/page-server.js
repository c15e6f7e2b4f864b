'use strict';
// Serves the client files the way the bridge does (route table, token in "/", CSP) on
// 127.0.0.1, with an optional fake API for checking the page without a bridge or phone.
// The end-to-end tests use it as the website: over HTTPS, with the token placeholder left in place.
const http = require('node:http');
const https = require('node:https');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..', '..');
const buildDir = process.env.CALVORINTH_BUILD_DIR || path.join(root, 'build', 'native');
// The scripts as the bridge serves them: the bundles in the bridge's folder.
const bundle = (name) => path.join(buildDir, 'app', name);
const files = {
  '/i18n.js': bundle('i18n.js'), '/app.js': bundle('app.js'), '/desktop.js': bundle('desktop.js'),
  '/install.js': bundle('install.js'), '/wifi.js': bundle('wifi.js'), '/video-worker.js': bundle('video-worker.js'),
  '/audio-worklet.js': bundle('audio-worklet.js'), '/terminal.js': bundle('terminal.js'),
  '/desktop-mirror.js': bundle('desktop-mirror.js'),
  '/terminal.css': path.join(root, 'client/terminal.css'),
  '/vendor/xterm.js': path.join(root, 'node_modules/@xterm/xterm/lib/xterm.js'),
  '/vendor/xterm.css': path.join(root, 'node_modules/@xterm/xterm/css/xterm.css'),
  '/vendor/addon-fit.js': path.join(root, 'node_modules/@xterm/addon-fit/lib/addon-fit.js'),
};
const types = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html; charset=utf-8' };
const csp = "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
  + "connect-src 'self' http://127.0.0.1:8766 ws://127.0.0.1:8766 ws://localhost:8766; frame-ancestors 'none'";

const fakeApps = [
  'Calculator:com.example.calculator', 'Calendar:com.example.calendar', 'Camera:com.example.camera', 'Chrome:com.example.browser',
  'Clock:com.example.clock', 'Contacts:com.example.contacts', 'Files:com.example.files', 'Gmail:com.example.mail',
  'Keep Notes:com.example.notes', 'Maps:com.example.maps', 'Messages:com.example.messages', 'Photos:com.example.photos',
  'Settings:com.example.settings', 'Spotify:com.example.music', 'YouTube:com.example.video',
].map((s) => { const [label, pkg] = s.split(':'); return { label, package: pkg }; });

function fakeApi(route, body) {
  if (route === 'state') return { online: true, serial: '192.168.1.65:45173', sessions: 0, version: '1.19-rc1', maxSessions: 5, adb_found: true, recoverable: [] };
  if (route === 'battery') return { serial: '192.168.1.65:45173', level: 76, charging: true };
  if (route === 'apps') return { apps: fakeApps };
  if (route === 'icons') return { icons: {} };
  if (route === 'devices') return { devices: [{ endpoint: '192.168.1.65:45173', label: 'Pixel 8' }], nearby: [] };
  if (route === 'connect') return { serial: '192.168.1.65:45173', message: 'already connected' };
  if (route === 'settings') return { maxSessions: 5 };
  if (route === 'sessions') return { id: Math.random().toString(16).slice(2, 18).padEnd(16, '0'), audio: false, options: { size: body.size || '1600x900', profile: 'balanced', screenOff: true, audioCodec: 'raw', density: 240, orientation: 'window' } };
  if (/^sessions\/[^/]+\/stop$/.test(route)) return { message: 'Sesi ditutup.', backgroundCleanup: 'requested' };
  return null;
}

// `tls` ({key, cert}) serves over HTTPS; `token` null leaves "__TOKEN__" in the page, as the website does.
function start({ port = 0, token = 'dev-token-0123456789', fake = false, tls = null } = {}) {
  const handler = (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = { 'Cache-Control': 'no-store', 'Content-Security-Policy': csp, 'X-Content-Type-Options': 'nosniff' };
    if (url.pathname === '/') {
      const file = fs.readFileSync(path.join(root, 'client/index.html'), 'utf8');
      const html = token === null ? file : file.split('__TOKEN__').join(token);
      res.writeHead(200, { ...headers, 'Content-Type': types['.html'] });
      res.end(html);
      return;
    }
    if (files[url.pathname]) {
      const file = files[url.pathname];
      res.writeHead(200, { ...headers, 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      res.end(fs.readFileSync(file));
      return;
    }
    if (fake && url.pathname.startsWith('/api/')) {
      let text = '';
      req.on('data', (c) => { text += c; });
      req.on('end', () => {
        if (req.headers['x-session'] !== token) {
          res.writeHead(403, { ...headers, 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ error: 'Sesi berubah. Sambungkan ulang penghubung atau muat ulang halaman lokal.' }));
          return;
        }
        const answer = fakeApi(url.pathname.slice(5), text ? JSON.parse(text) : {});
        res.writeHead(answer ? 200 : 404, { ...headers, 'Content-Type': 'application/json' });
        res.end(JSON.stringify(answer || { error: 'unknown' }));
      });
      return;
    }
    res.writeHead(404, headers);
    res.end();
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve({ server, port: server.address().port, token })));
}

module.exports = { start };

if (require.main === module) {
  start({ port: Number(process.env.PORT || 8799), fake: process.argv.includes('--fake') })
    .then(({ port }) => console.log('serving on http://127.0.0.1:' + port));
}
