// The phone connection: state load, discovery and connecting, the connection probe and the
// lost connection, the battery gauge and the app list.
import { $ } from '../util/dom.js';
import { storage } from '../util/storage.js';
import { errorText } from '../util/errors.js';
import { AnswerLogic } from '../bridge/answers.js';
import { bridge, api } from '../bridge/client.js';
import { page, message, operation } from '../page/shell.js';
import { phone } from './state.js';
import { sessions } from '../session/state.js';
import { iconCache, loadIcons } from './app-icons.js';
import { setSessionLimit, statusSummary } from '../session/sessions.js';

// hostFilter: only this IPv4 host takes part in discovery (after a QR pairing).
export const discovery = { running: false, timer: null, hostFilter: null, tried: new Set() };
// fastUntil: the page asks often until then (after a window's session ended).
const probe = { timer: null, running: false, failures: 0, fastUntil: 0 };
// How long a phone ADB keeps offline may stay away before the page gives it up; how often the
// page asks meanwhile, and for how long after a window's session ended (ADB may see the phone
// go only after the session did).
const kAwayLimitMs = 30000;
const kAwayProbeMs = 1000;
const kWatchAfterEndMs = 10000;
const battery = { request: null, serial: '', last: null, lastSerial: '' };
// Views told after every change of the connection (terminal, desktop mirror).
const connectionListeners = [];

export function onConnectionChange(listener) {
  connectionListeners.push(listener);
}

// The page is leaving: no more discovery ticks or probes.
export function stopConnectionTimers() {
  clearTimeout(discovery.timer);
  clearTimeout(probe.timer);
}

export function pairingDialogOpen() {
  return !!(($('ipDialog') && $('ipDialog').open) || ($('pairQrDialog') && $('pairQrDialog').open));
}

export function connectionUI() {
  for (const id of ['dockMirror', 'dockTerminal']) {
    const b = $(id);
    if (b) { b.hidden = false; b.disabled = !phone.connected; }
  }
  for (const listener of connectionListeners) listener();
  for (const win of sessions.windows.values()) win.updateRotateButton();
  $('startWorkspace').textContent = phone.connected ? 'Pilih aplikasi →' : 'Hubungkan perangkat →';
}

export function setConnected(serial) {
  phone.connected = true;
  phone.serial = serial;
  readBattery();
  $('endpoint').value = serial;
  $('status').textContent = 'Terhubung · ' + serial;
  $('refresh').disabled = false;
  connectionUI();
  page.desktop.toggleLauncher(true);
}

export function setDisconnected() {
  phone.connected = false;
  phone.serial = '';
  $('refresh').disabled = true;
  connectionUI();
  page.desktop.renderBattery(null);
}

function showRecoverable(state) {
  sessions.recoverable = AnswerLogic.recoverableList(state.recoverable);
  $('restoreSessions').hidden = sessions.recoverable.length === 0;
}

// After a reload the bridge may not yet have seen the old page's sockets close when this page
// asks: their sessions become recoverable a moment later. Asked again each second, a few times,
// while the bridge holds sessions that this page neither shows nor offers.
const recheck = { timer: null, left: 0 };
function recheckRecoverable(state) {
  clearTimeout(recheck.timer);
  if (recheck.left <= 0 || !AnswerLogic.sessionsStillAttached(state, sessions.windows.size)) return;
  recheck.left -= 1;
  recheck.timer = setTimeout(async () => {
    if (sessions.windows.size || page.leaving) return;
    try {
      const next = await api('state');
      if (sessions.windows.size) return;
      showRecoverable(next);
      recheckRecoverable(next);
    } catch (_) { /* the connection probe reports a lasting failure */ }
  }, 1000);
}

export async function loadState() {
  try {
    const state = await api('state');
    showRecoverable(state);
    recheck.left = 8;
    recheckRecoverable(state);
    sessions.maxWindows = Number.isInteger(state.maxSessions) ? state.maxSessions : 5;
    if (sessions.maxWindows !== 5) setSessionLimit().catch((e) => message(errorText(e)));
    if (typeof state.serial === 'string' && state.serial && state.online !== false) {
      setConnected(state.serial);
      // A page (re)loaded while the bridge holds a phone lists its apps, as a new connection does.
      if (!phone.apps.length) operation($('refresh'), loadApps);
    } else {
      phone.connected = false;
      phone.serial = '';
      page.desktop.renderBattery(null);
    }
    if (state.adb_found === false) message('ADB belum ditemukan. Periksa konfigurasi ANDROID_HOME di panduan.');
    statusSummary();
    if (!phone.connected && state.adb_found !== false) discoverDevices(false).catch(() => {});
    scheduleDiscovery();
    return true;
  } catch (error) {
    message('Penghubung belum siap: ' + errorText(error));
    return false;
  }
}

