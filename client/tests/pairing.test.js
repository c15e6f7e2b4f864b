// Wireless pairing: the input and answer checks, and the two dialogs of the served wifi.js
// driven in a document with a scripted bridge and a hand-driven clock.
import test from 'node:test';
import assert from 'node:assert/strict';
import { PairingLogic, generationCounter } from '../src/phone/pairing-logic.js';
import { bundle } from '../build.mjs';
import { settle, pageDocument, handClock, browserDialogs } from './helpers/page.js';

const SVG = 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=';
const ID_A = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
const ID_B = 'BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB';
const ID_C = 'CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC';

test('the typed code and pairing address are checked and trimmed', () => {
  const code = PairingLogic.kCodeText;
  const address = PairingLogic.kAddressText;
  const cases = [
    ['123456', '192.168.1.10:37001', { code: '123456', endpoint: '192.168.1.10:37001' }],
    ['  654321\t', ' 10.0.0.2:41 ', { code: '654321', endpoint: '10.0.0.2:41' }],
    ['000000', '1.2.3.4:65535', { code: '000000', endpoint: '1.2.3.4:65535' }],
    ['12345', '192.168.1.10:37001', { error: code }],
    ['1234567', '192.168.1.10:37001', { error: code }],
    ['12345a', '192.168.1.10:37001', { error: code }],
    ['12 456', '192.168.1.10:37001', { error: code }],
    ['١٢٣٤٥٦', '192.168.1.10:37001', { error: code }],
    ['', '192.168.1.10:37001', { error: code }],
    [undefined, '192.168.1.10:37001', { error: code }],
    // the code is reported first when both are wrong
    ['12345', 'phone', { error: code }],
    ['123456', '192.168.1.10:7', { error: address }],
    ['123456', '192.168.1.10:370011', { error: address }],
    ['123456', '192.168.1:37001', { error: address }],
    ['123456', '192.168.1.1000:37001', { error: address }],
    ['123456', '192.168.1.10', { error: address }],
    ['123456', '192.168.1.10:', { error: address }],
    ['123456', 'phone.local:37001', { error: address }],
    ['123456', '[fe80::1]:37001', { error: address }],
    ['123456', '192.168.1.10:37001 extra', { error: address }],
    ['123456', null, { error: address }],
  ];
  for (const [c, a, want] of cases) assert.deepEqual(PairingLogic.pairInput(c, a), want, `${c} / ${a}`);
});

test('a start answer needs a string id and a base-64 SVG data URL', () => {
  const cases = [
    [{ id: ID_A, qr: SVG, expiresIn: 120 }, { id: ID_A, qr: SVG }],
    [{ id: ID_A, qr: 'data:image/svg+xml;base64,QUJD' }, { id: ID_A, qr: 'data:image/svg+xml;base64,QUJD' }],
    [{ id: ID_A, qr: 'data:image/svg+xml;base64,QUI=' }, { id: ID_A, qr: 'data:image/svg+xml;base64,QUI=' }],
    [{ id: ID_A, qr: 'data:image/svg+xml;base64,QUJD===' }, null],
    [{ id: ID_A, qr: 'data:image/svg+xml;base64,' }, null],
    [{ id: ID_A, qr: 'data:image/png;base64,QUJD' }, null],
    [{ id: ID_A, qr: 'data:image/svg+xml,<svg onload="x()"/>' }, null],
    [{ id: ID_A, qr: 'data:image/svg+xml;base64,QU JD' }, null],
    [{ id: ID_A, qr: 'data:image/svg+xml;base64,QUJD\n' }, null],
    [{ id: ID_A, qr: 'javascript:alert(1)' }, null],
    [{ id: ID_A, qr: ' ' + SVG }, null],
    [{ id: ID_A }, null],
    [{ id: 42, qr: SVG }, null],
    [{ id: '', qr: SVG }, null],
    [{ qr: SVG }, null],
    [null, null],
    [[ID_A, SVG], null],
  ];
  for (const [answer, want] of cases) assert.deepEqual(PairingLogic.startAnswer(answer), want, JSON.stringify(answer));
  // The id alone, to cancel a start that was abandoned, whatever its image.
  assert.equal(PairingLogic.startId({ id: ID_A, qr: 'broken' }), ID_A);
  assert.equal(PairingLogic.startId({ id: 7 }), null);
  assert.equal(PairingLogic.startId(null), null);
});

