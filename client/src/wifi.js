// Wireless pairing view: the QR dialog (the bridge makes the code and watches for the phone)
// and the IP dialog (six-digit code and pairing address, then the connection address).
// A pairing code lives only in its field and in the one request that uses it: the field is
// emptied before that request and whenever the dialog closes, and the code is never stored,
// logged or shown.
import { $ } from './util/dom.js';
import { errorText } from './util/errors.js';
import { PairingLogic, generationCounter } from './phone/pairing-logic.js';
import {
  api, operation, message, page, phone, acceptConnection, discovery, discoverDevices, scheduleDiscovery, setDisconnected,
} from './app.js';

// QR pairing: generation (each start, cancel and unload), the bridge's id of the code shown,
// the next poll and the moment the code stops being valid.
const qr = { generation: generationCounter(), id: null, timer: null, deadline: 0 };
// IP pairing: generation (each opening, stage change, close and pairing attempt) and the
// timer that closes the dialog after a connection.
const ip = { generation: generationCounter(), closeTimer: null };

// -- QR pairing --

function clearQrImage() {
  const image = $('pairQrImage');
  image.hidden = true;
  image.removeAttribute('src');
}

function stopQrPolling() {
  clearTimeout(qr.timer);
  qr.timer = null;
}

// The attempt has ended: the text says why, and a new code is offered.
function offerNewQr(text) {
  $('pairQrStatus').textContent = text;
  $('qrNew').hidden = false;
}

function cancelAtBridge(id) {
  api('pairing/cancel', { id }).catch(() => { /* the bridge drops it on expiry anyway */ });
}

// Abandons the code shown: pending answers become stale and the bridge forgets the id.
function cancelQr() {
  const id = qr.id;
  qr.id = null;
  qr.generation.next();
  stopQrPolling();
  clearQrImage();
  if (id) cancelAtBridge(id);
}

async function startQr() {
  const token = qr.generation.next();
  stopQrPolling();
  qr.id = null;
  clearQrImage();
  $('qrNew').hidden = true;
  $('pairQrStatus').textContent = 'Menyiapkan QR…';
  const dialog = $('pairQrDialog');
  if (!dialog.open) dialog.showModal();
  let answer;
  try {
    answer = await api('pairing/start', {});
  } catch (error) {
    failQrStart(token, error);
    return;
  }
  if (!qr.generation.current(token)) {
    // Closed or restarted meanwhile: the bridge must not keep waiting for this code.
    const stale = PairingLogic.startId(answer);
    if (stale) cancelAtBridge(stale);
    return;
  }
  const started = PairingLogic.startAnswer(answer);
  if (!started) {
    failQrStart(token, new Error(PairingLogic.kInvalidQrText));
    return;
  }
  qr.id = started.id;
  const image = $('pairQrImage');
  image.src = started.qr;
  image.hidden = false;
  $('pairQrStatus').textContent = 'Pindai QR dari menu Wireless debugging di HP. Menunggu penyandingan…';
  qr.deadline = Date.now() + PairingLogic.kQrLifetimeMs;
  pollQr(token);
}

function failQrStart(token, error) {
  if (!qr.generation.current(token)) return;
  clearQrImage();
  offerNewQr('QR belum tersedia. Jalankan penghubung Calvorinth terbaru. ' + errorText(error));
}

// One status request; the next is armed only after its answer.
async function pollQr(token) {
  qr.timer = null;
  const dialog = $('pairQrDialog');
  if (!qr.generation.current(token) || !qr.id || !dialog.open) return;
  if (PairingLogic.expired(Date.now(), qr.deadline)) {
    cancelQr();
    offerNewQr('QR kedaluwarsa. Buat QR baru untuk mencoba lagi.');
    return;
  }
  let answer;
  try {
    answer = await api('pairing/status', { id: qr.id });
  } catch (_) {
    if (!qr.generation.current(token) || !dialog.open) return;
    cancelQr();
    offerNewQr('Penghubung tidak merespons. Jalankan Calvorinth terbaru, lalu buat QR baru.');
    return;
  }
  if (!qr.generation.current(token) || !dialog.open) return;
  const outcome = PairingLogic.statusOutcome(answer);
  if (outcome.kind === 'paired') {
    connectPairedPhone(outcome);
  } else if (outcome.kind === 'ended') {
    cancelQr();
    offerNewQr(outcome.text);
  } else {
    qr.timer = setTimeout(() => pollQr(token), PairingLogic.kPollMs);
  }
}

// The page forgets its phone: a newly paired one takes its place.
function becomeNotConnected() {
  setDisconnected();
  phone.apps = [];
  page.desktop.renderLauncher();
  $('status').textContent = 'Belum terhubung';
}

async function connectPairedPhone(outcome) {
  // The id is used up: closing the dialog must not cancel it.
  qr.id = null;
  stopQrPolling();
  clearQrImage();
  $('pairQrDialog').close();
  discovery.hostFilter = outcome.host;
  discovery.tried.clear();
  becomeNotConnected();
  message('HP berhasil disandingkan. Menyambungkan secara otomatis…');
  try {
    if (outcome.endpoint) acceptConnection(await api('connect', { endpoint: outcome.endpoint }));
    else await discoverDevices(true);
    // A discovery that found nothing to connect has already said why; the pairing itself stands.
    if (!phone.connected) throw new Error('not connected');
  } catch (_) {
    message('HP sudah disandingkan. Klik Cari perangkat untuk menyambungkan; pairing tidak perlu diulang.');
    scheduleDiscovery();
  }
}