export function acceptConnection(answer) {
  if (!AnswerLogic.isObject(answer) || typeof answer.serial !== 'string' || !answer.serial) {
    throw new Error('Jawaban penghubung tidak lengkap.');
  }
  phone.connected = true;
  discovery.hostFilter = null;
  clearTimeout(discovery.timer);
  if (answer.serial !== phone.serial) {
    phone.apps = [];
    iconCache.clear();
    page.desktop.renderLauncher();
  }
  setConnected(answer.serial);
  storage.set('local', 'phoneEndpoint', answer.serial);
  scheduleDiscovery();
  message('HP terhubung. Membaca daftar aplikasi…');
  operation($('refresh'), loadApps);
}

export function scheduleDiscovery() {
  clearTimeout(discovery.timer);
  discovery.timer = null;
  if (page.leaving || (bridge.hosted && !bridge.token)) return;
  discovery.timer = setTimeout(discoveryTick, phone.connected ? 30000 : 10000);
}

export async function discoveryTick() {
  discovery.timer = null;
  if (document.visibilityState === 'visible' && !pairingDialogOpen()) {
    if (!phone.connected) {
      await discoverDevices(false).catch(() => {});
    } else if (sessions.windows.size === 0) {
      try {
        const state = await api('state');
        if (state.online === false) {
          openConnectionLost();
          phone.serial = '';
          await discoverDevices(false).catch(() => {});
        }
      } catch (_) { /* the probe reports a lasting failure */ }
    }
  }
  scheduleDiscovery();
}

export function discoveryReport(text, manual) {
  $('discoveryStatus').textContent = text;
  if (manual) message(text);
}

export async function discoverDevices(manual) {
  if (discovery.running || (phone.connected && !manual)) return;
  discovery.running = true;
  clearTimeout(discovery.timer);
  try {
    if (manual) discoveryReport('Mencari perangkat melalui ADB dan Wi-Fi lokal…', true);
    let answer;
    try {
      answer = await api('devices');
    } catch (error) {
      discoveryReport('Pencarian gagal: ' + (errorText(error) || 'penghubung tidak merespons'), manual);
      throw error;
    }
    const found = AnswerLogic.foundDevices(answer, discovery.hostFilter);
    const select = $('detectedDevices');
    select.replaceChildren(...found.found.map((r) => {
      const option = document.createElement('option');
      option.value = r.endpoint;
      // The address first: a narrow panel cuts the end of a long entry.
      option.textContent = r.endpoint + ' · ' + (r.advertised ? 'belum tersambung' : r.label);
      return option;
    }));
    const several = found.found.length >= 2;
    select.hidden = !several;
    $('connectDetected').hidden = !several;
    if (phone.connected) {
      discoveryReport(found.found.length
        ? found.found.length + ' perangkat terdeteksi. HP yang sedang terhubung tetap digunakan.'
        : 'Tidak ada perangkat yang diiklankan jaringan. Sambungan HP yang aktif tetap digunakan.', manual);
      return;
    }
    const candidate = AnswerLogic.candidate(found);
    if (candidate && (manual || candidate.connectedDevice || !discovery.tried.has(candidate.endpoint))) {
      discovery.tried.add(candidate.endpoint);
      try {
        const answerConnect = await api('connect', { endpoint: candidate.endpoint });
        acceptConnection(answerConnect);
        discovery.hostFilter = null;
        discoveryReport('HP ditemukan dan terhubung: ' + candidate.endpoint, manual);
      } catch (_) {
        $('endpoint').value = candidate.endpoint;
        discoveryReport('HP terdeteksi tetapi belum dapat tersambung. Untuk HP baru, pilih Sandingkan lewat QR. Jika sudah tersanding, pastikan Wireless debugging aktif.', manual);
      }
    } else if (found.found.length) {
      $('endpoint').value = found.found[0].endpoint;
      discoveryReport(found.found.length > 1
        ? 'Beberapa HP terdeteksi. Pilih perangkat, lalu Hubungkan HP terpilih.'
        : 'HP terdeteksi. Gunakan QR untuk penyandingan pertama.', manual);
    } else if (manual) {
      discoveryReport('HP belum terdeteksi. Aktifkan Wireless debugging pada Wi-Fi yang sama. Jika jaringan tidak meneruskan deteksi perangkat, pilih Sandingkan dengan IP.', true);
    }
  } finally {
    discovery.running = false;
    scheduleDiscovery();
  }
}