test('a status answer is paired, ended or still waiting', () => {
  const ended = PairingLogic.kEndedText;
  const cases = [
    [{ state: 'paired', host: '192.168.1.65', endpoint: '192.168.1.65:45173' }, { kind: 'paired', host: '192.168.1.65', endpoint: '192.168.1.65:45173' }],
    [{ state: 'paired', host: '192.168.1.65', endpoint: null }, { kind: 'paired', host: '192.168.1.65', endpoint: null }],
    [{ state: 'paired' }, { kind: 'paired', host: null, endpoint: null }],
    [{ state: 'paired', host: 5, endpoint: '' }, { kind: 'paired', host: null, endpoint: null }],
    [{ state: 'failed', message: 'Layanan QR ambigu. Buat QR baru dan coba lagi.' }, { kind: 'ended', text: 'Layanan QR ambigu. Buat QR baru dan coba lagi.' }],
    [{ state: 'failed' }, { kind: 'ended', text: ended }],
    [{ state: 'expired' }, { kind: 'ended', text: ended }],
    [{ state: 'expired', message: '' }, { kind: 'ended', text: ended }],
    [{ state: 'expired', message: ['x'] }, { kind: 'ended', text: ended }],
    [{ state: 'waiting' }, { kind: 'waiting' }],
    [{ state: 'Paired' }, { kind: 'waiting' }],
    [{ state: 'cancelled' }, { kind: 'waiting' }],
    [{}, { kind: 'waiting' }],
    [null, { kind: 'waiting' }],
  ];
  for (const [answer, want] of cases) assert.deepEqual(PairingLogic.statusOutcome(answer), want, JSON.stringify(answer));
});

test('the QR deadline and the generation counter', () => {
  for (const [now, deadline, want] of [[999, 1000, false], [1000, 1000, true], [1001, 1000, true]]) {
    assert.equal(PairingLogic.expired(now, deadline), want, `${now} vs ${deadline}`);
  }
  const generation = generationCounter();
  const first = generation.next();
  assert.equal(generation.current(first), true);
  assert.equal(generation.value, first);
  const second = generation.next();
  assert.notEqual(second, first);
  assert.equal(generation.current(first), false, 'an older token is stale');
  assert.equal(generation.current(second), true);
  const other = generationCounter();
  other.next();
  other.next();
  other.next();
  assert.equal(generation.current(second), true, 'counters are independent');
});

// -- the dialogs --

let served = null;

