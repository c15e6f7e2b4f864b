// Desktop mirror control: the rules without a document (notices, status answers, the start
// language, the small print, the leaving request), the dialog's markup, then the served
// desktop-mirror.js driven in the page's document with a scripted bridge.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mirrorText } from '../src/desktop-mirror/texts.js';
import { startLanguage, statusView, platformSmallPrint, leavingStopRequest, kSmallPrint } from '../src/desktop-mirror/logic.js';
import { bundle } from '../build.mjs';
import { settle, pageDocument, browserDialogs } from './helpers/page.js';

const SERIAL = '192.168.1.65:45173';
const OTHER = '192.168.1.80:40111';
const TOKEN = 'tok+/=';
const BASE = 'http://127.0.0.1:8766';

const SMALL_PRINT = {
  id: 'HP akan menampilkan monitor utama Windows dan dapat mengendalikan mouse serta keyboard selama sesi aktif. '
    + 'Hentikan sesi dari sini atau tombol Disconnect di HP.',
  en: 'Your phone will show the primary Windows monitor and control its mouse and keyboard while the session is active. '
    + 'Stop sharing here or use Disconnect on your phone.',
};
const onLinux = (text) => text.replace('Windows', 'Linux');

const NOTICES = {
  checking: ['Memeriksa aplikasi di HP…', 'Checking the phone app…'],
  notWindows: ['Fitur ini memerlukan Calvorinth di Windows 10/11.', 'This feature requires Calvorinth on Windows 10/11.'],
  active: ['Berbagi desktop aktif. Buka Calvorinth di HP.', 'Desktop sharing is active. Open Calvorinth on the phone.'],
  installed: [
    'Calvorinth.apk terpasang. Pilih Buka di HP, lalu gunakan Mirror Desktop Screen pada HP.',
    'Calvorinth.apk is installed. Choose Open on phone to view and control the desktop.',
  ],
  notInstalled: ['Calvorinth.apk belum terpasang di HP ini.', 'Calvorinth.apk is not installed on this phone.'],
  opening: ['Membuka Calvorinth di HP…', 'Opening Calvorinth on phone…'],
  started: [
    'Berbagi desktop aktif. Lihat dan kendalikan PC melalui Calvorinth di HP.',
    'Desktop sharing is active. View and control the PC through Calvorinth on the phone.',
  ],
};
const notice = (key, language) => NOTICES[key][language === 'id' ? 0 : 1];

// -- rules without a document --

test('notices: Indonesian for "id", English for any other language or none', () => {
  for (const key of Object.keys(NOTICES)) {
    for (const language of ['id', 'en', undefined, '', 'fr', 'ID']) {
      assert.equal(mirrorText(key, language), notice(key, language), `${key} in ${language}`);
    }
  }
  assert.throws(() => mirrorText('nothing', 'en'), /no desktop mirror text/);
});

test('status answers: the notice and the parts each one shows', () => {
  const none = { install: false, open: false, stop: false };
  const cases = [
    ['not installed', { installed: false, active: false, supported: true, serial: SERIAL },
      { notice: { key: 'notInstalled' }, install: true, open: false, stop: false }],
    ['installed', { installed: true, active: false, supported: true, serial: SERIAL },
      { notice: { key: 'installed' }, install: false, open: true, stop: false }],
    ['installed and sharing', { installed: true, active: true, supported: true, serial: SERIAL },
      { notice: { key: 'active' }, install: false, open: true, stop: true }],
    ['sharing while the app is gone: install it again, or stop', { installed: false, active: true, supported: true },
      { notice: { key: 'notInstalled' }, install: true, open: false, stop: true }],
    ['not supported', { installed: true, active: true, supported: false }, { notice: { key: 'notWindows' }, ...none }],
    ['not supported, with the bridge\'s reason', { installed: false, supported: false, platform: 'Linux', reason: 'No X11 session.' },
      { notice: { text: 'No X11 session.' }, ...none, platform: 'Linux' }],
    ['a blank reason is no reason', { supported: false, reason: '  ' }, { notice: { key: 'notWindows' }, ...none }],
    ['a reason that is not text is no reason', { supported: false, reason: { text: 'x' } }, { notice: { key: 'notWindows' }, ...none }],
    ['a reason on a supported bridge is ignored', { installed: true, supported: true, reason: 'ignored' },
      { notice: { key: 'installed' }, install: false, open: true, stop: false }],
    ['only true counts as installed and active', { installed: 'yes', active: 1, supported: true },
      { notice: { key: 'notInstalled' }, install: true, open: false, stop: false }],
    ['an answer without "supported" is not a refusal', { installed: true },
      { notice: { key: 'installed' }, install: false, open: true, stop: false }],
    ['the platform is passed on', { installed: true, supported: true, platform: 'Windows' },
      { notice: { key: 'installed' }, install: false, open: true, stop: false, platform: 'Windows' }],
    ['another app under the viewer\'s name: reinstall, never open', { installed: true, verified: false, active: false, supported: true },
      { notice: { key: 'foreign' }, install: true, open: false, stop: false }],
    ['another app while sharing still runs: it can be stopped', { installed: true, verified: false, active: true },
      { notice: { key: 'foreign' }, install: true, open: false, stop: true }],
    ['only false counts as not verified', { installed: true, verified: 0 },
      { notice: { key: 'installed' }, install: false, open: true, stop: false }],
    ['a platform that is not text is none', { installed: true, platform: 7 },
      { notice: { key: 'installed' }, install: false, open: true, stop: false }],
  ];
  for (const [name, answer, want] of cases) assert.deepEqual(statusView(answer), { platform: '', ...want }, name);
});

