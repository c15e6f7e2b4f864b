// The page's preferences: the record and the remembered rotations, loaded once at start and
// written back to local storage after every change.
import { storage } from '../util/storage.js';
import { message } from '../page/shell.js';
import { PreferenceRules } from './preferences.js';

const kStoreKey = 'phonePreferencesV2';

// loaded: the store was read; global: the record; orientations: package -> rotation.
export const preferences = { loaded: false, global: null, orientations: {} };

// Writes the store; a refused write is reported and answers false.
export function writeStore() {
  if (storage.set('local', kStoreKey, PreferenceRules.storeText(preferences))) return true;
  message('Browser tidak dapat menyimpan preferensi.');
  return false;
}

// The earlier per-control values and the hidden checkboxes' states.
function legacyValues(checkbox) {
  const get = (key) => storage.get('local', key);
  return {
    quality: get('phonequality'),
    resolution: get('phoneresolution'),
    density: get('phonedensity'),
    orientation: get('phoneorientation'),
    audioCodec: get('phoneaudioCodec'),
    syncAndroidSize: checkbox('syncAndroidSize'),
    adaptive: checkbox('adaptive'),
    scrollSensitivity: get('phoneScrollSensitivity'),
  };
}

// checkbox(id): whether that hidden checkbox is on (restored before this runs).
export function loadPreferences(checkbox) {
  const loaded = PreferenceRules.load(storage.get('local', kStoreKey), legacyValues(checkbox));
  preferences.global = loaded.global;
  preferences.orientations = loaded.orientations;
  preferences.loaded = true;
  storage.set('local', 'phoneSettingsRevision', '5');
  writeStore();
}

export function sessionPreferences(app) {
  if (!preferences.loaded) return null;
  return PreferenceRules.sessionPreferences(preferences.global, preferences.orientations, app);
}

export function effectivePreferences() {
  return { ...(preferences.loaded ? preferences.global : PreferenceRules.validate(null)) };
}

export function rememberAppOrientation(win, orientation) {
  if (!preferences.loaded || win.isMirror() || !preferences.global.remember) return;
  if (orientation !== 'portrait' && orientation !== 'landscape') return;
  preferences.orientations = { ...preferences.orientations, [win.app.package]: orientation };
  writeStore();
}

// The scroll multiplier's inputs: the preferences, or the earlier stored sensitivity before
// they are loaded.
export function scrollSettings() {
  if (preferences.loaded) return PreferenceRules.scrollSettings(preferences.global);
  const s = Number(storage.get('local', 'phoneScrollSensitivity'));
  return { legacy: Number.isInteger(s) && s >= 1 && s <= 100 ? s : 50 };
}
