// The preference record as data: defaults, validation, the earlier stored forms and presets,
// the session preferences of an app, and the Settings form's values. No DOM, no storage.

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

export const PreferenceRules = {
  kDefaults: Object.freeze({
    preset: 'custom',
    size: '1600x900',
    density: 160,
    orientation: 'window',
    layout: 'auto',
    sizePolicy: 'window',
    fps: 30,
    videoBitrate: 4,
    audioCodec: 'raw',
    audioBitrate: 128,
    saving: 'balanced',
    remember: true,
    mouse: 50,
    touchpad: 50,
    direction: 'normal',
    desktopMinWidth: 1080,
    desktopMinHeight: 640,
    landscapeRatio: 1.5,
    portraitRatio: 0.75,
  }),

  kChoices: {
    preset: ['custom', 'auto', 'light', 'balanced', 'sharp'],
    orientation: ['window', 'portrait', 'landscape'],
    layout: ['auto', 'phone', 'desktop'],
    sizePolicy: ['window', 'fixed', 'capped'],
    audioCodec: ['raw', 'opus'],
    saving: ['off', 'light', 'balanced', 'max'],
    direction: ['normal', 'reverse'],
  },

  // [min, max, integer]
  kRanges: {
    density: [120, 640, true],
    fps: [10, 120, true],
    videoBitrate: [1, 40, false],
    audioBitrate: [64, 256, true],
    mouse: [1, 100, true],
    touchpad: [1, 100, true],
  },

  kAudioBitrates: [64, 96, 128, 192, 256],

  // Presets of the earlier settings page: they set four members.
  kPresets: {
    auto: { fps: 30, videoBitrate: 4, density: 240, size: '1920x1200' },
    light: { fps: 20, videoBitrate: 2, density: 160, size: '960x540' },
    balanced: { fps: 30, videoBitrate: 4, density: 240, size: '1280x720' },
    sharp: { fps: 60, videoBitrate: 12, density: 240, size: '1920x1080' },
  },

  kFixed: ['desktopMinWidth', 'desktopMinHeight', 'landscapeRatio', 'portraitRatio'],

  // The largest virtual display the phone is asked for: 3840 x 2160 pixels.
  kMaxPixels: 8294400,

  validSize(text) {
    const m = /^(\d{3,4})x(\d{3,4})$/.exec(typeof text === 'string' ? text : '');
    if (!m) return false;
    const w = Number(m[1]), h = Number(m[2]);
    const side = (v) => v >= 320 && v <= 3840 && v % 2 === 0;
    return side(w) && side(h) && w * h <= PreferenceRules.kMaxPixels;
  },

  // Anything read from storage or from the form -> a complete record.
  validate(input) {
    const d = PreferenceRules.kDefaults;
    const out = { ...d };
    if (!isObject(input)) return out;
    for (const [member, accepted] of Object.entries(PreferenceRules.kChoices)) {
      if (accepted.includes(input[member])) out[member] = input[member];
    }
    for (const [member, [min, max, integer]] of Object.entries(PreferenceRules.kRanges)) {
      const v = input[member];
      if (typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max && (!integer || Number.isInteger(v))) out[member] = v;
    }
    out.audioBitrate = PreferenceRules.kAudioBitrates.includes(input.audioBitrate) ? input.audioBitrate : 128;
    if (typeof input.remember === 'boolean') out.remember = input.remember;
    if (PreferenceRules.validSize(input.size)) out.size = input.size;
    if (typeof input.preset === 'string' && Object.hasOwn(PreferenceRules.kPresets, input.preset)) {
      Object.assign(out, PreferenceRules.kPresets[input.preset]);
    }
    out.preset = 'custom';
    for (const member of PreferenceRules.kFixed) out[member] = d[member];
    return out;
  },

  // Only "portrait" or "landscape" entries of a stored map of remembered rotations.
  orientations(input) {
    if (!isObject(input)) return {};
    return Object.fromEntries(Object.entries(input).filter(([, v]) => v === 'portrait' || v === 'landscape'));
  },

  // The record from the per-control values kept before the record existed.
  // legacy: {quality, resolution, density, orientation, audioCodec, syncAndroidSize, adaptive,
  // scrollSensitivity}: the stored strings (or null) and the two hidden checkboxes' states.
  migrate(legacy) {
    const l = legacy || {};
    const fps = { light: 20, balanced: 30, sharp: 45, text: 30 };
    const bitrate = { light: 2, balanced: 4, sharp: 6, text: 8 };
    const pick = (table, key, fallback) => (Object.hasOwn(table, key) ? table[key] : fallback);
    // Values a restored control can hold; anything else leaves the control at its default.
    const size = FormChoices.kResolutions.includes(l.resolution) ? l.resolution : FormChoices.kDefaultResolution;
    const density = FormChoices.kDensities.map(String).includes(l.density) ? Number(l.density) : 160;
    const orientation = PreferenceRules.kChoices.orientation.includes(l.orientation) ? l.orientation : 'window';
    const audioCodec = PreferenceRules.kChoices.audioCodec.includes(l.audioCodec) ? l.audioCodec : 'raw';
    const stored = l.scrollSensitivity === null || l.scrollSensitivity === undefined ? 50 : Number(l.scrollSensitivity);
    return PreferenceRules.validate({
      fps: pick(fps, l.quality, 30),
      videoBitrate: pick(bitrate, l.quality, 4),
      sizePolicy: l.syncAndroidSize ? 'capped' : 'fixed',
      layout: 'auto',
      saving: l.adaptive ? 'max' : 'off',
      size, density, orientation, audioCodec,
      mouse: stored,
      touchpad: stored,
    });
  },

  hasLegacy(legacy) {
    const l = legacy || {};
    return [l.quality, l.resolution, l.density].some((v) => v !== null && v !== undefined);
  },

  // The store from its stored text and the earlier values: {global, orientations}.
  load(text, legacy) {
    let parsed = null;
    let broken = false;
    if (typeof text === 'string') {
      try { parsed = JSON.parse(text); } catch (_) { broken = true; }
    }
    if (isObject(parsed)) return { global: PreferenceRules.validate(parsed.global), orientations: PreferenceRules.orientations(parsed.orientations) };
    if (!broken && PreferenceRules.hasLegacy(legacy)) return { global: PreferenceRules.migrate(legacy), orientations: {} };
    return { global: PreferenceRules.validate(null), orientations: {} };
  },

  storeText(store) {
    return JSON.stringify({ global: store.global, apps: {}, orientations: store.orientations });
  },

  // What a new session of `app` starts with, and what a live change posts.
  sessionPreferences(record, orientations, app) {
    const p = record;
    const pkg = app && app.package;
    const remembered = p.remember && typeof pkg === 'string' && Object.hasOwn(orientations, pkg)
      && (orientations[pkg] === 'portrait' || orientations[pkg] === 'landscape') ? orientations[pkg] : null;
    let layoutPolicy = 'adaptive';
    if (!remembered && p.layout === 'phone') layoutPolicy = 'phone';
    if (!remembered && p.layout === 'desktop') layoutPolicy = 'desktop';
    return {
      size: p.size,
      sourceSize: p.size,
      density: p.density,
      orientation: remembered || p.orientation,
      layoutPolicy,
      sizePolicy: p.sizePolicy,
      fps: p.fps,
      videoBitrate: p.videoBitrate,
      audioBitrate: p.audioBitrate,
      audioCodec: p.audioCodec,
      saving: p.saving,
      profile: 'balanced',
      desktopMinWidth: 1080,
      desktopMinHeight: 640,
      landscapeRatio: 1.5,
      portraitRatio: 0.75,
    };
  },

  // The scroll multiplier's inputs.
  scrollSettings(record) {
    return { mouse: record.mouse, touchpad: record.touchpad, direction: record.direction };
  },
};