test('the viewer app opens in Indonesian or English', () => {
  const cases = [['id', 'id'], ['en', 'en'], [undefined, 'en'], ['', 'en'], ['fr', 'en']];
  for (const [language, want] of cases) assert.equal(startLanguage(language), want, String(language));
});

test('the small print names Linux only for a Linux bridge', () => {
  const cases = [
    [SMALL_PRINT.id, 'Linux', onLinux(SMALL_PRINT.id)],
    [SMALL_PRINT.en, 'Linux', onLinux(SMALL_PRINT.en)],
    [SMALL_PRINT.id, 'Windows', SMALL_PRINT.id],
    [SMALL_PRINT.id, '', SMALL_PRINT.id],
    [SMALL_PRINT.id, 'linux', SMALL_PRINT.id],
    [onLinux(SMALL_PRINT.en), 'Linux', onLinux(SMALL_PRINT.en)],
    ['Windows and Windows', 'Linux', 'Linux and Linux'],
    ['WindowsXP', 'Linux', 'WindowsXP'],
  ];
  for (const [text, platform, want] of cases) assert.equal(platformSmallPrint(text, platform), want, `${platform}: ${text}`);
  assert.equal(kSmallPrint, SMALL_PRINT.id, 'the script writes the markup\'s source');
});

test('the stop request on leaving: kept alive, with the token, or none without one', () => {
  assert.deepEqual(leavingStopRequest(BASE, TOKEN), {
    url: BASE + '/api/desktop-mirror/stop',
    init: {
      method: 'POST', keepalive: true, mode: 'cors', targetAddressSpace: 'loopback',
      headers: { 'X-Session': TOKEN, 'Content-Type': 'application/json' }, body: '{}',
    },
  });
  for (const token of ['', undefined, null]) assert.equal(leavingStopRequest(BASE, token), null, String(token));
});

// -- the markup --

test('the dialog in document order, and the dock button between phone mirroring and the terminal', () => {
  const { w, $ } = pageDocument();
  const dialog = $('desktopMirrorDialog');
  assert.equal(dialog.tagName, 'DIALOG');
  assert.equal(dialog.getAttribute('aria-labelledby'), 'desktopMirrorTitle');
  const rows = [...dialog.children].map((el) => ({
    tag: el.tagName.toLowerCase(), id: el.id, className: el.className, hidden: el.hidden,
    text: el.textContent.replace(/\s+/g, ' ').trim(),
  }));
  assert.deepEqual(rows, [
    { tag: 'div', id: '', className: 'guide-heading', hidden: false, text: 'Mirror Desktop Screen' },
    { tag: 'p', id: 'desktopMirrorMessage', className: '', hidden: false, text: '' },
    {
      tag: 'p', id: 'desktopMirrorInstallHint', className: '', hidden: true,
      text: 'Pasang Calvorinth.apk di HP melalui Terminal ADB. Setelah selesai, klik kembali ikon Mirror Desktop Screen.',
    },
    { tag: 'code', id: 'desktopMirrorCommand', className: '', hidden: true, text: '/install-desktop' },
    { tag: 'p', id: '', className: 'micro', hidden: false, text: SMALL_PRINT.id },
    {
      tag: 'div', id: '', className: 'desktop-mirror-actions', hidden: false,
      text: 'Install melalui Terminal ADB Buka di HP Hentikan berbagi Periksa lagi',
    },
  ]);
  assert.equal($('desktopMirrorMessage').getAttribute('role'), 'status');
  assert.ok($('desktopMirrorCommand').hasAttribute('data-no-i18n'));

  const heading = dialog.querySelector('.guide-heading');
  assert.deepEqual([...heading.children].map((el) => el.id), ['desktopMirrorTitle', 'desktopMirrorClose']);
  assert.equal($('desktopMirrorTitle').tagName, 'H2');
  const close = $('desktopMirrorClose');
  assert.ok(close.classList.contains('close-button') && close.classList.contains('subtle'));
  assert.equal(close.getAttribute('aria-label'), 'Tutup');

  const actions = dialog.querySelector('.desktop-mirror-actions');
  assert.deepEqual([...actions.children].map((b) => [b.tagName, b.type, b.id, b.textContent, b.hidden]), [
    ['BUTTON', 'button', 'desktopMirrorInstall', 'Install melalui Terminal ADB', true],
    ['BUTTON', 'button', 'desktopMirrorOpen', 'Buka di HP', true],
    ['BUTTON', 'button', 'desktopMirrorStop', 'Hentikan berbagi', true],
    ['BUTTON', 'button', 'desktopMirrorCheck', 'Periksa lagi', false],
  ]);

  const dock = [...$('desktopDock').children].map((el) => el.id);
  assert.deepEqual(dock.slice(dock.indexOf('dockMirror'), dock.indexOf('dockMirror') + 3),
    ['dockMirror', 'dockDesktopMirror', 'dockTerminal']);
  assert.equal($('dockDesktopMirror').disabled, true);

  // The rules the dialog's look depends on, as written.
  const rules = new Map();
  for (const sheet of w.document.styleSheets) {
    for (const rule of sheet.cssRules) if (rule.style) rules.set(rule.selectorText, rule.style.cssText);
  }
  const cases = [
    ['#desktopMirrorDialog', 'width: min(540px, calc(100vw - 32px));'],
    ['#desktopMirrorDialog p', 'line-height: 1.6;'],
    ['#desktopMirrorCommand', 'display: block; background: #161822; padding: 12px; border: 1px solid var(--line); '
      + 'border-radius: 8px; margin: 12px 0; color: #e9edf6;'],
    ['.desktop-mirror-actions', 'display: flex; flex-wrap: wrap; gap: 8px; margin-top: 18px;'],
    ['#dockDesktopMirror', 'color: #fff;'],
    ['#dockDesktopMirror:disabled', 'cursor: default; opacity: .45; background: transparent;'],
  ];
  for (const [selector, want] of cases) assert.equal(rules.get(selector), want, selector);
});

