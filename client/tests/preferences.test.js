// Preferences: validation of every member, earlier presets and stored forms, the session
// preferences of an app, and the Settings form's values.
import test from 'node:test';
import assert from 'node:assert/strict';
import { PreferenceRules, FormChoices } from '../src/settings/preferences.js';

const D = PreferenceRules.kDefaults;

test('validation keeps accepted values and puts the default in place of anything else', () => {
  // [input member and value, the member's value after validation]
  const cases = [
    ['size', '1920x1080', '1920x1080'],
    ['size', '320x320', '320x320'],
    ['size', '3840x2160', '3840x2160'],
    ['size', '2160x3840', '2160x3840'],
    ['size', '3840x2162', D.size],          // 8 302 080 pixels: over the budget
    ['size', '3840x3840', D.size],
    ['size', '1601x900', D.size],           // odd width
    ['size', '1600x901', D.size],           // odd height
    ['size', '318x640', D.size],
    ['size', '640x3842', D.size],
    ['size', '01600x900', D.size],          // five digits
    ['size', '96x96', D.size],              // two digits
    ['size', '1600X900', D.size],
    ['size', ' 1600x900', D.size],
    ['size', '1600x900\n', D.size],
    ['size', 1600, D.size],
    ['density', 120, 120], ['density', 640, 640], ['density', 119, 160], ['density', 641, 160],
    ['density', 240.5, 160], ['density', '240', 160], ['density', NaN, 160],
    ['fps', 10, 10], ['fps', 120, 120], ['fps', 9, 30], ['fps', 121, 30], ['fps', 59.9, 30], ['fps', '60', 30],
    ['videoBitrate', 1, 1], ['videoBitrate', 40, 40], ['videoBitrate', 2.5, 2.5], ['videoBitrate', 0.5, 4],
    ['videoBitrate', 40.5, 4], ['videoBitrate', Infinity, 4], ['videoBitrate', '8', 4],
    ['audioBitrate', 64, 64], ['audioBitrate', 96, 96], ['audioBitrate', 192, 192], ['audioBitrate', 256, 256],
    ['audioBitrate', 100, 128], ['audioBitrate', 320, 128], ['audioBitrate', '64', 128],
    ['mouse', 1, 1], ['mouse', 100, 100], ['mouse', 0, 50], ['mouse', 101, 50], ['mouse', 33.3, 50],
    ['touchpad', 1, 1], ['touchpad', 100, 100], ['touchpad', 0, 50], ['touchpad', -5, 50],
    ['orientation', 'portrait', 'portrait'], ['orientation', 'landscape', 'landscape'], ['orientation', 'Portrait', 'window'],
    ['layout', 'phone', 'phone'], ['layout', 'desktop', 'desktop'], ['layout', 'tablet', 'auto'],
    ['sizePolicy', 'fixed', 'fixed'], ['sizePolicy', 'capped', 'capped'], ['sizePolicy', 'auto', 'window'],
    ['audioCodec', 'opus', 'opus'], ['audioCodec', 'aac', 'raw'],
    ['saving', 'off', 'off'], ['saving', 'light', 'light'], ['saving', 'max', 'max'], ['saving', true, 'balanced'],
    ['direction', 'reverse', 'reverse'], ['direction', -1, 'normal'],
    ['remember', false, false], ['remember', 'false', true], ['remember', 0, true],
    ['desktopMinWidth', 800, 1080], ['desktopMinHeight', 480, 640], ['landscapeRatio', 2, 1.5], ['portraitRatio', 0.5, 0.75],
    ['preset', 'custom', 'custom'], ['preset', 'nonsense', 'custom'],
  ];
  for (const [member, value, want] of cases) {
    const got = PreferenceRules.validate({ [member]: value });
    assert.equal(got[member], want, `${member} ${JSON.stringify(value)}`);
    // Nothing else moves.
    for (const other of Object.keys(D)) if (other !== member) assert.equal(got[other], D[other], `${other} after ${member}`);
  }
  for (const input of [null, undefined, 'text', 42, [], [{ fps: 60 }]]) {
    assert.deepEqual(PreferenceRules.validate(input), { ...D }, JSON.stringify(input));
  }
  assert.equal(Object.keys(PreferenceRules.validate({})).length, Object.keys(D).length);
});

