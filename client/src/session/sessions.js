// Opening, restoring and tracking session windows: the session request with its display size
// and stream settings, the session limit, visibility for power saving, the workspace status
// and the diagnostics download.
import { $, checked } from '../util/dom.js';
import { errorText } from '../util/errors.js';
import { api } from '../bridge/client.js';
import { page, message, notify } from '../page/shell.js';
import { phone } from '../phone/state.js';
import { loadApps } from '../phone/connection.js';
import { audio, enableSound } from '../media/page-audio.js';
import { InputLogic } from '../input/logic.js';
import { AppWindow } from './app-window.js';
import { sessions } from './state.js';

// preferences(app): the stored preferences a new session of `app` starts with, or null
// (supplied by the preferences panel).
export const sessionHooks = { preferences: null };

// Workspace status after a change of the window set or of activation.
export function statusSummary() {
  $('empty').hidden = sessions.windows.size > 0;
  page.desktop.renderLauncher();
  page.desktop.renderTaskbar();
  page.desktop.updateControls();
  for (const win of sessions.windows.values()) win.updateSoundBadge();
}

export function windowVisible(win) {
  const saving = win.options && win.options.saving;
  if (saving === 'off') return true;
  if (saving === undefined && !checked('adaptive')) return true;
  return !document.hidden && !win.minimized;
}

export function updateVisibility(force, onlyId) {
  for (const win of sessions.windows.values()) {
    if (onlyId && win.id !== onlyId) continue;
    const visible = windowVisible(win);
    if (!force && win.hidden === !visible) continue;
    win.hidden = !visible;
    if (win.worker) win.worker.postMessage({ type: 'visibility', visible });
    win.send({ type: 'visibility', visible });
  }
}

export async function setSessionLimit() {
  let answer;
  try {
    answer = await api('settings', { maxSessions: 5 });
  } catch (_) {
    throw new Error('Penghubung belum mendukung pembaruan ini. Hentikan Calvorinth lama melalui tray, lalu jalankan Calvorinth.exe terbaru.');
  }
  if (answer.maxSessions !== 5) throw new Error('Penghubung belum menerapkan pembaruan. Hentikan Calvorinth lama melalui tray, lalu jalankan Calvorinth.exe terbaru.');
  sessions.maxWindows = 5;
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

export async function sessionBody(app) {
  const mirror = app.mode === 'mirror';
  const orientation = selectValue('orientation', 'window');
  const densityNumber = Number(selectValue('density', ''));
  const body = {};
  if (mirror) body.mode = 'mirror';
  body.package = app.package;
  body.layoutPolicy = checked('adaptiveLayout') ? 'adaptive' : 'window';
  const proposed = page.desktop.initialSize(app, orientation);
  const size = proposed || selectValue('resolution', '');
  if (size) body.size = size;
  body.density = Number.isFinite(densityNumber) && densityNumber > 0 ? densityNumber : 240;
  body.orientation = orientation;
  body.screenOff = !mirror;
  body.audio = true;
  body.audioCodec = await checkedCodec(selectValue('audioCodec', 'raw'));
  body.profile = selectValue('quality', 'balanced');
  const prefs = sessionHooks.preferences ? sessionHooks.preferences(app) : null;
  if (prefs) {
    Object.assign(body, prefs);
    const preferred = page.desktop.initialPreferenceSize(app, prefs);
    if (preferred) body.size = preferred;
    body.audioCodec = await checkedCodec(prefs.audioCodec);
  }
  return body;
}

// The bridge's refusal of a package it has not listed since the phone's apps last changed
// (an install or uninstall makes it forget its list).
export const kStaleAppList = 'Muat ulang daftar aplikasi HP sebelum membukanya.';

// Opens `app` in a window; a failure is told over the workspace. `reloaded`: the app list was
// just read again for this click.
export async function openApp(app, reloaded = false) {
  if (sessions.pending) return;
  for (const win of sessions.windows.values()) {
    if (win.app.package === app.package) { win.activate(true); return; }
  }
  if (!phone.connected) { notify('Hubungkan HP dahulu.'); return; }
  if (typeof VideoDecoder !== 'function') { notify('Browser belum mendukung WebCodecs. Gunakan Chrome atau Edge terbaru di localhost.'); return; }
  sessions.pending = true;
  let created = null;
  let stale = false;
  try {
    await setSessionLimit();
    // resume() may wait for a user gesture; the open does not wait for it.
    if (!audio.context) enableSound().catch(() => {});
    const answer = await api('sessions', await sessionBody(app));
    if (typeof answer.id !== 'string' || !answer.id) throw new Error('Jawaban penghubung tidak lengkap.');
    created = answer.id;
    const win = new AppWindow(app, answer);
    sessions.windows.set(win.id, win);
    win.activate(true);
    win.connect();
    message('Sesi dimulai. Klik layar aplikasi untuk menggunakan keyboard.');
  } catch (error) {
    if (created && !sessions.windows.has(created)) api('sessions/' + encodeURIComponent(created) + '/stop', {}).catch(() => {});
    stale = !reloaded && error instanceof Error && error.message === kStaleAppList;
    if (!stale) notify(errorText(error));
  } finally {
    sessions.pending = false;
  }
  if (stale) await openFromFreshList(app);
}

// The app list is read again; the app opens if the phone still has it.
async function openFromFreshList(app) {
  try {
    await loadApps();
  } catch (error) {
    notify(errorText(error));
    return;
  }
  const listed = phone.apps.find((a) => a.package === app.package);
  if (listed) await openApp(listed, true);
  else notify(app.label + ' tidak ada lagi di HP.');
}

export function restoreSessions() {
  for (const session of sessions.recoverable) {
    if (sessions.windows.has(session.id)) continue;
    const app = { label: typeof session.label === 'string' ? session.label : session.package, package: session.package };
    const win = new AppWindow(app, session);
    sessions.windows.set(win.id, win);
    win.activate(true);
    win.connect();
  }
  sessions.recoverable = [];
  $('restoreSessions').hidden = true;
}

export async function downloadDiagnostics() {
  const report = await api('diagnostics');
  report.browser = {
    version: '1.19-rc1',
    audioPath: audio.workletLoaded === true ? 'AudioWorklet' : 'fallback',
    audioState: audio.context ? audio.context.state : 'not-created',
    windows: [...sessions.windows.values()].map((w) => ({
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

// The window that arrow keys pressed outside any field go to, or null.
export function arrowTarget(e) {
  if (e.defaultPrevented || !InputLogic.kArrows.has(e.key) || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  const t = e.target;
  if (t && t.closest && (t.isContentEditable || t.closest('input, textarea, select, dialog, #controlPanel, #desktopLauncher, #audioPanel'))) return null;
  const win = sessions.windows.get(sessions.activeId);
  return win && !win.minimized ? win : null;
}