// -- IP pairing --

function emptyPairingFields() {
  $('pairCode').value = '';
  $('pairEndpoint').value = '';
}

function showIpStage(stage, paired) {
  const pairing = stage === 'pair';
  $('ipPairStep').hidden = !pairing;
  $('ipConnectStep').hidden = pairing;
  $('ipPairedNotice').hidden = !paired;
  $('ipStepLabel').textContent = pairing ? '1. Sandingkan → 2. Hubungkan' : '2. Hubungkan';
}

function openIpDialog() {
  ip.generation.next();
  clearTimeout(ip.closeTimer);
  ip.closeTimer = null;
  $('pairIP').disabled = false;
  $('connect').disabled = false;
  $('ipStatus').textContent = '';
  emptyPairingFields();
  showIpStage('pair', false);
  const dialog = $('ipDialog');
  if (!dialog.open) dialog.showModal();
  $('pairCode').focus();
}

function changeIpStage(stage) {
  ip.generation.next();
  $('pairCode').value = '';
  $('ipStatus').textContent = '';
  showIpStage(stage, false);
  $(stage === 'pair' ? 'pairCode' : 'endpoint').focus();
}

async function pairByIp() {
  const token = ip.generation.next();
  const input = PairingLogic.pairInput($('pairCode').value, $('pairEndpoint').value);
  if (input.error) {
    $('ipStatus').textContent = input.error;
    return;
  }
  $('ipStatus').textContent = 'Menyandingkan…';
  $('pairCode').value = '';
  const dialog = $('ipDialog');
  try {
    await api('pair', { endpoint: input.endpoint, code: input.code });
  } catch (error) {
    if (ip.generation.current(token) && dialog.open) $('ipStatus').textContent = errorText(error);
    return;
  }
  if (!ip.generation.current(token) || !dialog.open) return;
  $('pairEndpoint').value = '';
  $('endpoint').value = '';
  $('ipStatus').textContent = 'Tersanding.';
  ip.generation.next();
  showIpStage('connect', true);
  $('endpoint').focus();
}

// Connecting keeps the generation: a stage change or a close meanwhile drops the answer.
async function connectByIp() {
  const token = ip.generation.value;
  const dialog = $('ipDialog');
  $('ipStatus').textContent = 'Menghubungkan…';
  try {
    const answer = await api('connect', { endpoint: $('endpoint').value.trim() });
    if (!ip.generation.current(token)) return;
    acceptConnection(answer);
    $('ipStatus').textContent = 'Terhubung.';
    clearTimeout(ip.closeTimer);
    ip.closeTimer = setTimeout(() => {
      ip.closeTimer = null;
      if (dialog.open && ip.generation.current(token)) dialog.close();
    }, PairingLogic.kCloseAfterConnectMs);
  } catch (error) {
    if (ip.generation.current(token)) $('ipStatus').textContent = errorText(error);
    throw error; // the status line reports it as well
  }
}

function pressOnEnter(field, button) {
  $(field).addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    $(button).click();
  });
}

// Escape closes the dialog only: the drawer underneath, which holds the buttons that take the
// focus back, stays open.
function keepEscapeInside(dialog) {
  dialog.addEventListener('keydown', (e) => { if (e.key === 'Escape') e.stopPropagation(); });
}

function wirePairing() {
  const qrDialog = $('pairQrDialog');
  keepEscapeInside(qrDialog);
  $('pairWithQR').addEventListener('click', () => operation($('pairWithQR'), startQr));
  $('qrNew').addEventListener('click', () => operation($('qrNew'), startQr));
  $('qrClose').addEventListener('click', () => qrDialog.close());
  // Button, Escape and a completed pairing all end here.
  qrDialog.addEventListener('close', () => {
    cancelQr();
    $('pairWithQR').focus();
  });

  const ipDialog = $('ipDialog');
  keepEscapeInside(ipDialog);
  $('openIP').addEventListener('click', openIpDialog);
  $('closeIP').addEventListener('click', () => {
    emptyPairingFields();
    ipDialog.close();
  });
  ipDialog.addEventListener('cancel', emptyPairingFields);
  ipDialog.addEventListener('close', () => {
    ip.generation.next();
    clearTimeout(ip.closeTimer);
    ip.closeTimer = null;
    emptyPairingFields();
    $('openIP').focus();
  });
  $('pairIP').addEventListener('click', () => operation($('pairIP'), pairByIp));
  $('skipIPPair').addEventListener('click', () => changeIpStage('connect'));
  $('backIPPair').addEventListener('click', () => changeIpStage('pair'));
  $('connect').addEventListener('click', () => operation($('connect'), connectByIp));
  pressOnEnter('pairCode', 'pairIP');
  pressOnEnter('pairEndpoint', 'pairIP');
  pressOnEnter('endpoint', 'connect');

  // Leaving: answers still on their way are dropped and no poll runs again. The code field is
  // emptied too, so that no browser restores it on a return to the page.
  window.addEventListener('pagehide', () => {
    qr.generation.next();
    stopQrPolling();
    clearQrImage();
    $('pairCode').value = '';
  });
}

if (typeof document !== 'undefined' && document.getElementById('ipDialog')) wirePairing();