test('earlier presets override four members, and the record is custom after', () => {
  const cases = [
    ['auto', { fps: 30, videoBitrate: 4, density: 240, size: '1920x1200' }],
    ['light', { fps: 20, videoBitrate: 2, density: 160, size: '960x540' }],
    ['balanced', { fps: 30, videoBitrate: 4, density: 240, size: '1280x720' }],
    ['sharp', { fps: 60, videoBitrate: 12, density: 240, size: '1920x1080' }],
  ];
  for (const [preset, want] of cases) {
    // The preset wins over the record's own values of those four members.
    const got = PreferenceRules.validate({ preset, fps: 90, videoBitrate: 30, density: 480, size: '2560x1440', saving: 'max' });
    assert.deepEqual({ fps: got.fps, videoBitrate: got.videoBitrate, density: got.density, size: got.size }, want, preset);
    assert.equal(got.preset, 'custom');
    assert.equal(got.saving, 'max', 'other members are kept');
  }
  const custom = PreferenceRules.validate({ preset: 'custom', fps: 90 });
  assert.equal(custom.fps, 90);
  const unknown = PreferenceRules.validate({ preset: 'constructor', fps: 90 });
  assert.equal(unknown.fps, 90);
});

test('loading the store: stored record, earlier per-control values, broken text', () => {
  const noLegacy = { quality: null, resolution: null, density: null, orientation: null, audioCodec: null, syncAndroidSize: true, adaptive: true, scrollSensitivity: null };
  const stored = JSON.stringify({ global: { fps: 60, size: '1601x900', preset: 'sharp' }, apps: { x: {} }, orientations: { a: 'portrait', b: 'landscape', c: 'upside', d: 1, __proto__x: 'portrait' } });
  const loaded = PreferenceRules.load(stored, { ...noLegacy, quality: 'light' });
  assert.equal(loaded.global.fps, 60);
  assert.equal(loaded.global.size, '1920x1080');
  assert.deepEqual(loaded.orientations, { a: 'portrait', b: 'landscape', __proto__x: 'portrait' });

  // A "__proto__" entry stays an own entry and never touches the prototype.
  const proto = PreferenceRules.load('{"global":{},"orientations":{"__proto__":"portrait"}}', noLegacy);
  assert.equal(Object.getPrototypeOf(proto.orientations), Object.prototype);
  assert.equal(Object.hasOwn(proto.orientations, '__proto__'), true);

  const legacy = (extra) => PreferenceRules.load(null, { ...noLegacy, ...extra }).global;
  const cases = [
    // [earlier values, expected members]
    [{ quality: 'light' }, { fps: 20, videoBitrate: 2, sizePolicy: 'capped', saving: 'max', layout: 'auto', size: '1600x900', density: 160 }],
    [{ quality: 'balanced' }, { fps: 30, videoBitrate: 4 }],
    [{ quality: 'sharp' }, { fps: 45, videoBitrate: 6 }],
    [{ quality: 'text' }, { fps: 30, videoBitrate: 8 }],
    [{ quality: 'ultra' }, { fps: 30, videoBitrate: 4 }],
    [{ quality: 'toString' }, { fps: 30, videoBitrate: 4 }],
    [{ resolution: '1920x1080', density: '320', orientation: 'portrait', audioCodec: 'opus' },
      { size: '1920x1080', density: 320, orientation: 'portrait', audioCodec: 'opus' }],
    // values no earlier control could hold fall back to the control's default
    [{ resolution: '1234x700', density: '250', orientation: 'sideways', audioCodec: 'flac' },
      { size: '1600x900', density: 160, orientation: 'window', audioCodec: 'raw' }],
    [{ density: '240', syncAndroidSize: false, adaptive: false }, { density: 240, sizePolicy: 'fixed', saving: 'off' }],
    [{ quality: 'light', scrollSensitivity: '80' }, { mouse: 80, touchpad: 80 }],
    [{ quality: 'light', scrollSensitivity: '0' }, { mouse: 50, touchpad: 50 }],
    [{ quality: 'light', scrollSensitivity: 'x' }, { mouse: 50, touchpad: 50 }],
  ];
  for (const [extra, want] of cases) {
    const got = legacy(extra);
    for (const [member, value] of Object.entries(want)) assert.equal(got[member], value, `${JSON.stringify(extra)} ${member}`);
    assert.equal(got.preset, 'custom');
  }
  // Only quality, resolution or density start a migration.
  assert.deepEqual(legacy({ orientation: 'portrait', audioCodec: 'opus', scrollSensitivity: '80', syncAndroidSize: false }), { ...D });
  // A stored JSON value that is not an object: the earlier values, if any.
  assert.equal(PreferenceRules.load('[1,2]', { ...noLegacy, quality: 'light' }).global.fps, 20);
  assert.equal(PreferenceRules.load('"text"', noLegacy).global.fps, 30);
  // Broken JSON: the defaults, whatever else is stored.
  for (const text of ['{', '{"global":', 'undefined', '']) {
    const got = PreferenceRules.load(text, { ...noLegacy, quality: 'light' });
    assert.deepEqual(got, { global: { ...D }, orientations: {} }, JSON.stringify(text));
  }
  const written = JSON.parse(PreferenceRules.storeText(loaded));
  assert.deepEqual(written.apps, {}, 'apps are always empty');
  assert.deepEqual(written.global, loaded.global);
  assert.deepEqual(written.orientations, loaded.orientations);
});