export async function connectChosen() {
  const select = $('detectedDevices');
  const endpoint = select.value || $('endpoint').value.trim();
  acceptConnection(await api('connect', { endpoint }));
}

export function scheduleProbe() {
  clearTimeout(probe.timer);
  if (page.leaving || phone.lost) return;
  const fast = phone.away || Date.now() < probe.fastUntil;
  probe.timer = setTimeout(verifyDeviceConnection, fast ? kAwayProbeMs : 5000);
}

// A window's session ended: the phone is asked about now and often for a while, so that a
// short drop is seen even when ADB notices it late.
export function watchConnection() {
  probe.fastUntil = Date.now() + kWatchAfterEndMs;
  verifyDeviceConnection();
}

export async function verifyDeviceConnection() {
  if (probe.running) return;
  if (!phone.connected || phone.lost || page.leaving || !phone.serial) {
    scheduleProbe();
    return;
  }
  probe.running = true;
  const serial = phone.serial;
  try {
    const state = await api('state', undefined, 4500);
    if (serial !== phone.serial) return;
    probe.failures = 0;
    if (state.serial !== serial) openConnectionLost();
    else if (state.online !== false) phoneBack();
    else if (state.adbState === 'offline') phoneAway();
    else openConnectionLost();
  } catch (_) {
    if (serial !== phone.serial) return;
    probe.failures++;
    if (probe.failures >= 2) openConnectionLost();
  } finally {
    probe.running = false;
    scheduleProbe();
  }
}

// ADB keeps the phone, offline, while it tries it again (a short Wi-Fi drop): the windows wait
// for it, and the page gives it up only after kAwayLimitMs.
function phoneAway() {
  if (!phone.away) {
    phone.away = { since: Date.now() };
    for (const win of sessions.windows.values()) win.phoneAway();
  } else if (Date.now() - phone.away.since > kAwayLimitMs) {
    openConnectionLost();
  }
}

// The phone is back: every window whose session ended meanwhile opens a new one in its place,
// one after the other.
async function phoneBack() {
  if (!phone.away) return;
  phone.away = null;
  for (const win of [...sessions.windows.values()]) await win.phoneBack();
}

export function openConnectionLost() {
  if (phone.lost) return;
  const wasAway = !!phone.away;
  phone.away = null;
  phone.lost = true;
  if (wasAway) for (const win of sessions.windows.values()) win.phoneLost();
  clearTimeout(probe.timer);
  setDisconnected();
  document.body.classList.add('connection-lost');
  const dialog = $('connectionLostDialog');
  if (!dialog.open) dialog.showModal();
  $('refreshAfterDisconnect').focus();
}

export async function readBattery() {
  if (!phone.connected || !phone.serial) {
    battery.last = null;
    page.desktop.renderBattery(null);
    return;
  }
  const serial = phone.serial;
  if (battery.request && battery.serial === serial) return;
  page.desktop.renderBattery(battery.lastSerial === serial ? battery.last : null);
  const request = {};
  battery.request = request;
  battery.serial = serial;
  try {
    const answer = await api('battery');
    if (battery.request !== request || serial !== phone.serial || !phone.connected) return;
    if (answer.serial === phone.serial) {
      battery.last = answer;
      battery.lastSerial = serial;
    }
    page.desktop.renderBattery(battery.lastSerial === serial ? battery.last : null);
  } catch (_) {
    if (battery.request !== request) return;
    battery.last = null;
    page.desktop.renderBattery(null);
  } finally {
    if (battery.request === request) battery.request = null;
  }
}

// An answer that arrives after another phone was chosen (or the phone was lost) is dropped.
export async function loadApps() {
  if (!phone.connected) throw new Error('Hubungkan HP dahulu.');
  const serial = phone.serial;
  message('Membaca aplikasi yang terpasang di HP…');
  const answer = await api('apps');
  if (serial !== phone.serial || !phone.connected) return;
  const list = AnswerLogic.appList(answer.apps);
  if (!list) throw new Error('Jawaban penghubung tidak lengkap.');
  phone.apps = list;
  page.desktop.renderLauncher();
  loadIcons(list, phone.serial);
  message(list.length + ' aplikasi terbaca. Pilih aplikasi untuk membuka sesi.');
}

