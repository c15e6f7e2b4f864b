'use strict';
// Page shell, bridge client, phone connection, audio, session windows and their input.
// Pure logic first (InputLogic, LinkLogic, AuthLogic, AnswerLogic, AudioLogic); DOM wiring
// below "Page state".

// ---- Input mapping (pure) ---------------------------------------------------------------

const InputLogic = {
  kKeyCodes: {
    Enter: 66, Backspace: 67, Delete: 112, Tab: 61, Escape: 4,
    ArrowUp: 19, ArrowDown: 20, ArrowLeft: 21, ArrowRight: 22,
    Home: 122, End: 123, PageUp: 92, PageDown: 93,
  },
  kArrows: new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']),
  kScrollPending: 12,     // units kept pending per axis
  kScrollPerMessage: 3,   // units sent per message per axis
  kScrollEpsilon: 1 / 2048,

  // What a key pressed on the focused video canvas does.
  canvasKey(e) {
    if (e.isComposing || e.key === 'Process') return { action: 'none' };
    if (e.ctrlKey && e.altKey) return { action: 'snap' };
    if (e.ctrlKey || e.metaKey) return (e.key === 'v' || e.key === 'V') ? { action: 'paste' } : { action: 'none' };
    const code = InputLogic.kKeyCodes[e.key];
    if (code !== undefined) return { action: 'key', key: code };
    if (typeof e.key === 'string' && e.key.length === 1 && !e.altKey) return { action: 'text', text: e.key };
    return { action: 'none' };
  },

  // The picture's rectangle in the canvas box: the video keeps its ratio, centred, with bars
  // on two sides ("object-fit: contain").
  pictureRect(box, videoWidth, videoHeight) {
    const r = videoWidth / videoHeight;
    let left = box.left, top = box.top, width = box.width, height = box.height;
    if (box.width / box.height > r) {
      width = box.height * r;
      left += (box.width - width) / 2;
    } else {
      height = box.width / r;
      top += (box.height - height) / 2;
    }
    return { left, top, width, height };
  },

  // A pointer on the picture itself, not on the bars around it.
  pointerInPicture(px, py, box, videoWidth, videoHeight) {
    const p = InputLogic.pictureRect(box, videoWidth, videoHeight);
    return px >= p.left && px < p.left + p.width && py >= p.top && py < p.top + p.height;
  },

  // Letterboxed picture inside the canvas box -> video pixel, clamped to the picture.
  pointerToVideo(px, py, box, videoWidth, videoHeight) {
    const p = InputLogic.pictureRect(box, videoWidth, videoHeight);
    const clamp = (v, size) => Math.min(Math.max(v, 0), size - 1);
    return {
      x: clamp(Math.floor((px - p.left) / p.width * videoWidth), videoWidth),
      y: clamp(Math.floor((py - p.top) / p.height * videoHeight), videoHeight),
    };
  },

  // Messages that go out even while the socket is congested: acknowledgements, and a touch
  // release (a finger left down on the phone is worse than a late one).
  isUrgent(msg) {
    return msg.type === 'ack' || msg.type === 'audioAck' || (msg.type === 'touch' && msg.action === 1);
  },

  wheelUnits(deltaMode, canvasHeight, videoHeight) {
    if (deltaMode === 1) return 16;
    if (deltaMode === 2) return Math.max(1, canvasHeight > 0 ? canvasHeight : videoHeight);
    return 1;
  },

  isTouchpad(e) {
    return e.deltaMode === 0 && (Math.abs(e.deltaY) < 40 || !Number.isInteger(e.deltaY) || e.deltaX !== 0);
  },

  // settings: {mouse, touchpad, direction} (preferences) or {legacy} before they are loaded.
  scrollMultiplier(e, settings) {
    const s = settings.legacy !== undefined ? settings.legacy
      : (InputLogic.isTouchpad(e) ? settings.touchpad : settings.mouse);
    const m = Math.pow(10, (s - 50) / 50);
    return settings.legacy === undefined && settings.direction === 'reverse' ? -m : m;
  },
};

// Coalesces wheel deltas into at most one scroll message per flush.
class WheelCoalescer {
  constructor() { this.vertical = 0; this.horizontal = 0; }

  add(deltaY, deltaX, units, factor) {
    const lim = InputLogic.kScrollPending;
    const clamp = (v) => Math.min(Math.max(v, -lim), lim);
    this.vertical = clamp(this.vertical - deltaY * units * factor);
    this.horizontal = clamp(this.horizontal - deltaX * units * factor);
  }

  // The amounts to send now, or null (and empty accumulators) when nothing is left.
  take() {
    const lim = InputLogic.kScrollPerMessage;
    const clamp = (v) => Math.min(Math.max(v, -lim), lim);
    const amount = clamp(this.vertical), amountX = clamp(this.horizontal);
    if (Math.abs(amount) < InputLogic.kScrollEpsilon && Math.abs(amountX) < InputLogic.kScrollEpsilon) {
      this.clear();
      return null;
    }
    return { amount, amountX };
  }

  settle(sent, taken) {
    if (!sent) { this.clear(); return; }
    this.vertical -= taken.amount;
    this.horizontal -= taken.amountX;
  }

  pending() {
    return Math.abs(this.vertical) >= InputLogic.kScrollEpsilon || Math.abs(this.horizontal) >= InputLogic.kScrollEpsilon;
  }

  clear() { this.vertical = 0; this.horizontal = 0; }
}

// ---- Session link (pure) ----------------------------------------------------------------

const LinkLogic = {
  kMaxRetries: 4,

  // What a close event of the session socket leads to.
  afterClose(code, retries) {
    if (code === 1011) return { kind: 'ended' };
    if (retries < LinkLogic.kMaxRetries) return { kind: 'retry', delay: 1000 * Math.pow(2, retries) };
    return { kind: 'exhausted' };
  },

  // At most one key-frame request per 1 500 ms; later ones inside the interval are dropped.
  keySpacer(intervalMs = 1500) {
    let last = -Infinity;
    return (now) => {
      if (now - last < intervalMs) return false;
      last = now;
      return true;
    };
  },

  socketUrl(base, id, token) {
    return base.replace(/^http/, 'ws') + '/ws/' + encodeURIComponent(id) + '?token=' + encodeURIComponent(token);
  },
};

// ---- Authorisation (pure) ---------------------------------------------------------------

const AuthLogic = {
  kLinkWindowMs: 600000,
  kPollMs: 1500,

  isHosted(metaContent) {
    return metaContent === '' || metaContent === '__TOKEN__' || metaContent === null || metaContent === undefined;
  },

  stateFromBytes(bytes) {
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  },

  linkUrl(origin, state) {
    return 'kovane://connect?origin=' + encodeURIComponent(origin) + '&state=' + state;
  },

  // A stored pending link that may be resumed, or null.
  pendingLink(text, now) {
    let value;
    try { value = JSON.parse(text); } catch (_) { return null; }
    if (!value || typeof value !== 'object') return null;
    if (typeof value.state !== 'string' || !/^[0-9a-f]{64}$/.test(value.state)) return null;
    if (typeof value.created !== 'number' || !(now - value.created < AuthLogic.kLinkWindowMs)) return null;
    return value.state;
  },
};

// ---- Bridge answers (pure) --------------------------------------------------------------

const AnswerLogic = {
  isObject: (v) => !!v && typeof v === 'object' && !Array.isArray(v),

  endpointRecords(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((r) => AnswerLogic.isObject(r) && typeof r.endpoint === 'string' && r.endpoint)
      .map((r) => ({ endpoint: r.endpoint, label: typeof r.label === 'string' ? r.label : 'HP Android' }));
  },

  // Connected devices, then advertised ones not already connected; optionally one host only.
  foundDevices(answer, hostFilter) {
    const host = (endpoint) => endpoint.split(':')[0];
    const keep = (r) => !hostFilter || host(r.endpoint) === hostFilter;
    const devices = AnswerLogic.endpointRecords(answer && answer.devices).filter(keep);
    const known = new Set(devices.map((r) => r.endpoint));
    const nearby = AnswerLogic.endpointRecords(answer && answer.nearby).filter((r) => keep(r) && !known.has(r.endpoint));
    return { devices, nearby, found: devices.concat(nearby.map((r) => ({ ...r, advertised: true }))) };
  },

  candidate(found) {
    if (found.devices.length === 1) return { ...found.devices[0], connectedDevice: true };
    if (found.found.length === 1) return { ...found.found[0], connectedDevice: false };
    return null;
  },

  isPngDataUrl(v) {
    return typeof v === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/.test(v);
  },

  appList(list) {
    if (!Array.isArray(list)) return null;
    return list.filter((a) => AnswerLogic.isObject(a) && typeof a.package === 'string' && a.package)
      .map((a) => ({ label: typeof a.label === 'string' && a.label ? a.label : a.package, package: a.package }));
  },

  recoverableList(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((s) => AnswerLogic.isObject(s) && typeof s.id === 'string' && s.id && typeof s.package === 'string');
  },

  clampVolume(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
  },
};