test('session preferences of an app', () => {
  const record = PreferenceRules.validate({ size: '1920x1080', density: 240, orientation: 'landscape', layout: 'phone', fps: 60, videoBitrate: 8, audioCodec: 'opus', audioBitrate: 96, saving: 'light', sizePolicy: 'capped' });
  const orientations = { 'org.example.maps': 'portrait' };
  const maps = { package: 'org.example.maps' };
  const notes = { package: 'org.example.notes' };
  const common = {
    size: '1920x1080', sourceSize: '1920x1080', density: 240, sizePolicy: 'capped', fps: 60, videoBitrate: 8, audioBitrate: 96,
    audioCodec: 'opus', saving: 'light', profile: 'balanced', desktopMinWidth: 1080, desktopMinHeight: 640, landscapeRatio: 1.5, portraitRatio: 0.75,
  };
  assert.deepEqual(PreferenceRules.sessionPreferences(record, orientations, maps), { ...common, orientation: 'portrait', layoutPolicy: 'adaptive' });
  assert.deepEqual(PreferenceRules.sessionPreferences(record, orientations, notes), { ...common, orientation: 'landscape', layoutPolicy: 'phone' });
  const forget = { ...record, remember: false };
  assert.equal(PreferenceRules.sessionPreferences(forget, orientations, maps).orientation, 'landscape');
  assert.equal(PreferenceRules.sessionPreferences(forget, orientations, maps).layoutPolicy, 'phone');
  const layouts = [['auto', 'adaptive'], ['phone', 'phone'], ['desktop', 'desktop']];
  for (const [layout, policy] of layouts) {
    assert.equal(PreferenceRules.sessionPreferences({ ...record, layout }, {}, notes).layoutPolicy, policy, layout);
  }
  // An inherited name is no remembered rotation.
  assert.equal(PreferenceRules.sessionPreferences(record, {}, { package: 'constructor' }).orientation, 'landscape');
});