// The page's document with wifi.js loaded against a scripted bridge. Requests wait until the
// test answers them; timers run only when the test moves the clock.
async function pairingPage() {
  served ??= await bundle('wifi.js');
  const { w, $ } = pageDocument();

  const { clock, advance } = handClock(w, 5_000_000);
  w.Date.now = () => clock.now;

  browserDialogs(w);
  const escape = (dialog) => {
    if (dialog.dispatchEvent(new w.Event('cancel', { cancelable: true }))) dialog.close();
  };

  const requests = [];
  const log = [];
  const messages = [];
  const phone = { connected: true, serial: '192.168.1.20:5555', apps: [{ label: 'Maps', package: 'org.example.maps' }], lost: false };
  const discovery = { running: false, timer: null, hostFilter: null, tried: new Set(['192.168.1.65:40001']) };
  const behaviour = { discover: async () => {} };
  const app = {
    api(path, body) {
      return new Promise((resolve, reject) => {
        requests.push({ path, body: JSON.parse(JSON.stringify(body)), resolve, reject, done: false });
      });
    },
    async operation(button, action) {
      if (button && button.disabled) return;
      if (button) button.disabled = true;
      try {
        await action();
      } catch (error) {
        messages.push(error.message);
      } finally {
        if (button) button.disabled = false;
      }
    },
    message: (text) => messages.push(text),
    page: { leaving: false, desktop: { renderLauncher: () => log.push(['renderLauncher', phone.apps.length]) } },
    phone,
    discovery,
    acceptConnection(answer) {
      if (!answer || typeof answer.serial !== 'string') throw new Error('Jawaban penghubung tidak lengkap.');
      phone.connected = true;
      phone.serial = answer.serial;
      log.push(['accept', answer.serial]);
    },
    discoverDevices(manual) {
      log.push(['discover', manual, discovery.hostFilter, discovery.tried.size]);
      return behaviour.discover();
    },
    scheduleDiscovery: () => log.push(['scheduleDiscovery']),
    setDisconnected() {
      phone.connected = false;
      phone.serial = '';
      log.push(['disconnected']);
    },
  };
  w.Calvorinth = { 'app.js': app };
  w.eval(served);

  const pending = (path) => requests.filter((r) => r.path === path && !r.done);
  const rig = {
    w, $, clock, advance, settle, escape, requests, log, messages, phone, discovery, behaviour,
    sent: (path) => requests.filter((r) => r.path === path).map((r) => r.body),
    pending,
    async answer(path, value) {
      const request = pending(path)[0];
      assert.ok(request, 'a pending ' + path + ' request');
      request.done = true;
      request.resolve(value);
      await settle();
    },
    async fail(path, text) {
      const request = pending(path)[0];
      assert.ok(request, 'a pending ' + path + ' request');
      request.done = true;
      request.reject(new Error(text));
      await settle();
    },
    async click(id) {
      $(id).click();
      await settle();
    },
    async enter(id) {
      $(id).dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await settle();
    },
    focused: () => w.document.activeElement && w.document.activeElement.id,
    visible: (id) => !$(id).hidden,
  };
  return rig;
}

test('IP dialog: opening shows the pairing stage with empty fields', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  $('pairCode').value = '111111';
  $('pairEndpoint').value = '192.168.1.10:37001';
  $('ipStatus').textContent = 'old';
  await rig.click('openIP');
  assert.equal($('ipDialog').open, true);
  assert.equal($('pairCode').value, '');
  assert.equal($('pairEndpoint').value, '');
  assert.equal($('ipStatus').textContent, '');
  assert.equal($('ipStepLabel').textContent, '1. Sandingkan → 2. Hubungkan');
  assert.equal(rig.visible('ipPairStep'), true);
  assert.equal(rig.visible('ipConnectStep'), false);
  assert.equal(rig.focused(), 'pairCode');
  for (const [attr, want] of [['type', 'password'], ['inputmode', 'numeric'], ['maxlength', '6'], ['pattern', '[0-9]{6}'], ['autocomplete', 'off']]) {
    assert.equal($('pairCode').getAttribute(attr), want, attr);
  }

  // skip and back: each a new stage with the code and status emptied
  $('pairCode').value = '123';
  $('ipStatus').textContent = 'x';
  await rig.click('skipIPPair');
  assert.equal($('ipStepLabel').textContent, '2. Hubungkan');
  assert.deepEqual([rig.visible('ipPairStep'), rig.visible('ipConnectStep'), rig.visible('ipPairedNotice')], [false, true, false]);
  assert.deepEqual([$('pairCode').value, $('ipStatus').textContent, rig.focused()], ['', '', 'endpoint']);
  $('ipStatus').textContent = 'x';
  await rig.click('backIPPair');
  assert.equal($('ipStepLabel').textContent, '1. Sandingkan → 2. Hubungkan');
  assert.deepEqual([rig.visible('ipPairStep'), rig.visible('ipConnectStep')], [true, false]);
  assert.deepEqual([$('ipStatus').textContent, rig.focused()], ['', 'pairCode']);
  assert.equal(rig.requests.length, 0);
});