// ---- Audio samples (pure) ---------------------------------------------------------------

const AudioLogic = {
  // Opus channel count from the identification header (byte 9), 2 when too short.
  opusChannels(description) {
    return description.length > 9 ? description[9] : 2;
  },

  floatToInt16Interleaved(left, right) {
    const out = new Int16Array(left.length * 2);
    for (let i = 0; i < left.length; i++) {
      out[2 * i] = Math.max(-32768, Math.min(32767, Math.round(left[i] * 32768)));
      out[2 * i + 1] = Math.max(-32768, Math.min(32767, Math.round(right[i] * 32768)));
    }
    return out;
  },

  // Next start time of the scheduled fallback path; `restart` when the schedule was lost.
  schedule(nextStart, now) {
    if (!(nextStart >= now) || nextStart > now + 0.3) return { start: now + 0.05, restart: true };
    return { start: nextStart, restart: false };
  },
};

// ---- Page state ---------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

const storage = {
  area(kind) {
    try { return kind === 'session' ? window.sessionStorage : window.localStorage; } catch (_) { return null; }
  },
  get(kind, key) {
    try { const s = storage.area(kind); return s ? s.getItem(key) : null; } catch (_) { return null; }
  },
  set(kind, key, value) {
    try { const s = storage.area(kind); if (!s) return false; s.setItem(key, value); return true; } catch (_) { return false; }
  },
  remove(kind, key) {
    try { const s = storage.area(kind); if (s) s.removeItem(key); } catch (_) { /* refused */ }
  },
  json(kind, key) {
    const text = storage.get(kind, key);
    if (text === null) return null;
    try { return JSON.parse(text); } catch (_) { return null; }
  },
};

const metaToken = typeof document !== 'undefined' ? (document.querySelector('meta[name="session"]') || {}).content : '';
const hosted = AuthLogic.isHosted(metaToken);
const bridgeBase = hosted ? 'http://127.0.0.1:8766' : (typeof location !== 'undefined' ? location.origin : '');
let bridgeReady = !hosted;
let token = hosted ? (storage.get('session', 'phoneBridgeToken') || '') : metaToken;

let apps = [];
let connected = false;
let currentSerial = '';
const windows = new Map();
let activeId = null;
let maxWindows = 5;
let pending = false;
let leaving = false;
let desktop = null;
let recoverable = [];
let connectionLost = false;

function errorText(error) {
  if (error && typeof error.message === 'string' && error.message) return error.message;
  return String(error || '');
}

function isAbort(error) {
  return !!error && (error.name === 'AbortError' || error.name === 'TimeoutError');
}

// ---- Bridge requests ----------------------------------------------------------------------

async function api(path, body, timeoutMs = 65000) {
  if (hosted && !token && path !== 'authorize' && path !== 'desktop-link') {
    throw new Error('Sambungkan penghubung lokal terlebih dahulu.');
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const init = {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Session': token, 'Content-Type': 'application/json' },
      mode: 'cors',
      signal: controller.signal,
      targetAddressSpace: 'loopback',
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const response = await fetch(bridgeBase + '/api/' + path, init);
    const text = await response.text();
    if (response.ok) {
      let value;
      try { value = JSON.parse(text); } catch (_) { value = undefined; }
      if (!AnswerLogic.isObject(value)) throw new Error('Jawaban penghubung tidak dapat dibaca.');
      return value;
    }
    let reason = text;
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.error === 'string') reason = parsed.error;
    } catch (_) { /* plain text */ }
    if (hosted && response.status === 403 && path !== 'desktop-link') {
      bridgeReady = false;
      $('connectorSetup').hidden = false;
      showPanel('Device');
      storage.remove('session', 'phoneBridgeToken');
    }
    throw new Error(reason || ('HTTP ' + response.status));
  } finally {
    clearTimeout(timer);
  }
}

function message(text) {
  const line = $('message');
  if (line) line.textContent = text;
  if (desktop && typeof desktop.toast === 'function') desktop.toast(text);
}

async function operation(button, action) {
  if (button && button.disabled) return;
  if (button) button.disabled = true;
  try {
    await action();
  } catch (error) {
    message(isAbort(error) ? 'Operasi melewati batas waktu. Periksa koneksi dan bridge.log.' : errorText(error));
  } finally {
    if (button) button.disabled = false;
    if (button === $('refresh') && !connected) button.disabled = true;
  }
}

function showPanel(name) {
  if (name === 'Apps') { desktop.toggleLauncher(true); return; }
  const device = name !== 'Settings';
  $('panelDevice').hidden = !device;
  $('panelSettings').hidden = device;
  for (const [tab, selected] of [[$('tabDevice'), device], [$('tabSettings'), !device]]) {
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
  }
  desktop.revealDrawer();
}

// ---- Authorisation: website hand-over -----------------------------------------------------

const handover = { timer: null, generation: 0, deadline: 0, reloading: false };

function startHandover() {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  const state = AuthLogic.stateFromBytes(bytes);
  waitForLink(state);
  $('installHint').textContent = 'Izinkan browser membuka Calvorinth. Pada penggunaan pertama, setujui alamat website ini di aplikasi Windows. Menunggu penghubung…';
  location.href = AuthLogic.linkUrl(location.origin, state);
}