// -- the dialog in the page --

const PARTS = [
  ['hint', 'desktopMirrorInstallHint'], ['command', 'desktopMirrorCommand'], ['install', 'desktopMirrorInstall'],
  ['open', 'desktopMirrorOpen'], ['stop', 'desktopMirrorStop'], ['check', 'desktopMirrorCheck'],
];
const ACTIONS = ['desktopMirrorInstall', 'desktopMirrorOpen', 'desktopMirrorStop', 'desktopMirrorCheck'];
let served = null;
let servedI18n = null;

// The page's document with desktop-mirror.js loaded against a scripted bridge, a stand-in
// terminal and a recorded fetch. With `pageLanguage` the real localisation layer runs too.
async function mirrorPage({
  language = 'en', connected = true, token = TOKEN, pageLanguage = null, remove = [], terminal = true,
} = {}) {
  served ??= await bundle('desktop-mirror.js');
  const { w, $ } = pageDocument();
  for (const id of remove) $(id).remove();
  browserDialogs(w);

  const errors = [];
  w.addEventListener('error', (e) => errors.push(e.error || e.message));
  const fetches = [];
  const behaviour = { fetch: 'resolve' };
  w.fetch = (url, init) => {
    fetches.push({ url, init: JSON.parse(JSON.stringify(init)) });
    if (behaviour.fetch === 'throw') throw new TypeError('Failed to fetch');
    if (behaviour.fetch === 'reject') return Promise.reject(new TypeError('Failed to fetch'));
    return Promise.resolve({ ok: true, status: 200 });
  };
  const terminalCommands = [];
  if (terminal) w.openCalvorinthTerminal = (command) => terminalCommands.push(command);

  const requests = [];
  const log = [];
  const listeners = [];
  const phone = { connected, serial: connected ? SERIAL : '', apps: [], lost: false };
  const app = {
    api(path, body, timeoutMs) {
      return new Promise((resolve, reject) => {
        const copy = body === undefined ? undefined : JSON.parse(JSON.stringify(body));
        requests.push({ path, body: copy, timeoutMs, resolve, reject, done: false });
      });
    },
    bridge: { base: BASE, token, hosted: false, ready: true },
    phone,
    page: {
      leaving: false,
      desktop: { toggleLauncher: (open) => log.push(['launcher', open]), closeDrawer: () => log.push(['drawer']) },
    },
    onConnectionChange: (listener) => listeners.push(listener),
  };
  const localisation = { language };
  w.Calvorinth = {
    'app.js': app,
    'desktop.js': { setIconButton: (button, icon, label) => { button.dataset.icon = icon; button.setAttribute('aria-label', label); } },
  };
  if (pageLanguage) {
    servedI18n ??= await bundle('i18n.js');
    w.localStorage.setItem('calvorinthLanguage', pageLanguage);
    w.eval(servedI18n);
    if (w.document.readyState === 'loading') await new Promise((r) => w.addEventListener('DOMContentLoaded', r));
  } else {
    w.Calvorinth['i18n.js'] = { localisation };
  }
  w.eval(served);

  const pending = (path) => requests.filter((r) => r.path === path && !r.done);
  const settleRequest = async (path, finish) => {
    const request = pending(path)[0];
    assert.ok(request, 'a pending ' + path + ' request');
    request.done = true;
    finish(request);
    await settle();
  };
  const dialog = $('desktopMirrorDialog');
  const rig = {
    w, $, dialog, requests, fetches, behaviour, log, phone, terminalCommands, errors,
    pending,
    exports: w.Calvorinth['desktop-mirror.js'],
    get layer() { return w.Calvorinth['i18n.js'].localisation; },
    async click(id) { $(id).click(); await settle(); },
    answer: (path, value) => settleRequest(path, (r) => r.resolve(value)),
    fail: (path, text) => settleRequest(path, (r) => r.reject(new Error(text))),
    // Opens the dialog and lets the bridge answer its check.
    async open(answer = { installed: true, active: false, supported: true, serial: SERIAL }) {
      await rig.click('dockDesktopMirror');
      await rig.answer('desktop-mirror/status', answer);
    },
    // Escape: the browser's cancel event, then the dialog closes.
    async escape() {
      if (dialog.dispatchEvent(new w.Event('cancel', { cancelable: true }))) dialog.close();
      await settle();
    },
    // The page is told about a connection change, as phone/connection.js does.
    async connection(connectedNow, serial = '') {
      phone.connected = connectedNow;
      phone.serial = connectedNow ? serial : '';
      for (const listener of listeners) listener();
      await settle();
    },
    // The phone changes without the page having been told yet.
    quietly(connectedNow, serial = '') {
      phone.connected = connectedNow;
      phone.serial = connectedNow ? serial : '';
    },
    notice: () => $('desktopMirrorMessage').textContent,
    shown: () => PARTS.filter(([, id]) => !$(id).hidden).map(([name]) => name),
    disabled: () => ACTIONS.map((id) => $(id).disabled),
    smallPrint: () => dialog.querySelector('.micro').textContent,
  };
  return rig;
}