test('IP dialog: a wrong code or pairing address is refused without a request', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('openIP');
  const cases = [
    ['12345', '192.168.1.10:37001', 'Kode penyandingan harus 6 digit.'],
    ['12345a', '192.168.1.10:37001', 'Kode penyandingan harus 6 digit.'],
    ['123456', '192.168.1.10:3', 'Masukkan IP:Port penyandingan yang valid.'],
    ['123456', '', 'Masukkan IP:Port penyandingan yang valid.'],
  ];
  for (const [code, address, want] of cases) {
    $('pairCode').value = code;
    $('pairEndpoint').value = address;
    await rig.click('pairIP');
    assert.equal($('ipStatus').textContent, want, `${code} / ${address}`);
  }
  assert.equal(rig.requests.length, 0);
  assert.equal($('pairIP').disabled, false);
});

test('IP dialog: pairing empties the code before the request, then moves to the connection stage', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('openIP');
  $('endpoint').value = '192.168.1.20:5555';
  $('pairCode').value = ' 482913 ';
  $('pairEndpoint').value = ' 192.168.1.65:37001 ';
  await rig.enter('pairCode');
  assert.deepEqual(rig.sent('pair'), [{ endpoint: '192.168.1.65:37001', code: '482913' }]);
  assert.equal($('pairCode').value, '', 'the code is gone while the request runs');
  assert.equal($('ipStatus').textContent, 'Menyandingkan…');
  assert.equal($('pairIP').disabled, true);
  await rig.answer('pair', { paired: true });
  assert.equal($('ipStatus').textContent, 'Tersanding.');
  assert.equal($('ipStepLabel').textContent, '2. Hubungkan');
  assert.deepEqual([rig.visible('ipPairStep'), rig.visible('ipConnectStep'), rig.visible('ipPairedNotice')], [false, true, true]);
  assert.deepEqual([$('pairEndpoint').value, $('endpoint').value, rig.focused()], ['', '', 'endpoint']);
  assert.equal($('pairIP').disabled, false);
  assert.ok(!rig.messages.some((m) => m.includes('482913')), 'the code never reaches the status line');
});

test('IP dialog: a failed pairing shows the bridge text; answers of abandoned attempts change nothing', async () => {
  const bridgeText = 'Penyandingan gagal. Periksa kode dan IP:Port penyandingan.';
  const abandon = {
    'closing the dialog': async (rig) => { await rig.click('closeIP'); },
    'skipping to the connection stage': async (rig) => { await rig.click('skipIPPair'); },
    'pressing Escape': async (rig) => { rig.escape(rig.$('ipDialog')); await rig.settle(); },
  };
  for (const outcome of ['success', 'failure']) {
    for (const [how, act] of Object.entries(abandon)) {
      const rig = await pairingPage();
      const { $ } = rig;
      await rig.click('openIP');
      $('pairCode').value = '482913';
      $('pairEndpoint').value = '192.168.1.65:37001';
      await rig.click('pairIP');
      const before = { stage: $('ipStepLabel').textContent, notice: rig.visible('ipPairedNotice') };
      await act(rig);
      $('ipStatus').textContent = 'unchanged';
      if (outcome === 'success') await rig.answer('pair', { paired: true });
      else await rig.fail('pair', bridgeText);
      const label = `${outcome} after ${how}`;
      assert.equal($('ipStatus').textContent, 'unchanged', label);
      assert.equal(rig.visible('ipPairedNotice'), false, label);
      if (how !== 'skipping to the connection stage') assert.equal($('ipStepLabel').textContent, before.stage, label);
      assert.equal($('pairCode').value, '', label);
    }
  }

  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('openIP');
  $('pairCode').value = '482913';
  $('pairEndpoint').value = '192.168.1.65:37001';
  await rig.click('pairIP');
  await rig.fail('pair', bridgeText);
  assert.equal($('ipStatus').textContent, bridgeText);
  assert.equal($('pairCode').value, '', 'the code is empty after a failed attempt');
  assert.equal($('pairEndpoint').value, '192.168.1.65:37001', 'the address stays for another try');
  assert.equal(rig.visible('ipPairStep'), true);
});