function waitForLink(state) {
  clearTimeout(handover.timer);
  const generation = ++handover.generation;
  handover.deadline = Date.now() + AuthLogic.kLinkWindowMs;
  storage.set('session', 'kovanePendingLink', JSON.stringify({ state, created: Date.now() }));
  const check = async () => {
    if (generation !== handover.generation || leaving) return;
    let answer = null;
    try { answer = await api('desktop-link', { state }); } catch (_) { answer = null; }
    if (generation !== handover.generation || leaving) return;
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

function handoverSucceeded(value) {
  token = value;
  bridgeReady = true;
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

function resumePendingLink() {
  const state = AuthLogic.pendingLink(storage.get('session', 'kovanePendingLink'), Date.now());
  if (state) waitForLink(state);
}

async function websiteStart() {
  const ok = await loadState();
  if (ok) {
    bridgeReady = true;
    $('connectorSetup').hidden = true;
    updateInstallUI();
    if (storage.get('session', 'lumbrookLaunchReload') === '1') {
      storage.remove('session', 'lumbrookLaunchReload');
      if (connected) operation($('refresh'), loadApps);
      else showPanel('Device');
    }
  } else {
    message('Penghubung belum diizinkan atau dimulai ulang. Klik Buka Calvorinth, lalu izinkan website ini.');
  }
}

function updateInstallUI() {
  const show = hosted && !bridgeReady;
  $('installerActions').hidden = !show;
  $('startWorkspace').hidden = show;
}

// ---- Authorisation: local page code copy --------------------------------------------------

async function copyConnector() {
  const field = $('connectorToken');
  try {
    await navigator.clipboard.writeText(token);
    message('Kode penghubung disalin. Tempel hanya pada website Calvorinth milik Anda.');
  } catch (_) {
    field.type = 'text';
    field.select();
    message('Salin kode yang ditampilkan secara manual.');
  }
}

// ---- Phone connection ---------------------------------------------------------------------

const discovery = { running: false, timer: null, hostFilter: null, tried: new Set() };
const probe = { timer: null, running: false, failures: 0 };
const iconCache = new Map();
const battery = { request: null, serial: '', last: null, lastSerial: '' };

function pairingDialogOpen() {
  return !!(($('ipDialog') && $('ipDialog').open) || ($('pairQrDialog') && $('pairQrDialog').open));
}

function connectionUI() {
  for (const id of ['dockMirror', 'dockTerminal']) {
    const b = $(id);
    if (b) { b.hidden = false; b.disabled = !connected; }
  }
  if (typeof window.updateDesktopMirrorConnection === 'function') window.updateDesktopMirrorConnection();
  if (typeof window.updateTerminalConnection === 'function') window.updateTerminalConnection();
  for (const win of windows.values()) win.updateRotateButton();
  $('startWorkspace').textContent = connected ? 'Pilih aplikasi →' : 'Hubungkan perangkat →';
}

function setConnected(serial) {
  connected = true;
  currentSerial = serial;
  readBattery();
  $('endpoint').value = serial;
  $('status').textContent = 'Terhubung · ' + serial;
  $('refresh').disabled = false;
  connectionUI();
  desktop.toggleLauncher(true);
}

function setDisconnected() {
  connected = false;
  currentSerial = '';
  $('refresh').disabled = true;
  connectionUI();
  desktop.renderBattery(null);
}

async function loadState() {
  try {
    const state = await api('state');
    recoverable = AnswerLogic.recoverableList(state.recoverable);
    $('restoreSessions').hidden = recoverable.length === 0;
    maxWindows = Number.isInteger(state.maxSessions) ? state.maxSessions : 5;
    if (maxWindows !== 5) setSessionLimit().catch((e) => message(errorText(e)));
    if (typeof state.serial === 'string' && state.serial && state.online !== false) {
      setConnected(state.serial);
    } else {
      connected = false;
      currentSerial = '';
      desktop.renderBattery(null);
    }
    if (state.adb_found === false) message('ADB belum ditemukan. Periksa konfigurasi ANDROID_HOME di panduan.');
    statusSummary();
    if (!connected && state.adb_found !== false) discoverDevices(false).catch(() => {});
    scheduleDiscovery();
    return true;
  } catch (error) {
    message('Penghubung belum siap: ' + errorText(error));
    return false;
  }
}

function acceptConnection(answer) {
  if (!AnswerLogic.isObject(answer) || typeof answer.serial !== 'string' || !answer.serial) {
    throw new Error('Jawaban penghubung tidak lengkap.');
  }
  connected = true;
  discovery.hostFilter = null;
  clearTimeout(discovery.timer);
  if (answer.serial !== currentSerial) {
    apps = [];
    iconCache.clear();
    desktop.renderLauncher();
  }
  setConnected(answer.serial);
  storage.set('local', 'phoneEndpoint', answer.serial);
  scheduleDiscovery();
  message('HP terhubung. Membaca daftar aplikasi…');
  operation($('refresh'), loadApps);
}

function scheduleDiscovery() {
  clearTimeout(discovery.timer);
  discovery.timer = null;
  if (leaving || (hosted && !token)) return;
  discovery.timer = setTimeout(discoveryTick, connected ? 30000 : 10000);
}

async function discoveryTick() {
  discovery.timer = null;
  if (document.visibilityState === 'visible' && !pairingDialogOpen()) {
    if (!connected) {
      await discoverDevices(false).catch(() => {});
    } else if (windows.size === 0) {
      try {
        const state = await api('state');
        if (state.online === false) {
          openConnectionLost();
          currentSerial = '';
          await discoverDevices(false).catch(() => {});
        }
      } catch (_) { /* the probe reports a lasting failure */ }
    }
  }
  scheduleDiscovery();
}

function discoveryReport(text, manual) {
  $('discoveryStatus').textContent = text;
  if (manual) message(text);
}

async function discoverDevices(manual) {
  if (discovery.running || (connected && !manual)) return;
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
      option.textContent = r.label + ' · ' + r.endpoint + (r.advertised ? ' · belum tersambung' : '');
      return option;
    }));
    const several = found.found.length >= 2;
    select.hidden = !several;
    $('connectDetected').hidden = !several;
    if (connected) {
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

async function connectChosen() {
  const select = $('detectedDevices');
  const endpoint = select.value || $('endpoint').value.trim();
  acceptConnection(await api('connect', { endpoint }));
}

function scheduleProbe() {
  clearTimeout(probe.timer);
  if (leaving || connectionLost) return;
  probe.timer = setTimeout(verifyDeviceConnection, 5000);
}

async function verifyDeviceConnection() {
  if (probe.running) return;
  if (!connected || connectionLost || leaving || !currentSerial) {
    scheduleProbe();
    return;
  }
  probe.running = true;
  const serial = currentSerial;
  try {
    const state = await api('state', undefined, 4500);
    if (serial !== currentSerial) return;
    probe.failures = 0;
    if (state.online === false || state.serial !== serial) openConnectionLost();
  } catch (_) {
    if (serial !== currentSerial) return;
    probe.failures++;
    if (probe.failures >= 2) openConnectionLost();
  } finally {
    probe.running = false;
    scheduleProbe();
  }
}

function openConnectionLost() {
  if (connectionLost) return;
  connectionLost = true;
  clearTimeout(probe.timer);
  setDisconnected();
  document.body.classList.add('connection-lost');
  const dialog = $('connectionLostDialog');
  if (!dialog.open) dialog.showModal();
  $('refreshAfterDisconnect').focus();
}

async function readBattery() {
  if (!connected || !currentSerial) {
    battery.last = null;
    desktop.renderBattery(null);
    return;
  }
  const serial = currentSerial;
  if (battery.request && battery.serial === serial) return;
  desktop.renderBattery(battery.lastSerial === serial ? battery.last : null);
  const request = {};
  battery.request = request;
  battery.serial = serial;
  try {
    const answer = await api('battery');
    if (battery.request !== request || serial !== currentSerial || !connected) return;
    if (answer.serial === currentSerial) {
      battery.last = answer;
      battery.lastSerial = serial;
    }
    desktop.renderBattery(battery.lastSerial === serial ? battery.last : null);
  } catch (_) {
    if (battery.request !== request) return;
    battery.last = null;
    desktop.renderBattery(null);
  } finally {
    if (battery.request === request) battery.request = null;
  }
}

// An answer that arrives after another phone was chosen (or the phone was lost) is dropped.
async function loadApps() {
  if (!connected) throw new Error('Hubungkan HP dahulu.');
  const serial = currentSerial;
  message('Membaca aplikasi yang terpasang di HP…');
  const answer = await api('apps');
  if (serial !== currentSerial || !connected) return;
  const list = AnswerLogic.appList(answer.apps);
  if (!list) throw new Error('Jawaban penghubung tidak lengkap.');
  apps = list;
  desktop.renderLauncher();
  loadIcons(list, currentSerial);
  message(list.length + ' aplikasi terbaca. Pilih aplikasi untuk membuka sesi.');
}

async function loadIcons(list, serial) {
  const packages = list.map((a) => a.package);
  for (let i = 0; i < packages.length; i += 24) {
    if (apps !== list || currentSerial !== serial) return;
    let answer;
    try {
      answer = await api('icons', { packages: packages.slice(i, i + 24) });
    } catch (_) {
      continue; // a failed batch is skipped
    }
    if (apps !== list || currentSerial !== serial) return;
    const icons = AnswerLogic.isObject(answer.icons) ? answer.icons : {};
    for (const [pkg, url] of Object.entries(icons)) if (AnswerLogic.isPngDataUrl(url)) iconCache.set(pkg, url);
    repaintIcons();
  }
}

function iconImage(url) {
  const img = document.createElement('img');
  img.src = url;
  img.alt = '';
  img.draggable = false;
  return img;
}

function appIcon(app, cls) {
  const span = document.createElement('span');
  span.className = 'app-icon ' + (cls || '');
  if (app.mode === 'mirror') {
    span.innerHTML = iconSvg('device');
    return span;
  }
  span.dataset.appIcon = app.package;
  paintIcon(span);
  return span;
}

function paintIcon(span) {
  const url = iconCache.get(span.dataset.appIcon);
  if (url) {
    span.replaceChildren(iconImage(url));
  } else {
    const glyph = document.createElement('span');
    glyph.setAttribute('aria-hidden', 'true');
    glyph.textContent = '▦';
    span.replaceChildren(glyph);
  }
}

function repaintIcons() {
  for (const span of document.querySelectorAll('[data-app-icon]')) paintIcon(span);
}

function renderApps() { desktop.renderLauncher(); }

// ---- Audio (page side) ---------------------------------------------------------------------

const audio = { context: null, gain: null, volume: 100, wished: true, running: false, worklet: null, workletLoaded: false };

function readAudioChoices() {
  const stored = storage.get('local', 'phoneAudioVolume');
  audio.volume = stored === null ? 100 : AnswerLogic.clampVolume(stored);
  audio.wished = storage.get('local', 'phoneAudioMuted') !== 'true';
}

function loadWorklet() {
  if (audio.worklet) return audio.worklet;
  audio.worklet = (async () => {
    if (!audio.context.audioWorklet) return false;
    try {
      await audio.context.audioWorklet.addModule('/audio-worklet.js');
      return true;
    } catch (error) {
      message('AudioWorklet belum tersedia; memakai jalur audio cadangan. ' + errorText(error));
      return false;
    }
  })().then((ok) => { audio.workletLoaded = ok; return ok; });
  return audio.worklet;
}

async function enableSound() {
  if (!audio.wished) return false;
  if (!audio.context) {
    audio.context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    audio.gain = audio.context.createGain();
    audio.gain.connect(audio.context.destination);
  }
  await audio.context.resume();
  if (!audio.wished) {
    await audio.context.suspend();
    return false;
  }
  const worklet = await loadWorklet();
  audio.running = audio.context.state === 'running';
  audio.gain.gain.setValueAtTime(audio.running ? audio.volume / 100 : 0, audio.context.currentTime);
  for (const win of windows.values()) win.flushAudio();
  drawAudioControls();
  return worklet;
}

function drawAudioControls() {
  const on = audio.wished && audio.volume > 0;
  setIconButton($('audioToggle'), on ? 'sound' : 'mute', 'Kontrol suara desktop');
  $('audioVolume').value = String(audio.volume);
  $('audioVolumeValue').textContent = audio.volume + '%';
  $('audioMuteLabel').textContent = audio.wished ? 'Bisukan suara' : 'Aktifkan suara';
  $('audioMute').setAttribute('aria-pressed', String(!audio.wished));
  $('audioPermissionStatus').textContent = audio.wished && !audio.running
    ? 'Suara aktif. Menunggu interaksi untuk izin audio browser.' : '';
}

function reportAudio(error) { message('Audio: ' + errorText(error)); }

async function toggleMute() {
  if (audio.wished) {
    audio.wished = false;
    storage.set('local', 'phoneAudioMuted', 'true');
    if (audio.gain) audio.gain.gain.setValueAtTime(0, audio.context.currentTime);
    for (const win of windows.values()) win.flushAudio();
    if (audio.context) await audio.context.suspend();
    audio.running = false;
    drawAudioControls();
  } else {
    audio.wished = true;
    storage.set('local', 'phoneAudioMuted', 'false');
    if (audio.volume === 0) audio.volume = 100;
    drawAudioControls();
    await enableSound();
    storage.set('local', 'phoneAudioVolume', String(audio.volume));
  }
}

async function volumeChanged() {
  audio.volume = AnswerLogic.clampVolume($('audioVolume').value);
  storage.set('local', 'phoneAudioVolume', String(audio.volume));
  if (audio.volume > 0 && !audio.wished) {
    audio.wished = true;
    storage.set('local', 'phoneAudioMuted', 'false');
  }
  if (!audio.running && audio.volume > 0) await enableSound();
  else if (audio.gain) audio.gain.gain.setValueAtTime(audio.running ? audio.volume / 100 : 0, audio.context.currentTime);
  drawAudioControls();
}

function closeAudioPanel() {
  if (desktop) desktop.setPopup($('audioPanel'), false, $('audioToggle'));
}

function toggleAudioPanel() {
  const open = $('audioPanel').hidden;
  if (open) {
    desktop.closeDrawer();
    desktop.toggleLauncher(false);
  }
  desktop.setPopup($('audioPanel'), open, $('audioToggle'));
}

function wireAudioControls() {
  $('audioToggle').addEventListener('click', toggleAudioPanel);
  $('audioMute').addEventListener('click', () => toggleMute().catch(reportAudio));
  $('audioVolume').addEventListener('input', () => volumeChanged().catch(reportAudio));
  document.addEventListener('pointerdown', (e) => {
    if (!$('audioPanel').hidden && !e.target.closest('#audioPanel, #audioControls')) closeAudioPanel();
  });
  $('audioPanel').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { closeAudioPanel(); $('audioToggle').focus(); }
  });
  const unlock = (e) => {
    if (e.isTrusted && audio.wished && !audio.running) enableSound().catch(reportAudio);
  };
  document.addEventListener('pointerdown', unlock, true);
  document.addEventListener('keydown', unlock, true);
}