const ALL_DISABLED = [true, true, true, true];
const ALL_ENABLED = [false, false, false, false];

test('set-up: the dock button carries its icon and follows the connection; without a phone a click does nothing', async () => {
  const cases = [
    ['connected', { connected: true }, null, false, true],
    ['not connected', { connected: false }, null, true, false],
    // the button is still enabled, but the phone is already gone
    ['phone gone before the page was told', { connected: true }, (rig) => rig.quietly(false), false, false],
  ];
  for (const [name, options, change, disabled, opens] of cases) {
    const rig = await mirrorPage(options);
    const button = rig.$('dockDesktopMirror');
    assert.equal(button.dataset.icon, 'desktopMirror', name);
    assert.equal(button.getAttribute('aria-label'), 'Mirror Desktop Screen', name);
    assert.equal(typeof rig.w.updateDesktopMirrorConnection, 'function', name);
    if (change) change(rig);
    assert.equal(button.disabled, disabled, name);
    await rig.click('dockDesktopMirror');
    assert.equal(rig.dialog.open, opens, name);
    assert.equal(rig.requests.length, opens ? 1 : 0, name);
    assert.deepEqual(rig.log, opens ? [['launcher', false], ['drawer']] : [], name);
  }
});

test('set-up does nothing at all without the dock button or the dialog', async () => {
  for (const missing of ['dockDesktopMirror', 'desktopMirrorDialog']) {
    const rig = await mirrorPage({ remove: [missing] });
    assert.equal(rig.w.updateDesktopMirrorConnection, undefined, missing);
    const button = rig.$('dockDesktopMirror');
    if (button) assert.equal(button.dataset.icon, undefined, missing);
    rig.w.dispatchEvent(new rig.w.Event('pagehide'));
    await settle();
    assert.deepEqual(rig.fetches, [], missing);
  }
});

test('a check: the bridge is asked, the buttons wait, and nothing is offered until it answers', async () => {
  const rig = await mirrorPage();
  const { $ } = rig;
  await rig.open({ installed: true, active: true, supported: true, serial: SERIAL });
  assert.deepEqual(rig.shown(), ['open', 'stop', 'check']);
  await rig.click('desktopMirrorCheck');
  assert.deepEqual(rig.pending('desktop-mirror/status').map((r) => [r.body, r.timeoutMs]), [[undefined, undefined]]);
  assert.equal(rig.notice(), notice('checking', 'en'));
  assert.deepEqual(rig.shown(), ['check'], 'what the last answer offered is hidden');
  assert.deepEqual(rig.disabled(), ALL_DISABLED);
  assert.equal(rig.exports.desktopMirror.serial, SERIAL);
  await rig.answer('desktop-mirror/status', { installed: true, active: false, supported: true, serial: SERIAL });
  assert.deepEqual(rig.disabled(), ALL_ENABLED);
  assert.equal($('desktopMirrorDialog').open, true);
});