test('IP dialog: closing empties both pairing fields and returns the focus to openIP', async () => {
  for (const how of ['button', 'Escape']) {
    const rig = await pairingPage();
    const { $ } = rig;
    await rig.click('openIP');
    $('pairCode').value = '482913';
    $('pairEndpoint').value = '192.168.1.65:37001';
    if (how === 'button') $('closeIP').click();
    else rig.escape($('ipDialog'));
    assert.deepEqual([$('pairCode').value, $('pairEndpoint').value], ['', ''], how + ': emptied at once');
    await rig.settle();
    assert.equal($('ipDialog').open, false, how);
    assert.equal(rig.focused(), 'openIP', how);
  }
});

test('Escape in either dialog does not reach the page (the drawer under it stays open)', async () => {
  const rig = await pairingPage();
  const seen = [];
  rig.w.document.addEventListener('keydown', (e) => seen.push(e.key));
  for (const field of ['pairCode', 'endpoint', 'qrNew']) {
    rig.$(field).dispatchEvent(new rig.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  }
  rig.$('pairCode').dispatchEvent(new rig.w.KeyboardEvent('keydown', { key: 'a', bubbles: true }));
  assert.deepEqual(seen, ['a']);
});

test('IP dialog: connecting accepts the connection and closes 700 ms later', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('openIP');
  await rig.click('skipIPPair');
  $('endpoint').value = ' 192.168.1.65:45173 ';
  await rig.enter('endpoint');
  assert.deepEqual(rig.sent('connect'), [{ endpoint: '192.168.1.65:45173' }]);
  assert.equal($('ipStatus').textContent, 'Menghubungkan…');
  await rig.answer('connect', { serial: '192.168.1.65:45173' });
  assert.deepEqual(rig.log, [['accept', '192.168.1.65:45173']]);
  assert.equal($('ipStatus').textContent, 'Terhubung.');
  await rig.advance(699);
  assert.equal($('ipDialog').open, true);
  await rig.advance(1);
  await rig.settle();
  assert.equal($('ipDialog').open, false);
  assert.equal(rig.focused(), 'openIP');
});

test('IP dialog: a connection answer after a stage change is dropped; the close timer spares a changed or reopened dialog', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('openIP');
  await rig.click('skipIPPair');
  $('endpoint').value = '192.168.1.65:45173';
  await rig.click('connect');
  await rig.click('backIPPair');
  await rig.answer('connect', { serial: '192.168.1.65:45173' });
  assert.deepEqual(rig.log, [], 'not accepted');
  assert.equal($('ipStatus').textContent, '');

  // connected, then closed and reopened before the 700 ms have passed
  await rig.click('skipIPPair');
  $('endpoint').value = '192.168.1.65:45173';
  await rig.click('connect');
  await rig.answer('connect', { serial: '192.168.1.65:45173' });
  $('closeIP').click();
  await rig.settle();
  await rig.click('openIP');
  await rig.advance(5000);
  assert.equal($('ipDialog').open, true);

  // connected, then back to pairing within the 700 ms: the dialog stays
  await rig.click('skipIPPair');
  $('endpoint').value = '192.168.1.65:45173';
  await rig.click('connect');
  await rig.answer('connect', { serial: '192.168.1.65:45173' });
  await rig.click('backIPPair');
  await rig.advance(5000);
  assert.equal($('ipDialog').open, true);
});

test('IP dialog: a failed connection is shown in the dialog and in the status line', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('openIP');
  await rig.click('skipIPPair');
  $('endpoint').value = '192.168.1.65:45173';
  await rig.click('connect');
  await rig.fail('connect', 'HP tidak dapat dihubungkan.');
  assert.equal($('ipStatus').textContent, 'HP tidak dapat dihubungkan.');
  assert.deepEqual(rig.messages, ['HP tidak dapat dihubungkan.']);
  assert.equal($('connect').disabled, false);
  assert.equal($('ipDialog').open, true);
});

