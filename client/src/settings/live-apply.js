// Applying changed preferences to the open sessions: one run at a time, windows one after the
// other, 350 ms after the last change; and restarting the sessions whose stream settings
// changed. The page's parts come in through `host`:
//   windows()                 the open windows, in the page's order
//   preferencesFor(app)       the session preferences of an app, or null
//   drawingBox(win)           the window's drawing area {w, h}
//   targetSize(win, box, o)   the size the window asks for with options o: {width, height}
//   post(win, body)           POST sessions/<id>/settings
//   cancelResize(win)         drop a queued size request
//   applied(win)              refresh after a success (rotation button, scaling, visibility)
//   status(text), restartShown(bool), restartEnabled(bool)
//   setTimeout, clearTimeout
import { errorText } from '../util/errors.js';

export const LiveTexts = {
  applying: 'Menerapkan pengaturan…',
  failed: 'Sebagian sesi belum dapat diperbarui. Periksa pesan pada jendela aplikasi.',
  restart: 'Ukuran, DPI, orientasi, dan mode hemat diterapkan. FPS, bitrate, atau audio memerlukan mulai ulang sesi.',
  applied: 'Pengaturan diterapkan pada sesi terbuka.',
  saved: 'Pengaturan tersimpan untuk semua aplikasi.',
  restartFailed: 'Mulai ulang sesi gagal.',
  notice: 'Pengaturan langsung gagal: ',
};

const kDelay = 350;

// The status line after a run.
export function liveStatus(counts) {
  if (counts.failed > 0) return LiveTexts.failed;
  if (counts.restart > 0) return LiveTexts.restart;
  if (counts.updated > 0) return LiveTexts.applied;
  return LiveTexts.saved;
}

export function createLiveApply(host) {
  const state = { timer: null, dirty: false, running: false, restarting: false };

  function schedule() {
    host.clearTimeout(state.timer);
    state.dirty = true;
    host.status(LiveTexts.applying);
    state.timer = host.setTimeout(() => { state.timer = null; apply(); }, kDelay);
  }

  async function updateWindow(win, counts) {
    const prefs = host.preferencesFor(win.app);
    if (!prefs) return;
    if (!win.isMirror()) {
      const size = host.targetSize(win, host.drawingBox(win), { ...win.options, ...prefs });
      if (size) prefs.size = size.width + 'x' + size.height;
    }
    win.applyingPreferences = true;
    host.cancelResize(win);
    try {
      const answer = await host.post(win, prefs);
      if (win.closed) return;
      if (answer && typeof answer.options === 'object' && answer.options && !Array.isArray(answer.options)) win.options = { ...answer.options };
      const restart = answer && Array.isArray(answer.restartRequired) ? answer.restartRequired : [];
      if (restart.length > 0) {
        win.pendingStreamSettings = prefs;
        counts.restart++;
      } else {
        win.pendingStreamSettings = null;
      }
      host.applied(win);
      counts.updated++;
    } catch (error) {
      counts.failed++;
      win.setNotice(LiveTexts.notice + errorText(error));
    } finally {
      win.applyingPreferences = false;
    }
  }

  async function apply() {
    if (state.running) return;
    state.running = true;
    try {
      do {
        state.dirty = false;
        const counts = { updated: 0, failed: 0, restart: 0 };
        for (const win of host.windows()) {
          if (!win.closed) await updateWindow(win, counts);
        }
        host.restartShown(counts.restart > 0);
        host.status(liveStatus(counts));
      } while (state.dirty);
    } finally {
      state.running = false;
    }
  }

  // Reopens, one after the other, every window whose stream settings wait for a restart.
  async function restart() {
    if (state.restarting) return;
    state.restarting = true;
    host.restartEnabled(false);
    try {
      for (const win of host.windows()) {
        if (win.closed || !win.pendingStreamSettings) continue;
        win.options = { ...win.options, ...win.pendingStreamSettings };
        await win.reopen();
        if (win.link === 'offline') throw new Error(LiveTexts.restartFailed);
        win.pendingStreamSettings = null;
      }
      host.restartShown(false);
      host.status(LiveTexts.applied);
    } catch (_) {
      host.status(LiveTexts.failed);
    } finally {
      state.restarting = false;
      host.restartEnabled(true);
    }
  }

  return { schedule, apply, restart, state };
}