test('a status answer decides the notice and what is offered, in the page language', async () => {
  const cases = [
    ['not installed', { installed: false, active: false, supported: true }, 'notInstalled', ['hint', 'command', 'install', 'check']],
    ['installed', { installed: true, active: false, supported: true }, 'installed', ['open', 'check']],
    ['sharing', { installed: true, active: true, supported: true }, 'active', ['open', 'stop', 'check']],
    ['not supported', { installed: true, active: true, supported: false }, 'notWindows', ['check']],
    ['not supported, with a reason', { installed: false, active: false, supported: false, platform: 'Linux', reason: 'No X11 display.' },
      { text: 'No X11 display.' }, ['check']],
    ['not supported, with an empty reason', { supported: false, reason: '' }, 'notWindows', ['check']],
  ];
  for (const language of ['en', 'id']) {
    for (const [name, answer, want, shown] of cases) {
      const rig = await mirrorPage({ language });
      await rig.open({ serial: SERIAL, ...answer });
      const text = typeof want === 'string' ? notice(want, language) : want.text;
      assert.equal(rig.notice(), text, `${language} ${name}`);
      assert.deepEqual(rig.shown(), shown, `${language} ${name}`);
      assert.deepEqual(rig.disabled(), ALL_ENABLED, `${language} ${name}`);
    }
  }
});

test('a failed check shows the bridge\'s text and gives the buttons back', async () => {
  const rig = await mirrorPage();
  await rig.click('dockDesktopMirror');
  await rig.fail('desktop-mirror/status', 'Phone disconnected or changed. Select the phone again.');
  assert.equal(rig.notice(), 'Phone disconnected or changed. Select the phone again.');
  assert.deepEqual(rig.shown(), ['check']);
  assert.deepEqual(rig.disabled(), ALL_ENABLED);
});

test('stale answers change nothing: closed dialog, newer check, another phone', async () => {
  const REFUSED = 'Phone disconnected or changed. Select the phone again.';
  const installed = { installed: true, active: true, supported: true, serial: SERIAL, platform: 'Linux' };
  const cases = [
    ['closed with its button', (rig) => rig.click('desktopMirrorClose'), { reopen: true }],
    ['closed with Escape', (rig) => rig.escape(), { reopen: true }],
    // the browser sends the close event in a later task; the answer may come first
    ['closed, answer before the close event', (rig) => { rig.dialog.close(); }, { reopen: true }],
    ['another phone, dialog closed by the connection change', (rig) => rig.connection(true, OTHER), { reopen: true }],
    ['no phone any more, dialog closed', (rig) => rig.connection(false), { reopen: false }],
    ['another phone before the page was told', async (rig) => rig.quietly(true, OTHER), { open: true }],
    // the check-again button waits with the others; the terminal's event can still start one
    ['newer check', async (rig) => { rig.w.dispatchEvent(new rig.w.Event('calvorinth-apk-installed')); await settle(); },
      { newer: true }],
  ];
  for (const outcome of ['answer', 'error']) {
    for (const [name, meanwhile, how] of cases) {
      const label = `${name} (${outcome})`;
      const rig = await mirrorPage();
      await rig.click('dockDesktopMirror');
      const first = rig.pending('desktop-mirror/status')[0];
      await meanwhile(rig);
      first.done = true;
      if (outcome === 'answer') first.resolve(installed);
      else first.reject(new Error(REFUSED));
      await settle();
      // An error of the latest check is still shown: it names what went wrong.
      const shownText = how.open && outcome === 'error' ? REFUSED : notice('checking', 'en');
      assert.equal(rig.notice(), shownText, label);
      assert.deepEqual(rig.shown(), ['check'], label);
      assert.equal(rig.smallPrint(), SMALL_PRINT.id, label + ': small print unchanged');
      if (how.newer) {
        assert.deepEqual(rig.disabled(), ALL_DISABLED, label + ': the newer check still runs');
        await rig.answer('desktop-mirror/status', { installed: false, active: false, supported: true });
        assert.equal(rig.notice(), notice('notInstalled', 'en'), label);
        assert.deepEqual(rig.disabled(), ALL_ENABLED, label);
      } else if (how.open) {
        // the dialog still belongs to the latest check: checking again stays possible
        assert.equal(rig.dialog.open, true, label);
        assert.deepEqual(rig.disabled(), ALL_ENABLED, label);
      } else {
        assert.equal(rig.dialog.open, false, label);
        assert.deepEqual(rig.disabled(), ALL_DISABLED, label + ': not even the buttons change');
        if (!how.reopen) continue;
        await rig.open({ installed: false, active: false, supported: true });
        assert.equal(rig.notice(), notice('notInstalled', 'en'), label + ': a new opening checks again');
        assert.deepEqual(rig.disabled(), ALL_ENABLED, label + ': and gives the buttons back');
      }
    }
  }
});

