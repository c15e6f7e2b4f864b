// Sound on the page: the audio context and its volume, the worklet, mute and volume controls,
// and the browser's permission to play.
import { $ } from '../util/dom.js';
import { storage } from '../util/storage.js';
import { errorText } from '../util/errors.js';
import { AnswerLogic } from '../bridge/answers.js';
import { page, message } from '../page/shell.js';
import { sessions } from '../session/state.js';
import { setIconButton } from '../desktop.js';

// ---- Audio (page side) ---------------------------------------------------------------------

export const audio = { context: null, gain: null, volume: 100, wished: true, running: false, worklet: null, workletLoaded: false };

export function readAudioChoices() {
  const stored = storage.get('local', 'phoneAudioVolume');
  audio.volume = stored === null ? 100 : AnswerLogic.clampVolume(stored);
  audio.wished = storage.get('local', 'phoneAudioMuted') !== 'true';
}

export function loadWorklet() {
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

export async function enableSound() {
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
  for (const win of sessions.windows.values()) win.flushAudio();
  drawAudioControls();
  return worklet;
}

// Full volume and sound wished, as after a settings reset.
export function resetSound() {
  audio.volume = 100;
  audio.wished = true;
  storage.set('local', 'phoneAudioVolume', '100');
  storage.set('local', 'phoneAudioMuted', 'false');
  if (audio.gain) audio.gain.gain.setValueAtTime(audio.running ? 1 : 0, audio.context.currentTime);
  drawAudioControls();
}

export function drawAudioControls() {
  const on = audio.wished && audio.volume > 0;
  setIconButton($('audioToggle'), on ? 'sound' : 'mute', 'Kontrol suara desktop');
  $('audioVolume').value = String(audio.volume);
  $('audioVolumeValue').textContent = audio.volume + '%';
  $('audioMuteLabel').textContent = audio.wished ? 'Bisukan suara' : 'Aktifkan suara';
  $('audioMute').setAttribute('aria-pressed', String(!audio.wished));
  $('audioPermissionStatus').textContent = audio.wished && !audio.running
    ? 'Suara aktif. Menunggu interaksi untuk izin audio browser.' : '';
}

export function reportAudio(error) { message('Audio: ' + errorText(error)); }

export async function toggleMute() {
  if (audio.wished) {
    audio.wished = false;
    storage.set('local', 'phoneAudioMuted', 'true');
    if (audio.gain) audio.gain.gain.setValueAtTime(0, audio.context.currentTime);
    for (const win of sessions.windows.values()) win.flushAudio();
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

export async function volumeChanged() {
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

export function closeAudioPanel() {
  if (page.desktop) page.desktop.setPopup($('audioPanel'), false, $('audioToggle'));
}

export function toggleAudioPanel() {
  const open = $('audioPanel').hidden;
  if (open) {
    page.desktop.closeDrawer();
    page.desktop.toggleLauncher(false);
  }
  page.desktop.setPopup($('audioPanel'), open, $('audioToggle'));
}

export function wireAudioControls() {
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
