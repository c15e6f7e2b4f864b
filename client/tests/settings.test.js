// The Settings panel of the served page: loading and writing the preferences, the form with its
// dependent fields, invalid input, reset, the live apply to open windows through a scripted
// bridge, and the restart of sessions whose stream settings changed.
import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { bundle } from '../build.mjs';
import { settle, pageDocument, handClock } from './helpers/page.js';

const served = {};
// The workspace clock's interval of every page ends with the file.
const opened = [];
after(() => { for (const w of opened) w.clearInterval(w.Calvorinth['app.js'].page.desktop.clockTimer); });
async function script(name) {
  served[name] ??= await bundle(name);
  return served[name];
}

// The page with i18n.js, desktop.js and app.js loaded; `stored` fills local storage first.
// Requests to the bridge wait until the test answers them, except the start-up reads.
async function settingsPage(stored = {}) {
  const { w, $ } = pageDocument();
  opened.push(w);
  // The local page, as the bridge serves it with its token.
  w.document.querySelector('meta[name="session"]').content = 'k'.repeat(43);
  // Indonesian, the page's own language: the tests compare its exact texts.
  for (const [key, value] of Object.entries({ calvorinthLanguage: 'id', ...stored })) w.localStorage.setItem(key, value);
  const { advance } = handClock(w, 1_000_000);
  const requests = [];
  w.fetch = (url, init) => new Promise((resolve) => {
    const path = String(url).replace(/^.*\/api\//, '');
    const reply = (status, value) => resolve({ ok: status < 300, status, text: async () => JSON.stringify(value) });
    const request = { path, body: init.body ? JSON.parse(init.body) : undefined, reply, done: false };
    if (path === 'state') reply(200, { recoverable: [], maxSessions: 5, adb_found: true });
    else if (path === 'devices') reply(200, { devices: [], nearby: [] });
    else requests.push(request);
  });
  w.HTMLElement.prototype.scrollIntoView = () => {};
  w.eval(await script('i18n.js'));
  w.eval(await script('desktop.js'));
  w.eval(await script('app.js'));
  await settle();
  const app = w.Calvorinth['app.js'];
  const pending = (path) => requests.filter((r) => r.path === path && !r.done);
  const rig = {
    w, $, app, advance, requests, pending,
    stored: () => JSON.parse(w.localStorage.getItem('phonePreferencesV2')),
    async change(id, value) {
      const el = $(id);
      if (el.type === 'checkbox') el.checked = value; else el.value = String(value);
      el.dispatchEvent(new w.Event(el.type === 'range' ? 'input' : 'change', { bubbles: true }));
      await settle();
    },
    async answer(path, status, value) {
      const request = pending(path)[0];
      assert.ok(request, 'a pending request to ' + path);
      request.done = true;
      request.reply(status, value);
      await settle();
      return request;
    },
    // A stand-in for an open app window: what the live apply and the restart use of one.
    addWindow(id, pkg, extra = {}) {
      const log = [];
      const win = {
        id, app: { label: pkg, package: pkg }, options: { size: '1280x720', sizePolicy: 'window' }, closed: false, link: 'online',
        minimized: false, hidden: false, worker: null, sizing: { adaptiveOrientation: null }, applyingPreferences: false,
        pendingStreamSettings: null, notice: '', log,
        isMirror: () => pkg === '__mirror__',
        setNotice(text) { this.notice = text; },
        updateRotateButton: () => log.push('rotate'),
        updateScale: () => log.push('scale'),
        send(msg) { log.push(msg.type + ':' + msg.visible); return true; },
        async reopen() { log.push('reopen'); await rig.answer('sessions/' + this.id + '/reopen', 200, {}).catch(() => {}); },
        ...extra,
      };
      app.sessions.windows.set(id, win);
      return win;
    },
  };
  return rig;
}

test('start: defaults drawn, the store and the revision written, the session preferences offered', async () => {
  const rig = await settingsPage();
  const { $ } = rig;
  assert.equal(rig.w.localStorage.getItem('phoneSettingsRevision'), '5');
  const stored = rig.stored();
  assert.equal(stored.global.size, '1600x900');
  assert.deepEqual(stored.apps, {});
  assert.equal($('resolution').value, '1600x900');
  assert.equal($('density').value, '160');
  assert.equal($('fpsChoice').value, '30');
  assert.equal($('bitrateChoice').value, '4');
  assert.equal($('opusBitrate').value, '128');
  assert.equal($('opusBitrate').disabled, true);
  assert.equal($('customResolution').hidden, true);
  assert.equal($('scrollSensitivityValue').textContent, '1.00×');
  assert.equal($('resolution').options[$('resolution').options.length - 1].value, 'custom');
  assert.equal($('density').options[1].textContent, '160 DPI');
  const prefs = rig.app.sessionHooks.preferences({ package: 'org.example.maps' });
  assert.equal(prefs.sizePolicy, 'window');
  assert.equal(prefs.size, '1600x900');
  assert.deepEqual(JSON.parse(JSON.stringify(rig.app.effectivePreferences('any'))), stored.global);
});

test('start: earlier stored values are migrated, a broken store gives the defaults', async () => {
  const migrated = await settingsPage({ phonequality: 'sharp', phoneresolution: '1920x1080', phoneSyncSize: 'false', phoneScrollSensitivity: '75' });
  assert.deepEqual(
    ['fps', 'videoBitrate', 'size', 'sizePolicy', 'mouse'].map((k) => migrated.stored().global[k]),
    [45, 6, '1920x1080', 'fixed', 75],
  );
  assert.equal(migrated.$('fpsChoice').value, '45');
  assert.equal(migrated.$('bitrateChoice').value, '6');
  assert.equal(migrated.$('scrollSensitivityValue').textContent, '3.16×');

  const broken = await settingsPage({ phonePreferencesV2: '{"global": {"fps": 60', phonequality: 'sharp' });
  assert.equal(broken.stored().global.fps, 30);
  assert.equal(broken.$('fpsChoice').value, '30');

  const custom = await settingsPage({ phonePreferencesV2: JSON.stringify({ global: { fps: 50, density: 250, size: '1234x700', audioCodec: 'opus' }, orientations: {} }) });
  assert.deepEqual(['resolution', 'sourceWidth', 'sourceHeight', 'density', 'customDensity', 'fpsChoice', 'customFps'].map((id) => custom.$(id).value),
    ['custom', '1234', '700', 'custom', '250', 'custom', '50']);
  assert.equal(custom.$('customResolution').hidden, false);
  assert.equal(custom.$('customDensity').closest('.settings-field').hidden, false);
  assert.equal(custom.$('customBitrate').closest('.settings-field').hidden, true);
  assert.equal(custom.$('opusBitrate').disabled, false);
});

test('a change is stored and applied live to every open window, one after the other', async () => {
  const rig = await settingsPage();
  const maps = rig.addWindow('a1', 'org.example.maps');
  const notes = rig.addWindow('b2', 'org.example.notes');
  await rig.change('density', '240');
  assert.equal(rig.stored().global.density, 240);
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Menerapkan pengaturan…');
  // More changes within 350 ms: one apply after the last.
  await rig.advance(300);
  await rig.change('savingMode', 'max');
  await rig.advance(349);
  assert.equal(rig.pending('sessions/a1/settings').length, 0);
  await rig.advance(1);
  assert.equal(rig.pending('sessions/a1/settings').length, 1);
  assert.equal(rig.pending('sessions/b2/settings').length, 0, 'the second window waits for the first');
  assert.equal(maps.applyingPreferences, true);
  const sent = rig.pending('sessions/a1/settings')[0].body;
  assert.equal(sent.density, 240);
  assert.equal(sent.saving, 'max');
  assert.equal(sent.sourceSize, '1600x900');
  // The size comes from the window's drawing area (a window without one: 958 x 546).
  assert.equal(sent.size, '1684x960');
  await rig.answer('sessions/a1/settings', 200, { options: { ...sent, fps: 30 }, restartRequired: [] });
  assert.equal(maps.applyingPreferences, false);
  assert.equal(maps.options.density, 240);
  // Visibility goes out at once (jsdom's page counts as hidden, and saving is on).
  assert.equal(rig.w.document.hidden, true);
  assert.deepEqual(maps.log, ['rotate', 'scale', 'visibility:false']);
  await rig.answer('sessions/b2/settings', 200, { options: sent, restartRequired: [] });
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Pengaturan diterapkan pada sesi terbuka.');
  assert.equal(rig.$('restartStreams').hidden, true);
  assert.equal(notes.pendingStreamSettings, null);
});

test('a frame-rate change offers the restart, which reopens the sessions in turn', async () => {
  const rig = await settingsPage();
  const maps = rig.addWindow('a1', 'org.example.maps');
  const notes = rig.addWindow('b2', 'org.example.notes');
  await rig.change('fpsChoice', '60');
  await rig.advance(350);
  await rig.answer('sessions/a1/settings', 200, { options: { fps: 30 }, restartRequired: ['fps'] });
  await rig.answer('sessions/b2/settings', 200, { options: { fps: 30 }, restartRequired: ['fps'] });
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Ukuran, DPI, orientasi, dan mode hemat diterapkan. FPS, bitrate, atau audio memerlukan mulai ulang sesi.');
  assert.equal(rig.$('restartStreams').hidden, false);
  assert.equal(rig.$('restartHint').hidden, false);
  assert.equal(maps.options.fps, 30, 'the running session keeps its frame rate');

  const order = [];
  for (const win of [maps, notes]) {
    win.reopen = async function reopen() {
      order.push(this.id + ':' + this.options.fps);
      await new Promise((r) => setImmediate(r));
      order.push(this.id + ':done');
    };
  }
  rig.$('restartStreams').click();
  assert.equal(rig.$('restartStreams').disabled, true);
  await settle();
  assert.deepEqual(order, ['a1:60', 'a1:done', 'b2:60', 'b2:done']);
  assert.equal(rig.$('restartStreams').hidden, true);
  assert.equal(rig.$('restartStreams').disabled, false);
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Pengaturan diterapkan pada sesi terbuka.');
  assert.equal(maps.pendingStreamSettings, null);

  // A reopen that leaves the window offline stops the run.
  await rig.change('fpsChoice', '24');
  await rig.advance(350);
  await rig.answer('sessions/a1/settings', 200, { options: {}, restartRequired: ['fps'] });
  await rig.answer('sessions/b2/settings', 200, { options: {}, restartRequired: ['fps'] });
  order.length = 0;
  maps.reopen = async function reopen() { order.push('a1'); this.link = 'offline'; };
  rig.$('restartStreams').click();
  await settle();
  assert.deepEqual(order, ['a1']);
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Sebagian sesi belum dapat diperbarui. Periksa pesan pada jendela aplikasi.');
  assert.equal(rig.$('restartStreams').hidden, false);
  assert.equal(rig.$('restartStreams').disabled, false);
  assert.ok(notes.pendingStreamSettings, 'the window after the failed one still waits');
});

test('a refused window keeps its options and shows the bridge text; the others are updated', async () => {
  const rig = await settingsPage();
  const maps = rig.addWindow('a1', 'org.example.maps');
  const notes = rig.addWindow('b2', 'org.example.notes');
  await rig.change('orientation', 'portrait');
  await rig.advance(350);
  await rig.answer('sessions/a1/settings', 400, { error: 'DPI ditolak.' });
  assert.equal(maps.notice, 'Pengaturan langsung gagal: DPI ditolak.');
  assert.equal(maps.options.size, '1280x720');
  assert.equal(maps.applyingPreferences, false);
  await rig.answer('sessions/b2/settings', 200, { options: { orientation: 'portrait' }, restartRequired: [] });
  assert.equal(notes.options.orientation, 'portrait');
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Sebagian sesi belum dapat diperbarui. Periksa pesan pada jendela aplikasi.');
});

test('a change during an apply runs once more after it, never alongside', async () => {
  const rig = await settingsPage();
  rig.addWindow('a1', 'org.example.maps');
  await rig.change('density', '320');
  await rig.advance(350);
  assert.equal(rig.pending('sessions/a1/settings').length, 1);
  await rig.change('density', '200');
  await rig.advance(350);
  assert.equal(rig.pending('sessions/a1/settings').length, 1, 'no second request while one runs');
  await rig.answer('sessions/a1/settings', 200, { options: {}, restartRequired: [] });
  const again = rig.pending('sessions/a1/settings');
  assert.equal(again.length, 1);
  assert.equal(again[0].body.density, 200);
  await rig.answer('sessions/a1/settings', 200, { options: {}, restartRequired: [] });
  assert.equal(rig.pending('sessions/a1/settings').length, 0);
});

test('invalid input is reported and not stored; rotations are forgotten on orientation changes only', async () => {
  const stored = JSON.stringify({ global: {}, orientations: { 'org.example.maps': 'portrait' } });
  const rig = await settingsPage({ phonePreferencesV2: stored });
  await rig.change('resolution', 'custom');
  assert.equal(rig.$('customResolution').hidden, false);
  assert.equal(rig.stored().global.size, '1600x900', 'the halves of the size are the record\'s');
  await rig.change('sourceWidth', '1601');
  assert.equal(rig.w.document.getElementById('message').textContent, 'Nilai tidak valid: size. Periksa batas, ukuran genap, dan total piksel.');
  assert.equal(rig.stored().global.size, '1600x900');
  await rig.change('sourceWidth', '1000');
  assert.equal(rig.stored().global.size, '1000x900');
  await rig.change('fpsChoice', 'custom');
  await rig.change('customFps', '121');
  assert.equal(rig.w.document.getElementById('message').textContent, 'Nilai tidak valid: fps. Periksa batas, ukuran genap, dan total piksel.');
  await rig.change('customFps', '50');
  assert.equal(rig.stored().global.fps, 50);
  assert.deepEqual(rig.stored().orientations, { 'org.example.maps': 'portrait' }, 'a frame-rate change keeps the rotations');
  await rig.change('layoutPreference', 'desktop');
  assert.deepEqual(rig.stored().orientations, {});
});

test('the scroll controls store on every input and steer the window scrolling at once', async () => {
  const rig = await settingsPage();
  await rig.change('scrollSensitivity', '100');
  assert.equal(rig.stored().global.mouse, 100);
  assert.equal(rig.$('scrollSensitivityValue').textContent, '10.00×');
  await rig.change('touchpadSensitivity', '1');
  assert.equal(rig.stored().global.touchpad, 1);
  await rig.change('scrollDirection', 'reverse');
  assert.equal(rig.app.preferences.global.direction, 'reverse');
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Menerapkan pengaturan…');
  await rig.advance(350);
  assert.equal(rig.$('liveSettingsStatus').textContent, 'Pengaturan tersimpan untuk semua aplikasi.');
});

test('reset restores the defaults, sound and English, and removes the earlier keys', async () => {
  const rig = await settingsPage({ phonequality: 'light', phoneAudioVolume: '20', phoneAudioMuted: 'true', calvorinthLanguage: 'id', phoneScrollSensitivity: '10' });
  assert.equal(rig.stored().global.fps, 20);
  await rig.change('density', '480');
  rig.$('resetPreferences').click();
  await settle();
  const { w } = rig;
  assert.deepEqual(rig.stored().global, JSON.parse(JSON.stringify(rig.app.effectivePreferences())));
  assert.equal(rig.stored().global.fps, 30);
  assert.equal(rig.stored().global.density, 160);
  assert.equal(rig.$('density').value, '160');
  assert.equal(w.localStorage.getItem('phoneAudioVolume'), '100');
  assert.equal(w.localStorage.getItem('phoneAudioMuted'), 'false');
  assert.equal(w.localStorage.getItem('calvorinthLanguage'), 'en');
  for (const key of ['phonequality', 'phoneScrollSensitivity']) assert.equal(w.localStorage.getItem(key), null, key);
  assert.equal(rig.app.audio.volume, 100);
  assert.equal(rig.app.audio.wished, true);
});

test('a confirmed rotation is remembered for its app unless remembering is off', async () => {
  const rig = await settingsPage();
  const win = (pkg) => ({ app: { package: pkg }, isMirror: () => pkg === '__mirror__' });
  rig.app.rememberAppOrientation(win('org.example.maps'), 'landscape');
  rig.app.rememberAppOrientation(win('__mirror__'), 'portrait');
  rig.app.rememberAppOrientation(win('org.example.notes'), 'window');
  assert.deepEqual(rig.stored().orientations, { 'org.example.maps': 'landscape' });
  const prefs = rig.app.sessionPreferences({ package: 'org.example.maps' });
  assert.deepEqual([prefs.orientation, prefs.layoutPolicy], ['landscape', 'adaptive']);
  await rig.change('rememberOrientation', false);
  rig.app.rememberAppOrientation(win('org.example.chat'), 'portrait');
  assert.deepEqual(rig.stored().orientations, { 'org.example.maps': 'landscape' });
  assert.equal(rig.app.sessionPreferences({ package: 'org.example.maps' }).orientation, 'window');
});

test('a refused storage write is reported; the change still applies to the page', async () => {
  const rig = await settingsPage();
  rig.w.Storage.prototype.setItem = function setItem() { throw new rig.w.DOMException('full', 'QuotaExceededError'); };
  await rig.change('density', '320');
  assert.equal(rig.$('message').textContent, 'Browser tidak dapat menyimpan preferensi.');
  assert.equal(rig.app.preferences.global.density, 320);
  assert.equal(rig.stored().global.density, 160, 'the stored record is the last one written');
});