test('opening on the phone: the start request in the page language, then the started notice and the stop button', async () => {
  // null: no language set
  const cases = [['id', 'id'], ['en', 'en'], [null, 'en']];
  for (const [language, sent] of cases) {
    const rig = await mirrorPage({ language });
    await rig.open();
    await rig.click('desktopMirrorOpen');
    assert.deepEqual(rig.pending('desktop-mirror/start').map((r) => [r.body, r.timeoutMs]),
      [[{ serial: SERIAL, language: sent }, 45000]], String(language));
    assert.equal(rig.notice(), notice('opening', language), String(language));
    assert.deepEqual(rig.disabled(), ALL_DISABLED, String(language));
    await rig.answer('desktop-mirror/start', { active: true, serial: SERIAL });
    assert.equal(rig.notice(), notice('started', language), String(language));
    assert.deepEqual(rig.shown(), ['open', 'stop', 'check'], String(language));
    assert.deepEqual(rig.disabled(), ALL_ENABLED, String(language));
  }
});

test('a failed start shows the bridge\'s text; the buttons come back and nothing claims sharing', async () => {
  const rig = await mirrorPage();
  await rig.open();
  await rig.click('desktopMirrorOpen');
  await rig.fail('desktop-mirror/start', 'Android could not open Calvorinth. Unlock the phone and try again.');
  assert.equal(rig.notice(), 'Android could not open Calvorinth. Unlock the phone and try again.');
  assert.deepEqual(rig.shown(), ['open', 'check']);
  assert.deepEqual(rig.disabled(), ALL_ENABLED);
});

test('a start that succeeds after the dialog closed or the phone changed announces nothing', async () => {
  const cases = [
    ['dialog closed', (rig) => rig.click('desktopMirrorClose')],
    ['another phone before the page was told', async (rig) => rig.quietly(true, OTHER)],
    ['no phone before the page was told', async (rig) => rig.quietly(false)],
  ];
  for (const [name, meanwhile] of cases) {
    const rig = await mirrorPage();
    await rig.open();
    await rig.click('desktopMirrorOpen');
    await meanwhile(rig);
    await rig.answer('desktop-mirror/start', { active: true, serial: SERIAL });
    assert.equal(rig.notice(), notice('opening', 'en'), name);
    assert.deepEqual(rig.shown(), ['open', 'check'], name);
    assert.deepEqual(rig.disabled(), ALL_ENABLED, name + ': the buttons come back in every case');
  }
});

test('opening is ignored unless the checked phone is the connected one', async () => {
  const cases = [
    ['another phone', (rig) => rig.quietly(true, OTHER)],
    ['no phone', (rig) => rig.quietly(false)],
  ];
  for (const [name, change] of cases) {
    const rig = await mirrorPage();
    await rig.open();
    change(rig);
    await rig.click('desktopMirrorOpen');
    assert.deepEqual(rig.pending('desktop-mirror/start'), [], name);
    assert.equal(rig.notice(), notice('installed', 'en'), name);
    assert.deepEqual(rig.disabled(), ALL_ENABLED, name);
  }
});

test('stopping: the stop request, then a new check that gives the buttons back', async () => {
  const rig = await mirrorPage({ language: 'id' });
  await rig.open({ installed: true, active: true, supported: true, serial: SERIAL });
  const epoch = rig.exports.desktopMirror.epoch;
  await rig.click('desktopMirrorStop');
  assert.deepEqual(rig.pending('desktop-mirror/stop').map((r) => [r.body, r.timeoutMs]), [[{}, undefined]]);
  assert.deepEqual(rig.disabled(), ALL_DISABLED);
  assert.deepEqual(rig.pending('desktop-mirror/status'), [], 'no check before the stop is through');
  await rig.answer('desktop-mirror/stop', { active: false });
  assert.equal(rig.pending('desktop-mirror/status').length, 1);
  assert.equal(rig.exports.desktopMirror.epoch, epoch + 1);
  assert.equal(rig.notice(), notice('checking', 'id'));
  assert.deepEqual(rig.disabled(), ALL_DISABLED, 'the check holds the buttons');
  await rig.answer('desktop-mirror/status', { installed: true, active: false, supported: true, serial: SERIAL });
  assert.equal(rig.notice(), notice('installed', 'id'));
  assert.deepEqual(rig.shown(), ['open', 'check']);
  assert.deepEqual(rig.disabled(), ALL_ENABLED);
});

test('a failed stop shows its text, gives the buttons back and checks nothing', async () => {
  const rig = await mirrorPage();
  await rig.open({ installed: true, active: true, supported: true, serial: SERIAL });
  await rig.click('desktopMirrorStop');
  await rig.fail('desktop-mirror/stop', 'HTTP 502');
  assert.equal(rig.notice(), 'HTTP 502');
  assert.deepEqual(rig.pending('desktop-mirror/status'), []);
  assert.deepEqual(rig.disabled(), ALL_ENABLED);
});