// ---- Session windows ------------------------------------------------------------------------

let mainDecoderScript = null;

// The main-thread decoder uses the worker file's decoding core, loaded on demand.
function loadMainDecoder() {
  if (typeof H264Pipe === 'function') return Promise.resolve();
  if (!mainDecoderScript) {
    mainDecoderScript = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = '/video-worker.js';
      script.onload = () => resolve();
      script.onerror = () => { mainDecoderScript = null; reject(new Error('video-worker.js')); };
      document.head.append(script);
    });
  }
  return mainDecoderScript;
}

function scrollSettings() {
  if (typeof effectivePreferences === 'function') {
    const p = effectivePreferences();
    if (p) return { mouse: p.mouse, touchpad: p.touchpad, direction: p.direction };
  }
  const s = Number(storage.get('local', 'phoneScrollSensitivity'));
  return { legacy: Number.isInteger(s) && s >= 1 && s <= 100 ? s : 50 };
}

class AppWindow {
  constructor(app, answer) {
    const options = AnswerLogic.isObject(answer.options) ? { ...answer.options } : { size: '1280x720', profile: 'balanced', screenOff: true };
    this.app = { ...app };
    if (options.mode === 'mirror') this.app = { ...this.app, mode: 'mirror', label: 'Mirroring HP' };
    this.id = answer.id;
    this.audio = answer.audio === true;
    this.options = options;
    this.socket = null;
    this.link = 'starting';
    this.retries = 0;
    this.restarting = false;
    this.closed = false;
    this.minimized = false;
    this.reconnectTimer = null;
    this.sizing = { adaptiveOrientation: null };
    this.applyingPreferences = false;
    // video
    this.width = 1280;
    this.height = 720;
    this.mayRequestKey = LinkLogic.keySpacer();
    this.worker = null;
    this.unacked = 0;
    this.pipe = null;
    // audio
    this.player = null;
    this.playerFailed = false;
    this.opus = null;
    this.audioCodec = 'raw';
    this.nextStart = 0;
    this.sources = new Set();
    this.health = null;
    // input
    this.touchDown = false;
    this.touchPointer = null;
    this.wheel = new WheelCoalescer();
    this.scrollPoint = { x: 0, y: 0 };
    this.scrollTimer = null;
    this.rotationPending = false;
    this.rotationTimer = null;
    this.hidden = null;

    this.frame = buildWindowFrame(this.app.label, this.isMirror());
    this.element = this.frame.article;
    this.canvasBox = this.frame.canvasBox;
    this.canvas = this.frame.canvas;
    this.wireControls();
    desktop.attach(this, this.app.label);
    this.setupVideo();
    this.bindInput(this.canvas);
    this.updateAudioCodec(this.audioCodec);
  }

  isMirror() { return this.app.mode === 'mirror' || this.app.package === '__mirror__'; }

  setNotice(text) { this.frame.notice.textContent = text; }

  // -- sending --
  send(msg) {
    const s = this.socket;
    if (!s || s.readyState !== WebSocket.OPEN || this.closed) return false;
    if (!InputLogic.isUrgent(msg) && s.bufferedAmount >= 65536) return false;
    s.send(JSON.stringify(msg));
    return true;
  }

  // -- link --
  // Closes the session socket on purpose: it is taken off the window first, so its late close
  // event never starts reconnection attempts.
  dropSocket() {
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close();
  }