// Opens the QR dialog and answers the start; the first poll is then pending.
async function showQr(rig, id = ID_A) {
  await rig.click('pairWithQR');
  await rig.answer('pairing/start', { id, qr: SVG, expiresIn: 120 });
}

test('QR dialog: the code is shown and polled at once, then 2 500 ms after each answer', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('pairWithQR');
  assert.equal($('pairQrDialog').open, true);
  assert.equal($('pairQrStatus').textContent, 'Menyiapkan QR…');
  assert.equal(rig.visible('pairQrImage'), false);
  assert.equal(rig.visible('qrNew'), false);
  assert.deepEqual(rig.sent('pairing/start'), [{}]);
  await rig.answer('pairing/start', { id: ID_A, qr: SVG, expiresIn: 120 });
  assert.equal(rig.visible('pairQrImage'), true);
  assert.equal($('pairQrImage').getAttribute('src'), SVG);
  assert.equal($('pairQrStatus').textContent, 'Pindai QR dari menu Wireless debugging di HP. Menunggu penyandingan…');
  assert.deepEqual(rig.sent('pairing/status'), [{ id: ID_A }]);

  await rig.advance(10000);
  assert.equal(rig.sent('pairing/status').length, 1, 'no poll before the answer');
  await rig.answer('pairing/status', { state: 'waiting' });
  await rig.advance(2499);
  assert.equal(rig.sent('pairing/status').length, 1);
  await rig.advance(1);
  assert.deepEqual(rig.sent('pairing/status'), [{ id: ID_A }, { id: ID_A }]);
});

test('QR dialog: closing while waiting cancels the current id once and returns the focus', async () => {
  for (const how of ['button', 'Escape']) {
    const rig = await pairingPage();
    const { $ } = rig;
    await showQr(rig);
    await rig.answer('pairing/status', { state: 'waiting' });
    if (how === 'button') await rig.click('qrClose');
    else { rig.escape($('pairQrDialog')); await rig.settle(); }
    assert.equal($('pairQrDialog').open, false, how);
    assert.deepEqual(rig.sent('pairing/cancel'), [{ id: ID_A }], how);
    assert.equal(rig.visible('pairQrImage'), false, how);
    assert.equal($('pairQrImage').hasAttribute('src'), false, how);
    assert.equal(rig.focused(), 'pairWithQR', how);
    await rig.advance(10000);
    assert.equal(rig.sent('pairing/status').length, 1, how + ': polling stopped');
  }
});

test('QR dialog: a status answer that arrives after closing is dropped', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await showQr(rig);
  await rig.click('qrClose');
  await rig.answer('pairing/status', { state: 'paired', host: '192.168.1.65', endpoint: '192.168.1.65:45173' });
  assert.deepEqual(rig.log, []);
  assert.deepEqual(rig.messages, []);
  assert.equal(rig.sent('connect').length, 0);
  assert.equal(rig.discovery.hostFilter, null);
  assert.equal($('pairQrStatus').textContent, 'Pindai QR dari menu Wireless debugging di HP. Menunggu penyandingan…');
});