test('a stop that ends after the dialog closed checks only at the next opening', async () => {
  const rig = await mirrorPage();
  await rig.open({ installed: true, active: true, supported: true, serial: SERIAL });
  await rig.click('desktopMirrorStop');
  await rig.click('desktopMirrorClose');
  await rig.answer('desktop-mirror/stop', { active: false });
  assert.deepEqual(rig.pending('desktop-mirror/status'), []);
  await rig.open({ installed: true, active: false, supported: true, serial: SERIAL });
  assert.equal(rig.notice(), notice('installed', 'en'));
  assert.deepEqual(rig.disabled(), ALL_ENABLED);
});

test('checking again asks the bridge again for the phone connected now', async () => {
  const rig = await mirrorPage();
  await rig.open({ installed: false, active: false, supported: true, serial: SERIAL });
  await rig.click('desktopMirrorCheck');
  assert.equal(rig.requests.filter((r) => r.path === 'desktop-mirror/status').length, 2);
  await rig.answer('desktop-mirror/status', { installed: true, active: false, supported: true, serial: SERIAL });
  assert.equal(rig.notice(), notice('installed', 'en'));
  assert.deepEqual(rig.shown(), ['open', 'check']);
});

test('installing: the dialog closes and the terminal opens with /install-desktop waiting', async () => {
  const rig = await mirrorPage();
  await rig.open({ installed: false, active: false, supported: true, serial: SERIAL });
  const epoch = rig.exports.desktopMirror.epoch;
  await rig.click('desktopMirrorInstall');
  assert.equal(rig.dialog.open, false);
  assert.deepEqual(rig.terminalCommands, ['/install-desktop']);
  assert.ok(rig.exports.desktopMirror.epoch > epoch, 'closing moves the epoch on');

  // a page without the terminal: the dialog still closes, nothing breaks
  const bare = await mirrorPage({ terminal: false });
  await bare.open({ installed: false, active: false, supported: true, serial: SERIAL });
  await bare.click('desktopMirrorInstall');
  assert.equal(bare.dialog.open, false);
  assert.deepEqual(bare.errors, []);
});

test('the terminal\'s "installed" event checks again only while the dialog is open', async () => {
  const cases = [['open', true, 1], ['closed', false, 0], ['never opened', null, 0]];
  for (const [name, open, checks] of cases) {
    const rig = await mirrorPage();
    if (open !== null) {
      await rig.open({ installed: false, active: false, supported: true, serial: SERIAL });
      if (!open) await rig.click('desktopMirrorClose');
    }
    const before = rig.requests.length;
    rig.w.dispatchEvent(new rig.w.Event('calvorinth-apk-installed'));
    await settle();
    assert.equal(rig.pending('desktop-mirror/status').length, checks, name);
    assert.equal(rig.requests.length - before, checks, name);
    if (checks) {
      await rig.answer('desktop-mirror/status', { installed: true, active: false, supported: true, serial: SERIAL });
      assert.equal(rig.notice(), notice('installed', 'en'), name);
    }
  }
});

test('connection changes: another phone or none closes the dialog; the dock button follows', async () => {
  const cases = [
    ['another phone', true, OTHER, false],
    ['no phone', false, '', false],
    ['the same phone', true, SERIAL, true],
  ];
  for (const [name, connected, serial, stays] of cases) {
    const rig = await mirrorPage();
    await rig.open();
    const epoch = rig.exports.desktopMirror.epoch;
    await rig.connection(connected, serial);
    assert.equal(rig.dialog.open, stays, name);
    assert.equal(rig.$('dockDesktopMirror').disabled, !connected, name);
    assert.equal(rig.exports.desktopMirror.epoch, stays ? epoch : epoch + 1, name);
  }
  // the window hook does the same
  const rig = await mirrorPage({ connected: false });
  rig.phone.connected = true;
  rig.phone.serial = SERIAL;
  rig.w.updateDesktopMirrorConnection();
  assert.equal(rig.$('dockDesktopMirror').disabled, false);
});

test('leaving the page stops sharing once a check has run and a token is held', async () => {
  const stop = {
    url: BASE + '/api/desktop-mirror/stop',
    init: {
      method: 'POST', keepalive: true, mode: 'cors', targetAddressSpace: 'loopback',
      headers: { 'X-Session': TOKEN, 'Content-Type': 'application/json' }, body: '{}',
    },
  };
  const cases = [
    ['never opened', {}, async () => {}, []],
    ['opened without a phone', { connected: false }, (rig) => rig.click('dockDesktopMirror'), []],
    ['checked, dialog open', {}, (rig) => rig.open(), [stop]],
    ['checked, dialog closed again', {}, async (rig) => { await rig.open(); await rig.click('desktopMirrorClose'); }, [stop]],
    ['checked, answer still on its way', {}, (rig) => rig.click('dockDesktopMirror'), [stop]],
    ['checked, phone gone since', {}, async (rig) => { await rig.open(); await rig.connection(false); }, [stop]],
    ['checked, but no token', { token: '' }, (rig) => rig.open(), []],
  ];
  for (const [name, options, before, want] of cases) {
    const rig = await mirrorPage(options);
    await before(rig);
    rig.w.dispatchEvent(new rig.w.Event('pagehide'));
    await settle();
    assert.deepEqual(rig.fetches, want, name);
    assert.ok(rig.requests.every((r) => r.path === 'desktop-mirror/status'), name + ': nothing else through the bridge client');
  }
});

