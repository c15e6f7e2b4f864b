// The Settings form: its choices, drawing it from the preferences, storing every change and
// applying it to the open sessions, reset, and restarting the sessions whose stream settings
// changed.
import { $ } from '../util/dom.js';
import { storage } from '../util/storage.js';
import { api } from '../bridge/client.js';
import { page, message } from '../page/shell.js';
import { localisation } from '../i18n.js';
import { sessions } from '../session/state.js';
import { updateVisibility } from '../session/sessions.js';
import { resetSound } from '../media/page-audio.js';
import { DisplaySizing } from '../desktop.js';
import { PreferenceRules, FormChoices } from './preferences.js';
import { preferences, writeStore, sessionPreferences } from './store.js';
import { createLiveApply } from './live-apply.js';

const kSelects = ['resolution', 'density', 'orientation', 'layoutPreference', 'sizePolicy', 'fpsChoice', 'bitrateChoice',
  'audioCodec', 'opusBitrate', 'savingMode', 'scrollDirection'];
const kFields = ['sourceWidth', 'sourceHeight', 'customDensity', 'customFps', 'customBitrate', 'scrollSensitivity', 'touchpadSensitivity'];
const kChanges = ['resolution', 'sourceWidth', 'sourceHeight', 'density', 'customDensity', 'orientation', 'layoutPreference',
  'sizePolicy', 'fpsChoice', 'customFps', 'bitrateChoice', 'customBitrate', 'audioCodec', 'opusBitrate', 'savingMode',
  'rememberOrientation', 'scrollDirection'];
const kEarlierKeys = ['phonequality', 'phoneresolution', 'phonedensity', 'phoneorientation', 'phoneaudioCodec', 'phoneAdaptive',
  'phoneAdaptiveLayout', 'phoneSyncSize', 'phoneScrollSensitivity'];

function fillOptions(id, values, label, custom) {
  const select = $(id);
  const options = values.map((v) => new Option(label(v), String(v)));
  if (custom) options.push(new Option('Isi sendiri', 'custom'));
  select.replaceChildren(...options);
}

// The numbered choices of the form; the named ones are in the markup.
function fillChoices() {
  fillOptions('resolution', FormChoices.kResolutions, (v) => v.replace('x', '×'), true);
  $('resolution').value = FormChoices.kDefaultResolution;
  fillOptions('density', FormChoices.kDensities, (v) => v + ' DPI', true);
  $('density').value = '160';
  fillOptions('fpsChoice', FormChoices.kFps, (v) => v + ' fps', true);
  $('fpsChoice').value = '30';
  fillOptions('bitrateChoice', FormChoices.kBitrates, (v) => v + ' Mbps', true);
  $('bitrateChoice').value = '4';
  fillOptions('opusBitrate', FormChoices.kOpusBitrates, (v) => v + ' kbps', false);
}

function formValues() {
  const v = {};
  for (const id of [...kSelects, ...kFields]) v[id] = $(id).value;
  v.rememberOrientation = $('rememberOrientation').checked;
  return v;
}

// The row of a custom field is the field's own block.
const row = (id) => $(id).closest('.settings-field') || $(id);

function drawVisibility() {
  const shown = FormChoices.visibility(formValues());
  $('customPreferences').hidden = false;
  $('customResolution').hidden = !shown.customResolution;
  row('customDensity').hidden = !shown.customDensity;
  row('customFps').hidden = !shown.customFps;
  row('customBitrate').hidden = !shown.customBitrate;
  $('opusBitrate').disabled = !shown.opusBitrate;
  $('scrollSensitivityValue').textContent = FormChoices.sensitivityText($('scrollSensitivity').value);
  $('touchpadSensitivityValue').textContent = FormChoices.sensitivityText($('touchpadSensitivity').value);
}

export function drawForm() {
  const v = FormChoices.values(preferences.global);
  for (const [id, value] of Object.entries(v)) {
    if (id === 'rememberOrientation') $(id).checked = value;
    else $(id).value = value;
  }
  drawVisibility();
}

function saveChange() {
  drawVisibility();
  const read = FormChoices.read(formValues());
  if (read.invalid) {
    message('Nilai tidak valid: ' + read.invalid + '. Periksa batas, ukuran genap, dan total piksel.');
    return;
  }
  const before = preferences.global;
  if (read.record.orientation !== before.orientation || read.record.layout !== before.layout) preferences.orientations = {};
  preferences.global = read.record;
  writeStore();
  live.schedule();
}

function resetPreferences() {
  preferences.global = PreferenceRules.validate(null);
  preferences.orientations = {};
  resetSound();
  localisation.setLanguage('en');
  for (const key of kEarlierKeys) storage.remove('local', key);
  writeStore();
  drawForm();
  live.schedule();
}

// The window's drawing area, or that of its stored rect when it has no size yet.
function drawingBox(win) {
  const box = page.desktop.measuredBox(win);
  if (box.w > 0 && box.h > 0) return box;
  const record = page.desktop.record(win);
  const rect = record && record.rect ? record.rect : { w: 960, h: 590 };
  return DisplaySizing.drawingArea(rect);
}

export const live = createLiveApply({
  windows: () => [...sessions.windows.values()],
  preferencesFor: (app) => sessionPreferences(app),
  drawingBox,
  targetSize: (win, box, options) => DisplaySizing.extendedTarget(box, options, window.devicePixelRatio || 1, win.sizing),
  post: (win, body) => api('sessions/' + encodeURIComponent(win.id) + '/settings', body),
  cancelResize: (win) => page.desktop.cancelResize(win),
  applied(win) {
    win.updateRotateButton();
    win.updateScale();
    page.desktop.forgetTarget(win);
    updateVisibility(true, win.id);
  },
  status: (text) => { $('liveSettingsStatus').textContent = text; },
  restartShown(shown) {
    $('restartStreams').hidden = !shown;
    $('restartHint').hidden = !shown;
  },
  restartEnabled: (enabled) => { $('restartStreams').disabled = !enabled; },
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
});

export const scheduleLivePreferences = () => live.schedule();

export function wireSettings() {
  fillChoices();
  for (const id of kChanges) $(id).addEventListener('change', saveChange);
  for (const id of ['scrollSensitivity', 'touchpadSensitivity']) $(id).addEventListener('input', saveChange);
  $('resetPreferences').addEventListener('click', resetPreferences);
  $('restartStreams').addEventListener('click', () => live.restart());
}