  connect() {
    if (this.closed || leaving) return;
    const socket = new WebSocket(LinkLogic.socketUrl(bridgeBase, this.id, token));
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onmessage = (event) => {
      if (socket !== this.socket || this.closed) return;
      if (typeof event.data === 'string') this.handleText(event.data);
      else this.dispatch(event.data);
    };
    socket.onerror = () => {
      if (socket !== this.socket || this.closed) return;
      this.setNotice('Sambungan terganggu. Memeriksa apakah sesi dapat dipulihkan…');
    };
    socket.onclose = (event) => {
      if (socket !== this.socket || this.closed || this.restarting || leaving) return;
      this.releaseMedia();
      const next = LinkLogic.afterClose(event.code, this.retries);
      if (next.kind === 'retry') {
        this.retries++;
        this.link = 'retry';
        this.setNotice('Sambungan browser terputus. Mencoba kembali ke sesi yang sama…');
        this.reconnectTimer = setTimeout(() => { this.reconnectTimer = null; this.connect(); }, next.delay);
      } else {
        this.link = 'offline';
        this.frame.retry.hidden = false;
        verifyDeviceConnection();
        this.setNotice(next.kind === 'ended'
          ? 'Saluran HP terputus. Periksa Wi-Fi dan port koneksi, lalu gunakan Buka ulang sesi.'
          : 'Penyambungan otomatis belum berhasil. Pastikan penghubung aktif dan alamat HP benar, lalu klik Buka ulang sesi. Jika penghubung dimulai ulang, muat ulang halaman.');
      }
      this.updateRotateButton();
    };
  }

  handleText(text) {
    let msg;
    try { msg = JSON.parse(text); } catch (_) { msg = null; }
    if (!AnswerLogic.isObject(msg) || typeof msg.type !== 'string') {
      this.setNotice('Pesan penghubung tidak dapat dibaca.');
      return;
    }
    try {
      this.handle(msg);
    } catch (error) {
      this.setNotice('Pesan penghubung tidak dapat dibaca. ' + errorText(error));
    }
  }

  handle(msg) {
    const int = (v) => Number.isInteger(v) && v > 0;
    switch (msg.type) {
      case 'connected':
        this.retries = 0;
        this.frame.retry.hidden = true;
        this.link = 'online';
        this.setNotice('Terhubung ke ' + (typeof msg.device === 'string' ? msg.device : 'Android') + '. Menunggu video Android…');
        updateVisibility(true, this.id);
        if (AnswerLogic.isObject(msg.orientation)) this.applyOrientation(msg.orientation);
        desktop.connected(this);
        this.updateRotateButton();
        break;
      case 'size':
        if (int(msg.width) && int(msg.height)) this.newVideoSize(msg.width, msg.height);
        break;
      case 'audio':
        this.updateAudioCodec(msg.codec === 'opus' ? 'opus' : 'raw');
        break;
      case 'resized':
        if (int(msg.width) && int(msg.height)) this.options.size = msg.width + 'x' + msg.height;
        if (typeof msg.layoutPolicy === 'string') this.options.layoutPolicy = msg.layoutPolicy;
        break;
      case 'resizeSkipped':
        desktop.forgetTarget(this);
        desktop.queueResize(this);
        break;
      case 'orientation':
        this.applyOrientation(msg);
        break;
      case 'adaptive':
        this.link = 'online';
        break;
      case 'error':
      case 'warning':
        if (typeof msg.message === 'string') this.setNotice(msg.message);
        break;
      case 'appExited':
        this.close();
        message(this.app.label + ' ditutup.');
        break;
      case 'desktopAction':
        if (msg.action === 'minimize') desktop.hideAll();
        else if (msg.action === 'launcher') desktop.showAll();
        break;
      default:
        break;
    }
  }

  async reopen() {
    if (this.closed || this.restarting) return;
    this.restarting = true;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.frame.retry.disabled = true;
    this.link = 'retry';
    this.dropSocket();
    try {
      const oldId = this.id;
      await api('sessions/' + encodeURIComponent(oldId) + '/stop', {});
      await api('connect', { endpoint: $('endpoint').value.trim() });
      const answer = await api('sessions', { package: this.app.package, ...this.options, screenOff: !this.isMirror(), audio: true });
      if (typeof answer.id !== 'string' || !answer.id) throw new Error('Jawaban penghubung tidak lengkap.');
      if (this.closed) {
        api('sessions/' + encodeURIComponent(answer.id) + '/stop', {}).catch(() => {});
        return;
      }
      windows.delete(oldId);
      this.id = answer.id;
      windows.set(this.id, this);
      if (activeId === oldId) activeId = this.id;
      this.releaseMedia();
      this.audio = answer.audio === true;
      if (AnswerLogic.isObject(answer.options)) this.options = { ...answer.options };
      this.retries = 0;
      this.playerFailed = false;
      this.frame.retry.hidden = true;
      this.setNotice('Sesi baru disiapkan. Posisi aplikasi mengikuti pemulihan Android.');
      this.connect();
      statusSummary();
    } catch (error) {
      this.link = 'offline';
      this.frame.retry.hidden = false;
      this.setNotice('Tidak dapat membuka ulang: ' + errorText(error) + '\n'
        + 'Jika IP/port berubah, tutup sesi lama dan hubungkan ke alamat baru. Jika server dimulai ulang, Ctrl+F5.');
    } finally {
      this.restarting = false;
      this.frame.retry.disabled = false;
      this.updateRotateButton();
    }
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    clearTimeout(this.rotationTimer);
    clearTimeout(this.scrollTimer);
    desktop.detach(this);
    if (this.worker) { this.worker.terminate(); }
    clearTimeout(this.reconnectTimer);
    this.releaseMedia();
    this.worker = null;
    this.dropSocket();
    windows.delete(this.id);
    if (activeId === this.id) {
      activeId = null;
      const next = [...windows.values()].find((w) => !w.minimized);
      if (next) next.activate(false);
    }
    statusSummary();
    try {
      const answer = await api('sessions/' + encodeURIComponent(this.id) + '/stop', {});
      if (answer.backgroundCleanup === 'unavailable') {
        message('Jendela ditutup. Pembersihan proses latar di HP belum berhasil; pastikan Wi-Fi dan Wireless debugging masih aktif saat menutup sesi.');
      }
    } catch (error) {
      message('Jendela ditutup. Jika sesi di HP belum berakhir, periksa bridge.log. ' + errorText(error));
    }
  }

  // -- window management --
  activate(focus) {
    if (this.closed) return;
    const wasActiveVisible = activeId === this.id && !this.minimized && !this.element.hidden;
    this.minimized = false;
    this.element.hidden = false;
    activeId = this.id;
    for (const w of windows.values()) w.element.classList.toggle('active', w === this);
    desktop.raise(this);
    desktop.queueResize(this);
    if (!wasActiveVisible) statusSummary();
    else desktop.updateControls();
    if (focus) {
      this.canvas.focus();
      this.element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }
    updateVisibility();
  }

  minimize() {
    this.element.hidden = true;
    this.minimized = true;
    this.endTouch();
    this.element.classList.remove('active');
    if (activeId === this.id) {
      activeId = null;
      const next = [...windows.values()].find((w) => w !== this && !w.minimized);
      if (next) next.activate(false);
    }
    statusSummary();
    updateVisibility();
  }

  updateScale() {
    // The canvas fills its box and keeps the picture's ratio with object-fit.
  }

  wireControls() {
    const f = this.frame;
    f.back.addEventListener('click', () => this.send({ type: 'key', key: 4 }));
    f.home.addEventListener('click', () => {
      if (this.isMirror()) this.send({ type: 'key', key: 3 });
      else desktop.hideAll();
    });
    f.recent.addEventListener('click', () => {
      if (this.isMirror()) this.send({ type: 'key', key: 187 });
      else desktop.showAll();
    });
    f.rotate.addEventListener('click', () => this.rotate());
    f.retry.addEventListener('click', () => this.reopen());
    f.pcm.addEventListener('click', () => {
      this.options = { ...this.options, audioCodec: 'raw' };
      this.reopen();
    });
  }

  // -- rotation --
  isPortrait() {
    const o = this.options.orientation;
    return o === 'portrait' || (o !== 'landscape' && this.height > this.width);
  }