test('QR dialog: a start that was abandoned is cancelled at the bridge once its id arrives', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  // the first start fails, so "Buat QR baru" is offered
  await rig.click('pairWithQR');
  await rig.fail('pairing/start', 'Tutup sesi aplikasi sebelum menyandingkan HP baru.');
  assert.equal($('pairQrStatus').textContent, 'QR belum tersedia. Jalankan penghubung Calvorinth terbaru. Tutup sesi aplikasi sebelum menyandingkan HP baru.');
  assert.equal(rig.visible('qrNew'), true);
  // a new code is asked for, the dialog closed and opened again before the answer
  await rig.click('qrNew');
  assert.equal(rig.visible('qrNew'), false);
  await rig.click('qrClose');
  await rig.click('pairWithQR');
  assert.equal(rig.pending('pairing/start').length, 2);
  await rig.answer('pairing/start', { id: ID_B, qr: SVG });
  assert.deepEqual(rig.sent('pairing/cancel'), [{ id: ID_B }], 'the older id is cancelled');
  assert.equal(rig.visible('pairQrImage'), false, 'and never shown');
  assert.equal(rig.sent('pairing/status').length, 0);
  await rig.answer('pairing/start', { id: ID_C, qr: SVG });
  assert.deepEqual(rig.sent('pairing/status'), [{ id: ID_C }]);
  assert.equal(rig.visible('pairQrImage'), true);
  assert.deepEqual(rig.sent('pairing/cancel'), [{ id: ID_B }]);
});

test('QR dialog: a start answer without a usable code fails the start', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await rig.click('pairWithQR');
  await rig.answer('pairing/start', { id: ID_A, qr: 'data:image/png;base64,QUJD' });
  assert.equal($('pairQrStatus').textContent, 'QR belum tersedia. Jalankan penghubung Calvorinth terbaru. QR tidak valid. Perbarui penghubung Calvorinth.');
  assert.equal(rig.visible('qrNew'), true);
  assert.equal(rig.visible('pairQrImage'), false);
  assert.equal(rig.sent('pairing/status').length, 0);
  assert.equal($('pairWithQR').disabled, false);
});

test('QR dialog: endings offer a new code and cancel the current id', async () => {
  const cases = [
    ['failed with a message', (rig) => rig.answer('pairing/status', { state: 'failed', message: 'Layanan QR ambigu. Buat QR baru dan coba lagi.' }),
      'Layanan QR ambigu. Buat QR baru dan coba lagi.'],
    ['expired at the bridge', (rig) => rig.answer('pairing/status', { state: 'expired' }), 'QR kedaluwarsa. Buat QR baru.'],
    ['no answer', (rig) => rig.fail('pairing/status', 'Failed to fetch'),
      'Penghubung tidak merespons. Jalankan Calvorinth terbaru, lalu buat QR baru.'],
    ['deadline passed', async (rig) => {
      // answered at once, the polls run at 0, 2 500, … 117 500 ms; the one due at 120 000 ms ends it
      for (let i = 0; i < 47; i++) {
        await rig.answer('pairing/status', { state: 'waiting' });
        await rig.advance(2500);
      }
      assert.equal(rig.sent('pairing/status').length, 48);
      await rig.answer('pairing/status', { state: 'waiting' });
      await rig.advance(2499);
      assert.equal(rig.visible('qrNew'), false, 'still waiting just before the deadline');
      await rig.advance(1);
      assert.equal(rig.sent('pairing/status').length, 48, 'no status request at the deadline');
    }, 'QR kedaluwarsa. Buat QR baru untuk mencoba lagi.'],
  ];
  for (const [name, end, text] of cases) {
    const rig = await pairingPage();
    const { $ } = rig;
    await showQr(rig);
    await end(rig);
    assert.equal($('pairQrStatus').textContent, text, name);
    assert.equal(rig.visible('qrNew'), true, name);
    assert.equal(rig.visible('pairQrImage'), false, name);
    assert.deepEqual(rig.sent('pairing/cancel'), [{ id: ID_A }], name);
    assert.equal($('pairQrDialog').open, true, name);
    const polls = rig.sent('pairing/status').length;
    await rig.advance(30000);
    assert.equal(rig.sent('pairing/status').length, polls, name + ': no more polls');
    // closing now sends no second cancel
    await rig.click('qrClose');
    assert.equal(rig.sent('pairing/cancel').length, 1, name);
  }
});