// The Settings form: its choices, the values it shows for a record, and the record it reads.
export const FormChoices = {
  kResolutions: ['540x960', '720x1280', '900x1600', '1080x1920', '1080x2400', '1440x2560', '960x540', '1024x576',
    '1280x720', '1600x900', '1920x1080', '2560x1440', '3840x2160', '1024x768', '1280x800', '1600x1200', '1920x1200',
    '2560x1600', '1900x600', '1920x820', '2560x1080', '3440x1440'],
  kDefaultResolution: '1600x900',
  kDensities: [120, 160, 180, 200, 220, 240, 280, 320, 360, 400, 480, 560, 640],
  kFps: [15, 20, 24, 30, 45, 60, 90, 120],
  kBitrates: [1, 2, 3, 4, 6, 8, 12, 16, 20, 30, 40],
  kOpusBitrates: [64, 96, 128, 192, 256],

  // Control values (strings and one boolean) that show `record`. Custom fields appear only
  // when their selection falls back to "custom".
  values(record) {
    const [w, h] = record.size.split('x');
    const choose = (list, value) => (list.map(String).includes(String(value)) ? String(value) : 'custom');
    const v = {
      resolution: choose(FormChoices.kResolutions, record.size),
      sourceWidth: w,
      sourceHeight: h,
      density: choose(FormChoices.kDensities, record.density),
      orientation: record.orientation,
      layoutPreference: record.layout,
      sizePolicy: record.sizePolicy,
      fpsChoice: choose(FormChoices.kFps, record.fps),
      bitrateChoice: choose(FormChoices.kBitrates, record.videoBitrate),
      audioCodec: record.audioCodec,
      opusBitrate: String(record.audioBitrate),
      savingMode: record.saving,
      rememberOrientation: record.remember,
      scrollSensitivity: String(record.mouse),
      touchpadSensitivity: String(record.touchpad),
      scrollDirection: record.direction,
    };
    if (v.density === 'custom') v.customDensity = String(record.density);
    if (v.fpsChoice === 'custom') v.customFps = String(record.fps);
    if (v.bitrateChoice === 'custom') v.customBitrate = String(record.videoBitrate);
    return v;
  },

  // Which parts of the form show: the custom rows and the Opus bitrate.
  visibility(v) {
    return {
      customResolution: v.resolution === 'custom',
      customDensity: v.density === 'custom',
      customFps: v.fpsChoice === 'custom',
      customBitrate: v.bitrateChoice === 'custom',
      opusBitrate: v.audioCodec === 'opus',
    };
  },

  // The form's values -> {record} or {invalid: member} when the size, density, frame rate or
  // bitrate would not survive validation as typed.
  read(v) {
    const choice = (selected, custom) => Number(selected === 'custom' ? custom : selected);
    const read = {
      size: v.resolution === 'custom' ? String(v.sourceWidth) + 'x' + String(v.sourceHeight) : v.resolution,
      density: choice(v.density, v.customDensity),
      orientation: v.orientation,
      layout: v.layoutPreference,
      sizePolicy: v.sizePolicy,
      fps: choice(v.fpsChoice, v.customFps),
      videoBitrate: choice(v.bitrateChoice, v.customBitrate),
      audioCodec: v.audioCodec,
      audioBitrate: Number(v.opusBitrate),
      saving: v.savingMode,
      remember: v.rememberOrientation,
      mouse: Number(v.scrollSensitivity),
      touchpad: Number(v.touchpadSensitivity),
      direction: v.scrollDirection,
    };
    const record = PreferenceRules.validate(read);
    for (const member of ['size', 'density', 'fps', 'videoBitrate']) {
      if (record[member] !== read[member]) return { invalid: member };
    }
    return { record };
  },

  // "0.11×" … "1.00×" … "10.00×"
  sensitivityText(value) {
    return Math.pow(10, (Number(value) - 50) / 50).toFixed(2) + '×';
  },
};
