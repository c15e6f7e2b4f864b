// The Android display size a window asks for, from its drawing area and the session's options.

export const DisplaySizing = {
  kEps: 1e-9,

  parseSize(text) {
    const m = /^(\d+)x(\d+)$/.exec(String(text || ''));
    return m ? { w: Number(m[1]), h: Number(m[2]) } : null;
  },

  // Hysteresis between landscape and portrait from an area ratio.
  adaptiveOrientation(ratio, previous) {
    if (ratio >= 1.2) return 'landscape';
    if (ratio <= 0.85) return 'portrait';
    if (previous === 'landscape' || previous === 'portrait') return previous;
    return ratio >= 1 ? 'landscape' : 'portrait';
  },

  validDensity(density) {
    return density === 160 || density === 240 || density === 320 ? density : 240;
  },

  adaptiveSourceSize(width, height, orientation, density) {
    const wide = orientation === 'landscape' || (orientation !== 'portrait' && width >= height);
    const d = DisplaySizing.validDensity(density);
    let ratio = width / height;
    let h = height;
    if (wide) {
      const m = 600 * d / 160;
      ratio = Math.max(1.5, Math.min(2, 1920 / m, ratio));
      h = Math.max(h, m, 840 * d / 160 / ratio, 640 / ratio);
      h = Math.min(h, 1200, 1920 / ratio);
    } else {
      ratio = Math.max(640 / 1200, Math.min(0.75, ratio));
      h = Math.max(h, 640 / ratio, 360);
      h = Math.min(h, 1200, 1920 / ratio);
    }
    h = Math.min(1200, Math.ceil(h / 8) * 8);
    const units = wide ? Math.ceil(h * ratio / 8 - DisplaySizing.kEps) : Math.floor(h * ratio / 8 + DisplaySizing.kEps);
    const w = Math.min(1920, Math.max(640, units * 8));
    return { width: w, height: h };
  },

  // Size request for a session with a size policy.
  // box: drawing area {w, h}; options: session options; state: {adaptiveOrientation}.
  extendedTarget(box, options, pixelRatio, state) {
    const o = options || {};
    const source = DisplaySizing.parseSize(o.sourceSize) || DisplaySizing.parseSize(o.size) || { w: 1920, h: 1200 };
    if (o.sizePolicy === 'fixed') {
      const fixed = DisplaySizing.parseSize(o.size) || source;
      return { width: fixed.w, height: fixed.h };
    }
    const layout = o.layoutPolicy || 'window';
    const boxRatio = box.w / box.h;
    let orientation;
    if (layout === 'phone') orientation = 'portrait';
    else if (layout === 'desktop') orientation = 'landscape';
    else if (o.orientation === 'portrait' || o.orientation === 'landscape') orientation = o.orientation;
    else {
      orientation = DisplaySizing.adaptiveOrientation(boxRatio, state && state.adaptiveOrientation);
      if (state) state.adaptiveOrientation = orientation;
    }
    const portraitRatio = Number(o.portraitRatio) || 0.75;
    const landscapeRatio = Number(o.landscapeRatio) || 1.5;
    let ratio;
    if (orientation === 'portrait') ratio = Math.min(portraitRatio, boxRatio <= 1 ? boxRatio : 1 / boxRatio);
    else ratio = Math.max(landscapeRatio, Math.min(2, boxRatio >= 1 ? boxRatio : 1 / boxRatio));
    ratio = Math.min(Math.max(ratio, 320 / 3840), 3840 / 320);
    const budget = o.sizePolicy === 'capped' ? source.w * source.h : 8294400;
    const density = Number.isFinite(Number(o.density)) && Number(o.density) > 0 ? Number(o.density) : 240;
    const mH = (Number(o.desktopMinHeight) || 640) * density / 160;
    const mW = (Number(o.desktopMinWidth) || 1080) * density / 160;
    const desktopLandscape = layout !== 'window' && orientation === 'landscape';
    if (desktopLandscape) {
      const low = Math.max(landscapeRatio, mW * mW / budget, mW / 3840);
      const high = Math.min(budget / (mH * mH), 3840 / mH);
      if (low <= high) ratio = Math.min(Math.max(ratio, low), high);
    }
    let h = box.h * Math.min(2, pixelRatio > 0 ? pixelRatio : 1);
    if (desktopLandscape) h = Math.max(h, mH, mW / ratio);
    let w = h * ratio;
    const scale = Math.min(1, 3840 / w, 3840 / h, Math.sqrt(budget / (w * h)));
    const even = (v) => Math.max(320, 2 * Math.floor(v * scale / 2 + DisplaySizing.kEps));
    w = even(w); h = even(h);
    if (w * h > 8294400) return { width: source.w, height: source.h };
    return { width: w, height: h };
  },

  // Size request for a session without a size policy.
  // input: {area: {w, h}, orientation, resolution, pixelRatio, adaptiveLayout, density, state}
  basicTarget(input) {
    let { w, h } = input.area;
    if (!(w > 0) || !(h > 0)) return null;
    if ((input.orientation === 'landscape' && h > w) || (input.orientation === 'portrait' && w > h)) [w, h] = [h, w];
    const res = DisplaySizing.parseSize(input.resolution || '1900x600');
    let budget = res ? res.w * res.h : NaN;
    if (!(budget > 0)) budget = 1140000;
    const ratio = Math.min(Math.max(input.pixelRatio || 1, 1), 2);
    let scale = Math.min(ratio, Math.sqrt(budget / (w * h)));
    scale = Math.min(Math.max(scale, Math.max(640 / w, 360 / h)), Math.min(1920 / w, 1200 / h));
    let width = Math.min(1920, Math.max(640, Math.round(w * scale / 8) * 8));
    let height = Math.min(1200, Math.max(360, Math.round(h * scale / 8) * 8));
    if (input.adaptiveLayout) {
      let mode = input.orientation;
      if (mode !== 'portrait' && mode !== 'landscape') {
        mode = DisplaySizing.adaptiveOrientation(w / h, input.state && input.state.adaptiveOrientation);
        if (input.state) input.state.adaptiveOrientation = mode;
      }
      const density = Number.isFinite(input.density) ? input.density : 240;
      ({ width, height } = DisplaySizing.adaptiveSourceSize(width, height, mode, density));
    }
    return { width, height };
  },

  // The drawing area of a window rect (title bar and notice line excluded).
  drawingArea(rect) {
    return { w: Math.max(1, rect.w - 2), h: Math.max(1, rect.h - 44) };
  },
};