test('QR dialog: a paired phone replaces the connected one and is connected', async () => {
  const cases = [
    {
      name: 'with a connection address',
      answer: { state: 'paired', host: '192.168.1.65', endpoint: '192.168.1.65:45173' },
      act: async (rig) => {
        assert.deepEqual(rig.sent('connect'), [{ endpoint: '192.168.1.65:45173' }]);
        await rig.answer('connect', { serial: '192.168.1.65:45173' });
      },
      log: [['accept', '192.168.1.65:45173']],
      lastMessage: 'HP berhasil disandingkan. Menyambungkan secara otomatis…',
    },
    {
      name: 'without a connection address: a manual discovery of the paired host',
      answer: { state: 'paired', host: '192.168.1.65', endpoint: null },
      discover: (rig) => async () => { rig.phone.connected = true; },
      act: async () => {},
      log: [['discover', true, '192.168.1.65', 0]],
      lastMessage: 'HP berhasil disandingkan. Menyambungkan secara otomatis…',
    },
    {
      name: 'connection refused',
      answer: { state: 'paired', host: '192.168.1.65', endpoint: '192.168.1.65:45173' },
      act: (rig) => rig.fail('connect', 'HP tidak dapat dihubungkan.'),
      log: [['scheduleDiscovery']],
      lastMessage: 'HP sudah disandingkan. Klik Cari perangkat untuk menyambungkan; pairing tidak perlu diulang.',
    },
    {
      name: 'discovery failed',
      answer: { state: 'paired', host: '192.168.1.65', endpoint: null },
      discover: () => async () => { throw new Error('Pencarian gagal'); },
      act: async () => {},
      log: [['discover', true, '192.168.1.65', 0], ['scheduleDiscovery']],
      lastMessage: 'HP sudah disandingkan. Klik Cari perangkat untuk menyambungkan; pairing tidak perlu diulang.',
    },
    {
      name: 'discovery found nothing to connect',
      answer: { state: 'paired', endpoint: null },
      act: async () => {},
      log: [['discover', true, null, 0], ['scheduleDiscovery']],
      lastMessage: 'HP sudah disandingkan. Klik Cari perangkat untuk menyambungkan; pairing tidak perlu diulang.',
    },
  ];
  for (const c of cases) {
    const rig = await pairingPage();
    const { $ } = rig;
    $('status').textContent = 'Terhubung · 192.168.1.20:5555';
    if (c.discover) rig.behaviour.discover = c.discover(rig);
    await showQr(rig);
    await rig.answer('pairing/status', c.answer);
    await c.act(rig);
    await rig.settle();
    assert.equal($('pairQrDialog').open, false, c.name);
    assert.equal(rig.visible('pairQrImage'), false, c.name);
    assert.deepEqual(rig.sent('pairing/cancel'), [], c.name + ': a used id is not cancelled');
    assert.equal(rig.focused(), 'pairWithQR', c.name);
    // the old phone is forgotten before the new one is connected
    assert.deepEqual(rig.log.slice(0, 2), [['disconnected'], ['renderLauncher', 0]], c.name);
    assert.deepEqual(rig.log.slice(2), c.log, c.name);
    assert.equal($('status').textContent, 'Belum terhubung', c.name);
    assert.equal(rig.discovery.tried.size, 0, c.name);
    assert.equal(rig.messages[0], 'HP berhasil disandingkan. Menyambungkan secara otomatis…', c.name);
    assert.equal(rig.messages.at(-1), c.lastMessage, c.name);
    await rig.advance(30000);
    assert.equal(rig.sent('pairing/status').length, 1, c.name + ': no poll after pairing');
  }
});

test('QR dialog: leaving the page drops the pending answer without a request', async () => {
  const rig = await pairingPage();
  const { $ } = rig;
  await showQr(rig);
  $('pairCode').value = '482913';
  rig.w.dispatchEvent(new rig.w.Event('pagehide'));
  assert.equal(rig.visible('pairQrImage'), false);
  assert.equal($('pairCode').value, '');
  await rig.answer('pairing/status', { state: 'waiting' });
  await rig.advance(30000);
  assert.equal(rig.sent('pairing/status').length, 1);
  assert.equal(rig.sent('pairing/cancel').length, 0);
});