test('a stop request on leaving that fails is ignored', async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  try {
    for (const failure of ['reject', 'throw']) {
      const rig = await mirrorPage();
      await rig.open();
      rig.behaviour.fetch = failure;
      const others = [];
      rig.w.addEventListener('pagehide', () => others.push('later listener'));
      rig.w.dispatchEvent(new rig.w.Event('pagehide'));
      await settle();
      assert.equal(rig.fetches.length, 1, failure);
      assert.deepEqual(rig.errors, [], failure);
      assert.deepEqual(others, ['later listener'], failure);
    }
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(unhandled, []);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
});

test('the small print names the bridge\'s platform once a check is answered', async () => {
  const cases = [
    ['Linux', { platform: 'Linux' }, onLinux(SMALL_PRINT.id)],
    ['Linux without support', { platform: 'Linux', supported: false, reason: 'No X11 session.' }, onLinux(SMALL_PRINT.id)],
    ['Windows', { platform: 'Windows' }, SMALL_PRINT.id],
    ['no platform', {}, SMALL_PRINT.id],
  ];
  for (const [name, extra, want] of cases) {
    const rig = await mirrorPage();
    await rig.click('dockDesktopMirror');
    assert.equal(rig.smallPrint(), SMALL_PRINT.id, name + ': before the answer');
    await rig.answer('desktop-mirror/status', { installed: true, active: false, supported: true, serial: SERIAL, ...extra });
    assert.equal(rig.smallPrint(), want, name);
    // a second check keeps it
    await rig.click('desktopMirrorCheck');
    await rig.answer('desktop-mirror/status', { installed: true, active: false, supported: true, serial: SERIAL, ...extra });
    assert.equal(rig.smallPrint(), want, name + ': checked again');
  }
});

test('with the page in English or Indonesian: static texts translated, notices and the command left alone', async () => {
  const buttons = ['desktopMirrorInstall', 'desktopMirrorOpen', 'desktopMirrorStop', 'desktopMirrorCheck'];
  const cases = [
    ['en', {
      hint: 'Install Calvorinth.apk on the phone through the ADB Terminal. When it is done, click the Mirror Desktop Screen icon again.',
      small: SMALL_PRINT.en,
      buttons: ['Install Through ADB Terminal', 'Open on Phone', 'Stop Sharing', 'Check Again'],
      close: 'Close',
    }],
    ['id', {
      hint: 'Pasang Calvorinth.apk di HP melalui Terminal ADB. Setelah selesai, klik kembali ikon Mirror Desktop Screen.',
      small: SMALL_PRINT.id,
      buttons: ['Install melalui Terminal ADB', 'Buka di HP', 'Hentikan Berbagi', 'Periksa Lagi'],
      close: 'Tutup',
    }],
  ];
  for (const [language, want] of cases) {
    const rig = await mirrorPage({ pageLanguage: language });
    const { $ } = rig;
    assert.equal(rig.layer.language, language);
    assert.equal($('desktopMirrorInstallHint').textContent, want.hint, language);
    assert.equal(rig.smallPrint(), want.small, language);
    assert.deepEqual(buttons.map((id) => $(id).textContent), want.buttons, language);
    assert.equal($('desktopMirrorClose').getAttribute('aria-label'), want.close, language);
    assert.equal($('desktopMirrorTitle').textContent, 'Mirror Desktop Screen', language);
    assert.equal($('desktopMirrorCommand').textContent, '/install-desktop', language);

    await rig.open({ installed: false, active: false, supported: true, serial: SERIAL, platform: 'Linux' });
    await settle();
    assert.equal(rig.notice(), notice('notInstalled', language), language + ': the notice as written');
    assert.equal(rig.smallPrint(), onLinux(want.small), language + ': the small print on Linux');
    assert.equal($('desktopMirrorCommand').textContent, '/install-desktop', language);
  }

  // The Linux small print follows later switches either way, whichever language it was
  // written in, and a second check writes it again without changing it.
  for (const [first, then] of [['id', 'en'], ['en', 'id']]) {
    const rig = await mirrorPage({ pageLanguage: first });
    await rig.open({ installed: true, active: false, supported: true, serial: SERIAL, platform: 'Linux' });
    await settle();
    for (const language of [then, first, then]) {
      rig.layer.setLanguage(language);
      await settle();
      assert.equal(rig.smallPrint(), onLinux(SMALL_PRINT[language]), `${first} → ${language}`);
    }
    await rig.open({ installed: true, active: false, supported: true, serial: SERIAL, platform: 'Linux' });
    await settle();
    assert.equal(rig.smallPrint(), onLinux(SMALL_PRINT[then]), `${first}, checked again in ${then}`);
  }
});