  updateRotateButton() {
    const b = this.frame.rotate;
    b.hidden = !connected;
    const portrait = this.isPortrait();
    if (this.isMirror()) setIconButton(b, portrait ? 'rotateLandscape' : 'rotatePortrait', 'Orientasi mirroring mengikuti HP');
    else setIconButton(b, portrait ? 'rotateLandscape' : 'rotatePortrait', portrait ? 'Putar ke landscape' : 'Putar ke portrait');
    b.disabled = this.isMirror() || this.minimized || this.link !== 'online' || this.rotationPending;
  }

  rotate() {
    if (this.frame.rotate.disabled) return;
    const o = this.options.orientation;
    let next;
    if (o === 'portrait') next = 'landscape';
    else if (o === 'landscape') next = 'portrait';
    else next = this.height > this.width ? 'landscape' : 'portrait';
    if (this.send({ type: 'rotate', orientation: next })) {
      this.rotationPending = true;
      clearTimeout(this.rotationTimer);
      this.rotationTimer = setTimeout(() => { this.rotationPending = false; this.updateRotateButton(); }, 4000);
      this.updateRotateButton();
    }
  }

  applyOrientation(o) {
    if (typeof o.layoutPolicy === 'string') this.options.layoutPolicy = o.layoutPolicy;
    if (o.rotated === true && (o.state === 'portrait' || o.state === 'landscape')) {
      this.rotationPending = false;
      clearTimeout(this.rotationTimer);
      this.options.orientation = o.state;
      if (typeof rememberAppOrientation === 'function') rememberAppOrientation(this, o.state);
      desktop.rotateWindow(this, o.state);
    }
    this.updateRotateButton();
    this.updateScale();
  }

  // -- video --
  setupVideo() {
    try {
      if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function' || !this.canvas.transferControlToOffscreen) {
        throw new Error('OffscreenCanvas');
      }
      const worker = new Worker('/video-worker.js');
      this.worker = worker;
      const offscreen = this.canvas.transferControlToOffscreen();
      worker.postMessage({ type: 'init', canvas: offscreen }, [offscreen]);
      worker.onmessage = (e) => this.workerMessage(e.data || {});
      worker.onerror = (e) => this.toMainThread((e && e.message) || 'Worker');
    } catch (_) {
      if (this.worker) this.worker.terminate();
      this.worker = null;
      this.replaceCanvas(this.canvas.width, this.canvas.height);
      this.startMainDecoder();
    }
  }

  replaceCanvas(width, height) {
    const fresh = makeVideoCanvas(width, height, this.app.label);
    this.canvas.replaceWith(fresh);
    this.canvas = fresh;
    this.context2d = fresh.getContext('2d', { alpha: false });
  }

  workerMessage(m) {
    if (this.closed) return;
    switch (m.type) {
      case 'ack':
        this.unacked = Math.max(0, this.unacked - 1);
        this.send({ type: 'ack', count: 1 });
        break;
      case 'reset':
        this.requestKeyFrame();
        break;
      case 'fallback':
        this.toMainThread(m.message);
        break;
      case 'dimensions':
        if (m.width > 0 && m.height > 0) { this.width = m.width; this.height = m.height; this.updateScale(); this.updateRotateButton(); }
        break;
      case 'painted':
        this.clearStartNotice();
        break;
      case 'codecError':
        this.setNotice('Video: ' + m.message);
        break;
      default:
        break;
    }
  }

  clearStartNotice() {
    const text = this.frame.notice.textContent;
    if (text.startsWith('Terhubung') || text.startsWith('Menyiapkan')) this.setNotice('');
  }

  toMainThread(reason) {
    if (!this.worker) return;
    this.worker.terminate();
    this.worker = null;
    if (this.unacked > 0) {
      this.send({ type: 'ack', count: Math.min(8, this.unacked) });
      this.unacked = 0;
    }
    this.replaceCanvas(this.width, this.height);
    this.bindInput(this.canvas);
    if (this.pipe) this.pipe.dropConfig();
    this.setNotice('Memakai video cadangan: ' + reason);
    this.startMainDecoder();
    this.requestKeyFrame();
  }

  startMainDecoder() {
    loadMainDecoder().then(() => {
      if (this.closed || this.pipe) return;
      this.pipe = new H264Pipe({
        createDecoder: (init) => new VideoDecoder(init),
        makeChunk: (init) => new EncodedVideoChunk(init),
        requestKey: () => this.requestKeyFrame(),
        configIncomplete: () => this.setNotice('Header H.264 belum lengkap. Tutup dan buka sesi lagi jika gambar tidak muncul.'),
        decodeError: (text) => this.setNotice('Decoder video: ' + text + '. Tutup dan buka ulang sesi.'),
        isHidden: () => this.closed || this.minimized,
        painted: () => this.clearStartNotice(),
        frame: (frame) => {
          if (this.canvas.width !== frame.displayWidth || this.canvas.height !== frame.displayHeight) {
            this.canvas.width = frame.displayWidth;
            this.canvas.height = frame.displayHeight;
            this.width = frame.displayWidth;
            this.height = frame.displayHeight;
            this.updateScale();
          }
          this.context2d.drawImage(frame, 0, 0, this.canvas.width, this.canvas.height);
        },
      });
      this.requestKeyFrame();
    }).catch((error) => this.setNotice('Memakai video cadangan: ' + errorText(error)));
  }

  requestKeyFrame() {
    if (this.mayRequestKey(performance.now())) this.send({ type: 'resetVideo' });
  }

  newVideoSize(width, height) {
    this.width = width;
    this.height = height;
    if (this.pipe) this.pipe.dropConfig();
    if (this.worker) this.worker.postMessage({ type: 'size', width, height });
    else { this.canvas.width = width; this.canvas.height = height; }
    this.updateScale();
    this.updateRotateButton();
  }

  dispatch(buffer) {
    try {
      if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < 1) return;
      const kind = new Uint8Array(buffer, 0, 1)[0];
      if (kind === 1) {
        if (this.worker) {
          this.unacked++;
          this.worker.postMessage({ type: 'packet', buffer }, [buffer]);
        } else {
          try {
            if (this.pipe) this.pipe.handle(new Uint8Array(buffer));
          } finally {
            this.send({ type: 'ack', count: 1 });
          }
        }
      } else if (kind === 2) {
        try { this.playPcm(buffer); } finally { this.send({ type: 'audioAck', count: 1 }); }
      } else if (kind === 3) {
        try { this.playOpus(buffer); } finally { this.send({ type: 'audioAck', count: 1 }); }
      }
    } catch (error) {
      this.setNotice('Pemrosesan media: ' + errorText(error));
    }
  }

  // -- audio --
  updateAudioCodec(codec) {
    this.audioCodec = codec;
    this.frame.pcm.hidden = codec !== 'opus';
  }

  ensurePlayer() {
    if (this.player || this.playerFailed || audio.workletLoaded !== true || !audio.context) return this.player;
    try {
      const node = new AudioWorkletNode(audio.context, 'phone-pcm', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      node.connect(audio.gain);
      node.port.onmessage = (e) => { if (e.data && e.data.type === 'health') this.health = e.data; };
      node.onprocessorerror = () => {
        this.playerFailed = true;
        node.disconnect();
        if (this.player === node) this.player = null;
        this.setNotice('Pemroses audio berhenti; memakai audio cadangan.');
      };
      this.player = node;
    } catch (_) {
      this.playerFailed = true;
    }
    return this.player;
  }

  playPcm(buffer) {
    const length = buffer.byteLength - 1;
    if (!audio.running || length % 4 !== 0 || length === 0) return;
    const player = this.ensurePlayer();
    const copy = buffer.slice(1);
    if (player) player.port.postMessage(copy, [copy]);
    else this.playFallback(new Int16Array(copy));
  }

  playOpus(buffer) {
    const bytes = new Uint8Array(buffer);
    const h = streamHeader(bytes);
    if (!h) return;
    if (h.config) {
      if (typeof AudioDecoder !== 'function') {
        this.setNotice('Decoder Opus tidak tersedia. Buka kontrol suara untuk memakai PCM.');
        this.frame.pcm.hidden = false;
        return;
      }
      if (this.opus && this.opus.state !== 'closed') this.opus.close();
      const description = h.payload.slice();
      this.opus = new AudioDecoder({ output: (data) => this.opusOutput(data), error: (e) => this.opusError(e) });
      this.opus.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: AudioLogic.opusChannels(description), description });
      return;
    }
    if (!this.opus || this.opus.state !== 'configured') return;
    if (this.opus.decodeQueueSize > 8) {
      this.opus.reset();
      this.opus.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
    }
    this.opus.decode(new EncodedAudioChunk({ type: 'key', timestamp: h.pts, data: h.payload }));
  }

  opusOutput(data) {
    try {
      if (!audio.running) return;
      const frames = data.numberOfFrames;
      const left = new Float32Array(frames);
      data.copyTo(left, { planeIndex: 0, format: 'f32-planar' });
      let right = left;
      if (data.numberOfChannels > 1) {
        right = new Float32Array(frames);
        data.copyTo(right, { planeIndex: 1, format: 'f32-planar' });
      } else {
        right = left.slice();
      }
      const player = this.ensurePlayer();
      if (player) player.port.postMessage({ type: 'float', left, right }, [left.buffer, right.buffer]);
      else this.playFallback(AudioLogic.floatToInt16Interleaved(left, right));
    } finally {
      data.close();
    }
  }

  opusError(error) {
    this.setNotice('Audio Opus: ' + errorText(error) + '. Buka kontrol suara untuk memakai PCM.');
    this.frame.pcm.hidden = false;
  }

  playFallback(samples) {
    const ctx = audio.context;
    if (!ctx) return;
    const frames = samples.length / 2;
    const buf = ctx.createBuffer(2, frames, 48000);
    const l = buf.getChannelData(0), r = buf.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      l[i] = samples[2 * i] / 32768;
      r[i] = samples[2 * i + 1] / 32768;
    }
    const plan = AudioLogic.schedule(this.nextStart, ctx.currentTime);
    if (plan.restart) this.stopSources();
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.connect(audio.gain);
    src.onended = () => { src.disconnect(); this.sources.delete(src); };
    src.start(plan.start);
    this.sources.add(src);
    this.nextStart = plan.start + buf.duration;
  }

  stopSources() {
    for (const src of this.sources) {
      try { src.stop(); } catch (_) { /* never started */ }
    }
    this.sources.clear();
  }

  flushAudio() {
    if (this.player) this.player.port.postMessage({ type: 'reset' });
    this.stopSources();
    this.nextStart = 0;
  }

  releaseMedia() {
    if (this.worker) this.worker.postMessage({ type: 'reset' });
    this.unacked = 0;
    if (this.opus && this.opus.state !== 'closed') this.opus.close();
    this.opus = null;
    this.flushAudio();
    if (this.player) {
      this.player.port.postMessage({ type: 'stop' });
      this.player.disconnect();
      this.player = null;
    }
    if (this.pipe) this.pipe.close();
    this.endTouch();
  }

  // -- input --
  videoPoint(e) {
    const r = this.canvas.getBoundingClientRect();
    return InputLogic.pointerToVideo(e.clientX, e.clientY, r, this.width, this.height);
  }

  inPicture(e) {
    const r = this.canvas.getBoundingClientRect();
    return InputLogic.pointerInPicture(e.clientX, e.clientY, r, this.width, this.height);
  }

  endTouch() {
    if (!this.touchDown) return;
    this.touchDown = false;
    this.touchPointer = null;
    this.send({ type: 'touch', action: 1, x: 0, y: 0 });
  }

  // Only the primary pointer drives touches. A press on the bars around the picture is not a
  // touch; a drag that leaves the picture is clamped to its edge, and its release is always sent.
  bindInput(canvas) {
    canvas.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !e.isPrimary) return;
      canvas.focus();
      if (this.touchDown || !this.inPicture(e)) return;
      canvas.setPointerCapture(e.pointerId);
      this.touchDown = true;
      this.touchPointer = e.pointerId;
      const p = this.videoPoint(e);
      this.send({ type: 'touch', action: 0, x: p.x, y: p.y });
      e.preventDefault();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!this.touchDown || e.pointerId !== this.touchPointer) return;
      const p = this.videoPoint(e);
      this.send({ type: 'touch', action: 2, x: p.x, y: p.y });
      e.preventDefault();
    });
    const up = (e) => {
      if (!this.touchDown || e.pointerId !== this.touchPointer) return;
      this.touchDown = false;
      this.touchPointer = null;
      const p = this.videoPoint(e);
      this.send({ type: 'touch', action: 1, x: p.x, y: p.y });
    };
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
    canvas.addEventListener('blur', () => this.endTouch());
    canvas.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      this.send({ type: 'key', key: 4 });
    });
    canvas.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    canvas.addEventListener('keydown', (e) => this.onKey(e));
  }

  onKey(e) {
    const r = InputLogic.canvasKey(e);
    if (r.action === 'paste') this.setNotice('Tempel otomatis belum tersedia. Fokuskan layar lalu ketik langsung.');
    else if (r.action === 'key') { this.send({ type: 'key', key: r.key }); e.preventDefault(); }
    else if (r.action === 'text') { this.send({ type: 'text', text: r.text }); e.preventDefault(); }
  }

  onWheel(e) {
    e.preventDefault();
    if (e.ctrlKey || this.closed || connectionLost) return;
    const units = InputLogic.wheelUnits(e.deltaMode, this.canvas.clientHeight, this.height);
    const factor = InputLogic.scrollMultiplier(e, scrollSettings()) / 60;
    this.wheel.add(e.deltaY, e.deltaX, units, factor);
    this.scrollPoint = this.videoPoint(e);
    if (!this.scrollTimer) this.scrollTimer = setTimeout(() => this.flushScroll(), 16);
  }

  flushScroll() {
    this.scrollTimer = null;
    if (this.closed || connectionLost) return;
    const taken = this.wheel.take();
    if (!taken) return;
    const sent = this.send({ type: 'scroll', x: this.scrollPoint.x, y: this.scrollPoint.y, amount: taken.amount, amountX: taken.amountX });
    this.wheel.settle(sent, taken);
    if (sent && this.wheel.pending()) this.scrollTimer = setTimeout(() => this.flushScroll(), 16);
  }
}

