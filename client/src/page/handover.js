// Authorisation of the page: the website's hand-over through the desktop link, and the local
// page's connector code.
import { $ } from '../util/dom.js';
import { storage } from '../util/storage.js';
import { AuthLogic } from '../bridge/auth-logic.js';
import { bridge, api } from '../bridge/client.js';
import { page, message, operation, showPanel } from './shell.js';
import { phone } from '../phone/state.js';
import { loadState, loadApps } from '../phone/connection.js';

// ---- Authorisation: website hand-over -----------------------------------------------------

const handover = { timer: null, generation: 0, deadline: 0, reloading: false };

export function startHandover() {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  const state = AuthLogic.stateFromBytes(bytes);
  waitForLink(state);
  $('installHint').textContent = 'Izinkan browser membuka Calvorinth. Pada penggunaan pertama, setujui alamat website ini di aplikasi Windows. Menunggu penghubung…';
  location.href = AuthLogic.linkUrl(location.origin, state);
}

export function waitForLink(state) {
  clearTimeout(handover.timer);
  const generation = ++handover.generation;
  handover.deadline = Date.now() + AuthLogic.kLinkWindowMs;
  storage.set('session', 'kovanePendingLink', JSON.stringify({ state, created: Date.now() }));
  const check = async () => {
    if (generation !== handover.generation || page.leaving) return;
    let answer = null;
    try { answer = await api('desktop-link', { state }); } catch (_) { answer = null; }
    if (generation !== handover.generation || page.leaving) return;
    if (answer && typeof answer.token === 'string' && answer.token) {
      handoverSucceeded(answer.token);
      return;
    }
    if (Date.now() < handover.deadline) {
      handover.timer = setTimeout(check, AuthLogic.kPollMs);
    } else {
      $('installHint').textContent = 'Calvorinth belum tersambung. Jalankan installer, lalu klik Buka Calvorinth. Jika masih gagal, periksa ikon tray dan izin browser.';
    }
  };
  check();
}

export function handoverSucceeded(value) {
  bridge.token = value;
  bridge.ready = true;
  storage.set('session', 'phoneBridgeToken', value);
  storage.remove('session', 'kovanePendingLink');
  const stored = storage.get('session', 'phoneBridgeToken') === value;
  if (stored) storage.set('session', 'lumbrookLaunchReload', '1');
  $('connectorSetup').hidden = true;
  $('installHint').textContent = 'Calvorinth tersambung. Menyiapkan halaman…';
  updateInstallUI();
  clearTimeout(handover.timer);
  if (stored) {
    if (handover.reloading) return;
    handover.reloading = true;
    handover.generation++;
    location.reload();
  } else {
    message('Calvorinth tersambung tanpa salin kode. Membaca perangkat…');
    loadState();
  }
}

export function resumePendingLink() {
  const state = AuthLogic.pendingLink(storage.get('session', 'kovanePendingLink'), Date.now());
  if (state) waitForLink(state);
}

export async function websiteStart() {
  const ok = await loadState();
  if (ok) {
    bridge.ready = true;
    $('connectorSetup').hidden = true;
    updateInstallUI();
    if (storage.get('session', 'lumbrookLaunchReload') === '1') {
      storage.remove('session', 'lumbrookLaunchReload');
      if (phone.connected) operation($('refresh'), loadApps);
      else showPanel('Device');
    }
  } else {
    message('Penghubung belum diizinkan atau dimulai ulang. Klik Buka Calvorinth, lalu izinkan website ini.');
  }
}

export function updateInstallUI() {
  const show = bridge.hosted && !bridge.ready;
  $('installerActions').hidden = !show;
  $('startWorkspace').hidden = show;
}

// ---- Authorisation: local page code copy --------------------------------------------------

export async function copyConnector() {
  const field = $('connectorToken');
  try {
    await navigator.clipboard.writeText(bridge.token);
    message('Kode penghubung disalin. Tempel hanya pada website Calvorinth milik Anda.');
  } catch (_) {
    field.type = 'text';
    field.select();
    message('Salin kode yang ditampilkan secara manual.');
  }
}