test('the form shows a record and reads it back', () => {
  const record = PreferenceRules.validate({ size: '1234x700', density: 250, fps: 50, videoBitrate: 7.5, audioCodec: 'opus', audioBitrate: 192, remember: false, mouse: 20, touchpad: 90, direction: 'reverse' });
  const v = FormChoices.values(record);
  assert.deepEqual(
    [v.resolution, v.sourceWidth, v.sourceHeight, v.density, v.customDensity, v.fpsChoice, v.customFps, v.bitrateChoice, v.customBitrate],
    ['custom', '1234', '700', 'custom', '250', 'custom', '50', 'custom', '7.5'],
  );
  assert.deepEqual(FormChoices.visibility(v), { customResolution: true, customDensity: true, customFps: true, customBitrate: true, opusBitrate: true });
  assert.deepEqual(FormChoices.read(v), { record });

  const plain = FormChoices.values(PreferenceRules.validate({}));
  assert.deepEqual([plain.resolution, plain.sourceWidth, plain.sourceHeight, plain.density, plain.fpsChoice, plain.bitrateChoice, plain.opusBitrate],
    ['1600x900', '1600', '900', '160', '30', '4', '128']);
  assert.equal('customDensity' in plain, false, 'a listed value leaves the custom field alone');
  assert.deepEqual(FormChoices.visibility(plain), { customResolution: false, customDensity: false, customFps: false, customBitrate: false, opusBitrate: false });

  // typed values that validation would change are reported, not stored
  const invalid = [
    [{ resolution: 'custom', sourceWidth: '1601', sourceHeight: '900' }, 'size'],
    [{ resolution: 'custom', sourceWidth: '3840', sourceHeight: '2400' }, 'size'],
    [{ resolution: 'custom', sourceWidth: '', sourceHeight: '900' }, 'size'],
    [{ density: 'custom', customDensity: '100' }, 'density'],
    [{ density: 'custom', customDensity: '240.5' }, 'density'],
    [{ fpsChoice: 'custom', customFps: '121' }, 'fps'],
    [{ fpsChoice: 'custom', customFps: '' }, 'fps'],
    [{ bitrateChoice: 'custom', customBitrate: '41' }, 'videoBitrate'],
    [{ bitrateChoice: 'custom', customBitrate: 'abc' }, 'videoBitrate'],
  ];
  for (const [change, member] of invalid) assert.deepEqual(FormChoices.read({ ...plain, ...change }), { invalid: member }, JSON.stringify(change));
  const typed = FormChoices.read({ ...plain, resolution: 'custom', sourceWidth: '1000', sourceHeight: '2000', fpsChoice: '120', bitrateChoice: 'custom', customBitrate: '2.5' });
  assert.deepEqual([typed.record.size, typed.record.fps, typed.record.videoBitrate], ['1000x2000', 120, 2.5]);
});

test('sensitivity is shown as its multiplier', () => {
  const cases = [[1, '0.10×'], [2, '0.11×'], [50, '1.00×'], [75, '3.16×'], [100, '10.00×'], ['25', '0.32×']];
  for (const [value, want] of cases) assert.equal(FormChoices.sensitivityText(value), want, String(value));
});

test('scrolling takes the sensitivities and direction of the loaded preferences', async () => {
  const { preferences, scrollSettings } = await import('../src/settings/store.js');
  const { InputLogic } = await import('../src/input/logic.js');
  const mouse = { deltaMode: 0, deltaY: 100, deltaX: 0 };
  const touchpad = { deltaMode: 0, deltaY: 2.5, deltaX: 0 };
  // Before loading: the earlier stored sensitivity (none here: 50) for both, no direction.
  assert.deepEqual(scrollSettings(), { legacy: 50 });
  preferences.loaded = true;
  const cases = [
    [{ mouse: 100, touchpad: 1 }, mouse, 10],
    [{ mouse: 100, touchpad: 1 }, touchpad, Math.pow(10, -49 / 50)],
    [{ mouse: 50, direction: 'reverse' }, mouse, -1],
    [{ touchpad: 75, direction: 'reverse' }, touchpad, -Math.pow(10, 0.5)],
  ];
  try {
    for (const [record, event, want] of cases) {
      preferences.global = PreferenceRules.validate(record);
      const got = InputLogic.scrollMultiplier(event, scrollSettings());
      assert.ok(Math.abs(got - want) < 1e-12, `${JSON.stringify(record)}: ${got} vs ${want}`);
    }
  } finally {
    preferences.loaded = false;
    preferences.global = null;
  }
});