// Header reading shared with the Opus path (the video file may not be loaded on this thread).
function streamHeader(bytes) {
  if (!bytes || bytes.length < 13) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const hi = view.getUint32(1), lo = view.getUint32(5);
  return { config: (hi & 0x40000000) !== 0, key: (hi & 0x20000000) !== 0, pts: (hi & 0x1fffffff) * 4294967296 + lo, payload: bytes.subarray(13) };
}

function windowVisible(win) {
  const saving = win.options && win.options.saving;
  if (saving === 'off') return true;
  if (saving === undefined && !checked('adaptive')) return true;
  return !document.hidden && !win.minimized;
}

function updateVisibility(force, onlyId) {
  for (const win of windows.values()) {
    if (onlyId && win.id !== onlyId) continue;
    const visible = windowVisible(win);
    if (!force && win.hidden === !visible) continue;
    win.hidden = !visible;
    if (win.worker) win.worker.postMessage({ type: 'visibility', visible });
    win.send({ type: 'visibility', visible });
  }
}

// ---- Opening sessions -----------------------------------------------------------------------

async function setSessionLimit() {
  let answer;
  try {
    answer = await api('settings', { maxSessions: 5 });
  } catch (_) {
    throw new Error('Penghubung belum mendukung pembaruan ini. Hentikan Calvorinth lama melalui tray, lalu jalankan Calvorinth.exe terbaru.');
  }
  if (answer.maxSessions !== 5) throw new Error('Penghubung belum menerapkan pembaruan. Hentikan Calvorinth lama melalui tray, lalu jalankan Calvorinth.exe terbaru.');
  maxWindows = 5;
}

async function opusSupported() {
  try {
    if (typeof AudioDecoder !== 'function') return false;
    const r = await AudioDecoder.isConfigSupported({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
    return !!r.supported;
  } catch (_) {
    return false;
  }
}

async function checkedCodec(codec) {
  if (codec !== 'opus') return codec || 'raw';
  if (await opusSupported()) return 'opus';
  message('Opus belum didukung browser ini; memakai PCM.');
  return 'raw';
}

function selectValue(id, fallback) {
  const el = $(id);
  return el && el.value ? el.value : fallback;
}

async function sessionBody(app) {
  const mirror = app.mode === 'mirror';
  const orientation = selectValue('orientation', 'window');
  const densityNumber = Number(selectValue('density', ''));
  const body = {};
  if (mirror) body.mode = 'mirror';
  body.package = app.package;
  body.layoutPolicy = checked('adaptiveLayout') ? 'adaptive' : 'window';
  const proposed = desktop.initialSize(app, orientation);
  const size = proposed || selectValue('resolution', '');
  if (size) body.size = size;
  body.density = Number.isFinite(densityNumber) && densityNumber > 0 ? densityNumber : 240;
  body.orientation = orientation;
  body.screenOff = !mirror;
  body.audio = true;
  body.audioCodec = await checkedCodec(selectValue('audioCodec', 'raw'));
  body.profile = selectValue('quality', 'balanced');
  const prefs = typeof sessionPreferences === 'function' ? sessionPreferences(app) : null;
  if (prefs) {
    Object.assign(body, prefs);
    const preferred = desktop.initialPreferenceSize(app, prefs);
    if (preferred) body.size = preferred;
    body.audioCodec = await checkedCodec(prefs.audioCodec);
  }
  return body;
}

async function openApp(app) {
  if (pending) return;
  for (const win of windows.values()) {
    if (win.app.package === app.package) { win.activate(true); return; }
  }
  if (!connected) { message('Hubungkan HP dahulu.'); return; }
  if (typeof VideoDecoder !== 'function') { message('Browser belum mendukung WebCodecs. Gunakan Chrome atau Edge terbaru di localhost.'); return; }
  pending = true;
  let created = null;
  try {
    await setSessionLimit();
    // resume() may wait for a user gesture; the open does not wait for it.
    if (!audio.context) enableSound().catch(() => {});
    const answer = await api('sessions', await sessionBody(app));
    if (typeof answer.id !== 'string' || !answer.id) throw new Error('Jawaban penghubung tidak lengkap.');
    created = answer.id;
    const win = new AppWindow(app, answer);
    windows.set(win.id, win);
    win.activate(true);
    win.connect();
    message('Sesi dimulai. Klik layar aplikasi untuk menggunakan keyboard.');
  } catch (error) {
    if (created && !windows.has(created)) api('sessions/' + encodeURIComponent(created) + '/stop', {}).catch(() => {});
    message(errorText(error));
  } finally {
    pending = false;
  }
}

function restoreSessions() {
  for (const session of recoverable) {
    if (windows.has(session.id)) continue;
    const app = { label: typeof session.label === 'string' ? session.label : session.package, package: session.package };
    const win = new AppWindow(app, session);
    windows.set(win.id, win);
    win.activate(true);
    win.connect();
  }
  recoverable = [];
  $('restoreSessions').hidden = true;
}

async function downloadDiagnostics() {
  const report = await api('diagnostics');
  report.browser = {
    version: '1.19-rc1',
    audioPath: audio.workletLoaded === true ? 'AudioWorklet' : 'fallback',
    audioState: audio.context ? audio.context.state : 'not-created',
    windows: [...windows.values()].map((w) => ({
      id: w.id,
      link: w.link,
      retries: w.retries,
      decoderQueue: w.pipe ? w.pipe.queueSize() : 0,
      audioHealth: w.health || null,
    })),
  };
  const blob = new Blob([JSON.stringify(report, null, 2)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'Lumbrook_Diagnosis.json';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// ---- Keyboard outside the canvas ------------------------------------------------------------

function arrowTarget(e) {
  if (e.defaultPrevented || !InputLogic.kArrows.has(e.key) || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  const t = e.target;
  if (t && t.closest && (t.isContentEditable || t.closest('input, textarea, select, dialog, #controlPanel, #desktopLauncher, #audioPanel'))) return null;
  const win = windows.get(activeId);
  return win && !win.minimized ? win : null;
}

// ---- Start-up and lifecycle -----------------------------------------------------------------

function restoreLegacyControls() {
  for (const [id, key] of [['adaptive', 'phoneAdaptive'], ['adaptiveLayout', 'phoneAdaptiveLayout'], ['syncAndroidSize', 'phoneSyncSize']]) {
    const box = $(id);
    const stored = storage.get('local', key);
    if (box && (stored === 'true' || stored === 'false')) box.checked = stored === 'true';
    if (box) box.addEventListener('change', () => {
      storage.set('local', key, String(box.checked));
      for (const win of windows.values()) desktop.queueResize(win);
    });
  }
  const quality = $('quality');
  const q = storage.get('local', 'phonequality');
  if (quality && ['balanced', 'light', 'sharp', 'text'].includes(q)) quality.value = q;
  if (quality) quality.addEventListener('change', () => storage.set('local', 'phonequality', quality.value));
}

function wirePage() {
  $('drawerClose').title = 'Tutup panel';
  for (const tab of [$('tabDevice'), $('tabSettings')]) {
    tab.addEventListener('click', () => showPanel(tab === $('tabDevice') ? 'Device' : 'Settings'));
    tab.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      const other = tab === $('tabDevice') ? $('tabSettings') : $('tabDevice');
      showPanel(other === $('tabDevice') ? 'Device' : 'Settings');
      other.focus();
      e.preventDefault();
    });
  }
  $('discoverDevices').addEventListener('click', () => operation($('discoverDevices'), () => discoverDevices(true)));
  $('detectedDevices').addEventListener('change', () => { $('endpoint').value = $('detectedDevices').value; });
  $('connectDetected').addEventListener('click', () => operation($('connectDetected'), connectChosen));
  $('refresh').addEventListener('click', () => operation($('refresh'), loadApps));
  $('restoreSessions').addEventListener('click', restoreSessions);
  $('diagnostics').addEventListener('click', () => operation($('diagnostics'), downloadDiagnostics));
  $('copyConnector').addEventListener('click', copyConnector);
  $('refreshAfterDisconnect').addEventListener('click', () => location.reload());
  $('connectionLostDialog').addEventListener('cancel', (e) => e.preventDefault());
  $('startWorkspace').addEventListener('click', () => {
    if (connected) {
      desktop.toggleLauncher(true);
      if (!apps.length) operation($('refresh'), loadApps);
    } else {
      showPanel('Device');
    }
  });
  let privacyOpener = null;
  for (const el of document.querySelectorAll('[data-open-privacy]')) {
    el.addEventListener('click', () => {
      privacyOpener = el;
      const dialog = $('privacyDialog');
      if (!dialog.open) dialog.showModal();
    });
  }
  $('closePrivacy').addEventListener('click', () => $('privacyDialog').close());
  $('privacyDialog').addEventListener('close', () => { if (privacyOpener) privacyOpener.focus(); });
  document.addEventListener('keydown', (e) => {
    const win = arrowTarget(e);
    if (win && win.send({ type: 'key', key: InputLogic.kKeyCodes[e.key] })) e.preventDefault();
  });
  document.addEventListener('visibilitychange', () => {
    updateVisibility();
    if (!document.hidden && !connected) scheduleDiscovery();
    if (!document.hidden) for (const win of windows.values()) desktop.queueResize(win);
  });
  window.addEventListener('pagehide', () => {
    leaving = true;
    clearTimeout(discovery.timer);
    clearTimeout(probe.timer);
    for (const win of windows.values()) if (win.socket) win.socket.close();
  });
  window.addEventListener('pageshow', (e) => { if (e.persisted) location.reload(); });
  window.addEventListener('resize', () => desktop.layout());
}

function startPage() {
  desktop = new LumbrookShell();
  readAudioChoices();
  const last = storage.get('local', 'phoneEndpoint');
  if (last) $('endpoint').value = last;
  restoreLegacyControls();
  $('layout').value = 'desktop';
  wirePage();
  wireAudioControls();
  showPanel('Device');
  $('connectorSetup').hidden = !hosted;
  $('localConnector').hidden = hosted;
  if (!hosted) {
    $('connectorToken').value = token;
    loadState();
  } else if (token) {
    websiteStart();
  }
  desktop.init();
  drawAudioControls();
  if (typeof initPreferences === 'function') initPreferences();
  connectionUI();
  statusSummary();
  scheduleProbe();
  document.body.classList.add('ui-ready');
}

if (typeof document !== 'undefined' && document.getElementById('windows')) startPage();

if (typeof module === 'object' && module.exports) {
  module.exports = { InputLogic, WheelCoalescer, LinkLogic, AuthLogic, AnswerLogic, AudioLogic };
}
