'use strict';
// Desktop workspace: window geometry, Android display sizing, icons and the LumbrookShell
// window manager. Pure computations come first; DOM wiring starts at "Icons".

// ---- Window geometry (pure) -------------------------------------------------------------

const Geometry = {
  kGap: 8,                // gap between tiled windows
  kSnapTop: 20,           // pointer distance from the top edge that maximises
  kSnapSide: 28,          // pointer distance from a side edge that snaps to a half
  kDefaultMinWidth: 360,
  kZRestartAbove: 5000,
  kZStart: 10,

  // Bounds of the workspace area from its client size.
  area(clientWidth, clientHeight) {
    if (!(clientWidth > 0) || !(clientHeight > 0)) return { w: 1000, h: 650 };
    return { w: Math.max(280, clientWidth), h: Math.max(240, clientHeight) };
  },

  clampRect(rect, area, minWidth = Geometry.kDefaultMinWidth) {
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
    const rw = num(rect && rect.w), rh = num(rect && rect.h);
    const w = Math.max(Math.min(minWidth, area.w), Math.min(area.w, rw === undefined ? 800 : rw));
    const h = Math.max(Math.min(260, area.h), Math.min(area.h, rh === undefined ? 500 : rh));
    const clamp = (v, hi) => Math.min(Math.max(num(v) === undefined ? 0 : v, 0), Math.max(0, hi));
    return { x: clamp(rect && rect.x, area.w - w), y: clamp(rect && rect.y, area.h - h), w, h };
  },

  isStoredRect(value) {
    return !!value && typeof value === 'object'
      && ['x', 'y', 'w', 'h'].every((k) => typeof value[k] === 'number' && Number.isFinite(value[k]));
  },

  // Unclamped placement of the window of app number n (n windows already attached).
  initialRect(stored, n, area, mirror) {
    if (Geometry.isStoredRect(stored)) return { x: stored.x, y: stored.y, w: stored.w, h: stored.h };
    return {
      x: 36 + 34 * n,
      y: 24 + 28 * n,
      w: Math.min(mirror ? 420 : 960, area.w - 70),
      h: Math.min(mirror ? 760 : 590, area.h - 50),
    };
  },

  // The snap edge under a pointer position relative to the area, or null.
  snapEdge(px, py, area) {
    if (py <= Geometry.kSnapTop) return 'full';
    if (px <= Geometry.kSnapSide) return 'left';
    if (px >= area.w - Geometry.kSnapSide) return 'right';
    return null;
  },

  snapRect(edge, area) {
    const half = area.w / 2;
    if (edge === 'left') return { x: 0, y: 0, w: half, h: area.h };
    if (edge === 'right') return { x: half, y: 0, w: half, h: area.h };
    return { x: 0, y: 0, w: area.w, h: area.h };
  },

  tileRects(count, area) {
    const w = (area.w - Geometry.kGap * (count - 1)) / count;
    return Array.from({ length: count }, (_, i) => ({ x: i * (w + Geometry.kGap), y: 0, w, h: area.h }));
  },

  // The rect for a confirmed rotation: swapped to the new orientation, fitted, same centre.
  rotateRect(rect, orientation, area) {
    let w = rect.h, h = rect.w;
    const fits = orientation === 'portrait' ? h >= w : w >= h;
    if (!fits) { w = rect.w; h = rect.h; }
    const s = Math.min(1, area.w / w, area.h / h);
    w *= s; h *= s;
    const cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    return { x: cx - w / 2, y: cy - h / 2, w, h };
  },

  // Raising: returns the new counter and the z values to assign, in order.
  raise(counter, attachedIds, raisedId) {
    const assignments = [];
    let z = counter;
    if (z > Geometry.kZRestartAbove) {
      z = Geometry.kZStart;
      for (const id of attachedIds) assignments.push([id, ++z]);
    }
    assignments.push([raisedId, ++z]);
    return { counter: z, assignments };
  },

  // Placement of a popup rising from the dock.
  popupPlacement({ viewportWidth, viewportHeight, dockTop, topBarBottom, anchor, preferredWidth, alignLeft }) {
    const bottomEdge = (Number.isFinite(dockTop) ? dockTop : viewportHeight - 82) - 12;
    const top = (Number.isFinite(topBarBottom) ? topBarBottom : 70) + 12;
    const maxHeight = Math.max(0, bottomEdge - top);
    const centre = anchor ? anchor.left + anchor.width / 2 : viewportWidth / 2;
    const room = 2 * Math.min(centre - 12, viewportWidth - 12 - centre);
    let width = room >= 200 && !alignLeft ? Math.min(preferredWidth, room) : Math.min(preferredWidth, viewportWidth - 24);
    width = Math.max(0, width);
    let left = alignLeft && anchor ? anchor.left : centre - width / 2;
    left = Math.min(Math.max(left, 12), Math.max(12, viewportWidth - 12 - width));
    return { left, width, bottom: viewportHeight - bottomEdge, maxHeight };
  },

  clockParts(date) {
    const two = (n) => String(n).padStart(2, '0');
    const months = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
    return {
      time: two(date.getHours()) + ':' + two(date.getMinutes()),
      date: date.getDate() + ' ' + months[date.getMonth()].slice(0, 3),
      iso: date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()),
      long: date.getDate() + ' ' + months[date.getMonth()] + ' ' + date.getFullYear(),
    };
  },

  batteryView(data, isConnected) {
    const level = data && Number.isInteger(data.level) && data.level >= 0 && data.level <= 100 ? data.level : null;
    const valid = level !== null;
    const charging = valid && data.charging === true;
    let title;
    if (valid) title = 'Baterai HP ' + level + '%' + (charging ? ' · Mengisi daya' : '');
    else if (isConnected) title = 'Data baterai HP belum tersedia · 0%';
    else title = 'HP belum terhubung · Baterai 0%';
    return {
      text: (valid ? level : 0) + '%',
      low: valid && level <= 20,
      charging,
      available: valid,
      fillWidth: valid ? 14 * level / 100 : 0,
      title,
    };
  },
};

// ---- Android display sizing (pure) ------------------------------------------------------

const DisplaySizing = {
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

// ---- Icons -------------------------------------------------------------------------------

// Line drawings on a 24-unit grid.
const ICONS = {
  minimize: '<path d="M5 17h14"/>',
  maximize: '<rect x="5" y="5" width="14" height="14" rx="2"/>',
  restore: '<rect x="4" y="8" width="12" height="12" rx="2"/><path d="M8 8V6a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-2"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  back: '<path d="M15 5l-7 7 7 7"/>',
  home: '<circle cx="12" cy="12" r="7"/>',
  recent: '<rect x="5" y="5" width="14" height="14" rx="2"/><path d="M9 9h6v6H9z"/>',
  retry: '<path d="M20 12a8 8 0 1 1-2.3-5.6"/><path d="M20 4v5h-5"/>',
  rotatePortrait: '<rect x="7" y="3" width="10" height="18" rx="2"/><path d="M11 18h2"/>',
  rotateLandscape: '<rect x="3" y="7" width="18" height="10" rx="2"/><path d="M18 11v2"/>',
  fullscreen: '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
  exitFullscreen: '<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>',
  apps: '<rect x="4" y="4" width="6" height="6" rx="1.5"/><rect x="14" y="4" width="6" height="6" rx="1.5"/><rect x="4" y="14" width="6" height="6" rx="1.5"/><rect x="14" y="14" width="6" height="6" rx="1.5"/>',
  device: '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>',
  arrange: '<rect x="3" y="4" width="8" height="16" rx="1.5"/><rect x="13" y="4" width="8" height="7" rx="1.5"/><rect x="13" y="13" width="8" height="7" rx="1.5"/>',
  sound: '<path d="M4 10v4h4l5 4V6L8 10H4z"/><path d="M16 9a4 4 0 0 1 0 6M18.5 6.5a7.5 7.5 0 0 1 0 11"/>',
  mute: '<path d="M4 10v4h4l5 4V6L8 10H4z"/><path d="M16.5 9.5l5 5M21.5 9.5l-5 5"/>',
  terminal: '<rect x="3" y="4.5" width="18" height="15" rx="2"/><path d="M7 9.5l3 2.5-3 2.5M12.5 15H17"/>',
  desktopMirror: '<rect x="3" y="4" width="18" height="12" rx="1.5"/><path d="M9 20h6M12 16v4"/>',
};

function iconSvg(name) {
  return '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="1.8" '
    + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + (ICONS[name] || '') + '</svg>';
}

function setIconButton(button, icon, label) {
  if (!button) return;
  button.classList.add('nav-icon');
  button.dataset.icon = icon;
  button.innerHTML = iconSvg(icon);
  button.setAttribute('aria-label', label);
  button.title = label;
}

// ---- Window frame ------------------------------------------------------------------------

function buildWindowFrame(label, mirror) {
  const el = (tag, cls, attrs) => {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    return node;
  };
  const article = el('article', 'window');
  const bar = el('header', 'window-bar', { title: 'Geser jendela; klik dua kali untuk perbesar/pulihkan' });
  const title = el('span', 'window-title');
  title.textContent = label;
  const buttons = el('div', 'window-buttons');
  const minimize = el('button', 'window-button', { type: 'button' });
  const maximize = el('button', 'window-button', { type: 'button' });
  const close = el('button', 'window-button window-close', { type: 'button' });
  setIconButton(minimize, 'minimize', 'Minimalkan ke dock');
  setIconButton(maximize, 'maximize', 'Maksimalkan jendela');
  setIconButton(close, 'close', 'Tutup sesi aplikasi');
  buttons.append(minimize, maximize, close);
  bar.append(title, buttons);
  const canvasBox = el('div', 'canvas-box');
  const canvas = makeVideoCanvas(1280, 720, label);
  canvasBox.append(canvas);
  const notice = el('p', 'notice', { role: 'status' });
  notice.textContent = mirror ? 'Menyiapkan tampilan layar HP…' : 'Menyiapkan layar virtual di HP…';
  const grip = el('div', 'resize-grip', { 'aria-label': 'Ubah ukuran ' + label, title: 'Tarik untuk mengubah ukuran jendela', role: 'separator' });
  article.append(bar, canvasBox, notice, grip);

  // The control bar lives in the dock while this window is the one shown there.
  const controls = el('div', 'control-bar', { role: 'toolbar', 'aria-label': 'Kontrol ' + label });
  const back = el('button', 'control-button', { type: 'button' });
  const home = el('button', 'control-button', { type: 'button' });
  const recent = el('button', 'control-button', { type: 'button' });
  const rotate = el('button', 'control-button', { type: 'button' });
  const retry = el('button', 'control-button retry-button', { type: 'button', hidden: '' });
  setIconButton(back, 'back', 'Back');
  setIconButton(home, 'home', 'Home');
  setIconButton(recent, 'recent', 'Recent Apps');
  setIconButton(rotate, 'rotateLandscape', 'Putar ke landscape');
  setIconButton(retry, 'retry', 'Buka ulang sesi');
  retry.title = 'Membuka ulang layar virtual; pekerjaan yang belum disimpan dapat terpengaruh';
  controls.append(back, home, recent, rotate, retry);
  const pcm = el('button', 'pcm-button', { type: 'button', title: 'Buka ulang sesi menggunakan audio PCM', hidden: '' });
  pcm.textContent = 'Gunakan PCM';
  return { article, bar, title, minimize, maximize, close, canvasBox, canvas, notice, grip, controls, back, home, recent, rotate, retry, pcm };
}

function makeVideoCanvas(width, height, label) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.tabIndex = 0;
  canvas.className = 'screen';
  canvas.setAttribute('aria-label', 'Layar ' + label);
  return canvas;
}

// ---- LumbrookShell ------------------------------------------------------------------------

class LumbrookShell {
  constructor() {
    this.records = new Map();      // AppWindow -> geometry record, in attachment order
    this.z = Geometry.kZStart;
    this.drawerOpen = false;
    this.launcherOpen = false;
    this.tiled = null;             // Map AppWindow -> saved {rect, snap, previous, minWidth}
    this.fullscreen = false;
    this.hiddenFocusId = null;
    this.drawnApps = null;
    this.drawnQuery = null;
    this.popupState = new Map();
    this.clockTimer = null;
  }

  // -- area and geometry --
  areaSize() {
    const area = $('windows');
    return Geometry.area(area ? area.clientWidth : 0, area ? area.clientHeight : 0);
  }

  record(win) { return this.records.get(win); }

  attach(win, title) {
    const area = this.areaSize();
    const mirror = win.app && win.app.mode === 'mirror';
    const stored = storage.json('local', 'phoneWindow:' + win.app.package);
    const record = {
      rect: null, previous: null, snap: null, drag: null, timer: null, lastTarget: null,
      observer: null, minWidth: Geometry.kDefaultMinWidth, fsHeight: false, fsWidth: 0, title,
    };
    this.records.set(win, record);
    let rect = Geometry.clampRect(Geometry.initialRect(stored, this.records.size - 1, area, mirror), area, record.minWidth);
    if (document.fullscreenElement) {
      record.fsHeight = true;
      record.fsWidth = rect.w;
      rect = { ...rect, h: area.h - rect.y };
    }
    $('windows').append(win.element);
    this.apply(win, rect);
    this.wireFrame(win, record);
    if (typeof ResizeObserver === 'function') {
      record.observer = new ResizeObserver(() => { win.updateScale(); this.queueResize(win); });
      record.observer.observe(win.canvasBox);
    }
  }

  detach(win) {
    const record = this.records.get(win);
    if (!record) return;
    clearTimeout(record.timer);
    if (record.observer) record.observer.disconnect();
    this.records.delete(win);
    win.element.remove();
    if (this.tiled && this.tiled.has(win)) {
      this.tiled.delete(win);
      if (this.tiled.size === 0) this.endArrangement();
      else this.tile([...this.tiled.keys()]);
    }
  }

  apply(win, rect) {
    const record = this.records.get(win);
    record.rect = rect;
    const s = win.element.style;
    s.left = rect.x + 'px';
    s.top = rect.y + 'px';
    s.width = rect.w + 'px';
    s.height = rect.h + 'px';
  }

  setRect(win, rect, save) {
    const record = this.records.get(win);
    if (!record) return;
    const clamped = Geometry.clampRect(rect, this.areaSize(), record.minWidth);
    this.apply(win, clamped);
    if (save) this.save(win);
  }

  save(win) {
    const record = this.records.get(win);
    if (!record || (this.tiled && this.tiled.has(win))) return;
    const rect = record.snap && record.previous ? record.previous : record.rect;
    storage.set('local', 'phoneWindow:' + win.app.package, JSON.stringify({ x: rect.x, y: rect.y, w: rect.w, h: rect.h }));
  }

  raise(win) {
    const ids = [...this.records.keys()];
    const { counter, assignments } = Geometry.raise(this.z, ids, win);
    this.z = counter;
    for (const [w, z] of assignments) w.element.style.zIndex = String(z);
    this.closeDrawer();
    this.toggleLauncher(false);
  }

  snap(win, edge) {
    const record = this.records.get(win);
    if (!record) return;
    record.fsHeight = false;
    if (edge === 'restore') {
      const back = record.previous || record.rect;
      record.snap = null;
      record.previous = null;
      this.setRect(win, back, true);
    } else {
      if (!record.snap) record.previous = { ...record.rect };
      record.snap = edge;
      this.apply(win, Geometry.snapRect(edge, this.areaSize()));
      this.save(win);
    }
    win.activate(false);
    this.updateMaximize(win);
    this.queueResize(win);
  }

  toggleMaximize(win) {
    const record = this.records.get(win);
    if (record) this.snap(win, record.snap === 'full' ? 'restore' : 'full');
  }

  updateMaximize(win) {
    const record = this.records.get(win);
    const full = record && record.snap === 'full';
    setIconButton(win.frame.maximize, full ? 'restore' : 'maximize', full ? 'Pulihkan ukuran' : 'Maksimalkan jendela');
  }

  visibleWindows() {
    return [...this.records.keys()].filter((w) => !w.closed && !w.minimized);
  }

  tile(list) {
    const area = this.areaSize();
    const rects = Geometry.tileRects(list.length, area);
    list.forEach((win, i) => {
      const record = this.records.get(win);
      record.minWidth = Math.min(Geometry.kDefaultMinWidth, rects[i].w);
      record.snap = null;
      this.apply(win, Geometry.clampRect(rects[i], area, record.minWidth));
      this.queueResize(win);
    });
  }

  endArrangement() {
    this.tiled = null;
    const button = $('arrangeWindows');
    setIconButton(button, 'arrange', 'Tata jendela');
    button.setAttribute('aria-pressed', 'false');
  }

  arrange() {
    for (const record of this.records.values()) record.fsHeight = false;
    if (this.tiled) {
      for (const [win, saved] of this.tiled) {
        const record = this.records.get(win);
        if (!record) continue;
        record.snap = saved.snap;
        record.previous = saved.previous;
        record.minWidth = saved.minWidth;
        this.apply(win, saved.rect);
        this.updateMaximize(win);
        this.queueResize(win);
      }
      this.endArrangement();
      return;
    }
    const list = this.visibleWindows();
    if (!list.length) return;
    this.tiled = new Map();
    for (const win of list) {
      const r = this.records.get(win);
      this.tiled.set(win, { rect: { ...r.rect }, snap: r.snap, previous: r.previous, minWidth: r.minWidth });
    }
    this.tile(list);
    const button = $('arrangeWindows');
    setIconButton(button, 'arrange', 'Pulihkan susunan jendela');
    button.setAttribute('aria-pressed', 'true');
  }

  rotateWindow(win, orientation) {
    const record = this.records.get(win);
    if (!record) return;
    const rect = Geometry.rotateRect(record.rect, orientation, this.areaSize());
    record.snap = null;
    record.previous = null;
    record.fsHeight = false;
    record.lastTarget = null;
    this.setRect(win, rect, true);
    this.updateMaximize(win);
    this.queueResize(win);
  }

  // Layout after a change of the browser size or of full screen.
  layout() {
    const area = this.areaSize();
    const anyFs = [...this.records.values()].some((r) => r.fsHeight);
    if (this.tiled && !anyFs) {
      this.tile([...this.tiled.keys()].filter((w) => this.records.has(w)));
    } else {
      for (const [win, record] of this.records) {
        let rect;
        if (record.fsHeight) rect = Geometry.clampRect({ x: record.rect.x, y: record.rect.y, w: record.fsWidth, h: area.h - record.rect.y }, area, record.minWidth);
        else if (record.snap) rect = Geometry.snapRect(record.snap, area);
        else rect = Geometry.clampRect(record.rect, area, record.minWidth);
        this.apply(win, rect);
        win.updateScale();
        this.queueResize(win);
      }
    }
    this.settlePopups();
  }

  settlePopups() {
    this.positionDockPopups();
    requestAnimationFrame(() => { this.positionDockPopups(); requestAnimationFrame(() => this.positionDockPopups()); });
  }

  // -- frame wiring: drag, resize, buttons --
  wireFrame(win, record) {
    const f = win.frame;
    const areaPoint = (e) => {
      const box = $('windows').getBoundingClientRect();
      return { x: e.clientX - box.left, y: e.clientY - box.top };
    };
    win.element.addEventListener('pointerdown', () => win.activate(false), true);
    f.minimize.addEventListener('click', () => win.minimize());
    f.maximize.addEventListener('click', () => this.toggleMaximize(win));
    f.close.addEventListener('click', () => win.close());
    f.bar.addEventListener('dblclick', (e) => { if (!e.target.closest('button')) this.toggleMaximize(win); });
    f.bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target.closest('button, input, select')) return;
      this.raise(win);
      record.fsHeight = false;
      if (record.snap) {
        const prev = record.previous || record.rect;
        record.snap = null;
        record.previous = null;
        this.setRect(win, { x: record.rect.x, y: record.rect.y, w: prev.w, h: prev.h }, false);
        this.updateMaximize(win);
      }
      record.drag = { px: e.clientX, py: e.clientY, rect: { ...record.rect }, resize: false };
      f.bar.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    f.bar.addEventListener('pointermove', (e) => {
      if (!record.drag || record.drag.resize) return;
      const d = record.drag;
      this.setRect(win, { ...d.rect, x: d.rect.x + e.clientX - d.px, y: d.rect.y + e.clientY - d.py }, false);
      const p = areaPoint(e);
      this.showSnapPreview(Geometry.snapEdge(p.x, p.y, this.areaSize()));
    });
    const endDrag = (e, cancelled) => {
      if (!record.drag || record.drag.resize) return;
      record.drag = null;
      this.showSnapPreview(null);
      const p = areaPoint(e);
      const edge = cancelled ? null : Geometry.snapEdge(p.x, p.y, this.areaSize());
      if (edge) this.snap(win, edge);
      else this.save(win);
    };
    f.bar.addEventListener('pointerup', (e) => endDrag(e, false));
    f.bar.addEventListener('pointercancel', (e) => endDrag(e, true));

    f.grip.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      this.raise(win);
      record.fsHeight = false;
      record.snap = null;
      record.previous = null;
      this.updateMaximize(win);
      record.drag = { px: e.clientX, py: e.clientY, rect: { ...record.rect }, resize: true };
      f.grip.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    f.grip.addEventListener('pointermove', (e) => {
      if (!record.drag || !record.drag.resize) return;
      const d = record.drag;
      this.setRect(win, { ...d.rect, w: d.rect.w + e.clientX - d.px, h: d.rect.h + e.clientY - d.py }, false);
    });
    const endResize = () => {
      if (!record.drag || !record.drag.resize) return;
      record.drag = null;
      this.save(win);
      this.queueResize(win);
    };
    f.grip.addEventListener('pointerup', endResize);
    f.grip.addEventListener('pointercancel', endResize);
  }

  showSnapPreview(edge) {
    const preview = $('snapPreview');
    if (!edge) { preview.hidden = true; return; }
    const r = Geometry.snapRect(edge, this.areaSize());
    Object.assign(preview.style, { left: r.x + 'px', top: r.y + 'px', width: r.w + 'px', height: r.h + 'px' });
    preview.hidden = false;
  }

  // -- hide all / show all --
  hideAll() {
    this.hiddenFocusId = activeId;
    for (const win of windows.values()) {
      win.endTouch();
      win.minimized = true;
      win.element.hidden = true;
      win.element.classList.remove('active');
    }
    activeId = null;
    this.closeDrawer();
    this.toggleLauncher(false);
    closeAudioPanel();
    statusSummary();
    updateVisibility();
  }

  showAll() {
    this.closeDrawer();
    this.toggleLauncher(false);
    const list = [...windows.values()];
    for (const win of list) {
      win.minimized = false;
      win.element.hidden = false;
      this.queueResize(win);
    }
    const target = windows.get(activeId) || windows.get(this.hiddenFocusId) || list[list.length - 1];
    if (target) target.activate(false);
    updateVisibility();
  }

  // -- dock controls --
  controlWindow() {
    return windows.get(activeId) || windows.get(this.hiddenFocusId) || windows.values().next().value || null;
  }

  updateControls() {
    const holder = $('dockSessionControls');
    const win = this.controlWindow();
    holder.title = 'Kontrol ruang kerja';
    const codec = $('audioCodecActions');
    if (!win) {
      holder.replaceChildren();
      holder.hidden = true;
      codec.replaceChildren();
      return;
    }
    if (holder.firstChild !== win.frame.controls) holder.replaceChildren(win.frame.controls);
    holder.hidden = false;
    win.frame.back.disabled = win.minimized || !windows.get(activeId);
    if (codec.firstChild !== win.frame.pcm) codec.replaceChildren(win.frame.pcm);
    win.updateRotateButton();
  }

  // -- full screen --
  async toggleFullscreen() {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await document.documentElement.requestFullscreen();
    } catch (error) {
      message('Layar penuh: ' + (error && error.message ? error.message : String(error)));
    }
  }

  fullscreenChanged() {
    this.fullscreen = !!document.fullscreenElement;
    const button = $('workspaceFullscreen');
    if (this.fullscreen) setIconButton(button, 'exitFullscreen', 'Keluar layar penuh');
    else setIconButton(button, 'fullscreen', 'Layar penuh');
    for (const [win, record] of this.records) {
      if (win.closed) continue;
      record.fsHeight = true;
      record.fsWidth = record.rect.w;
    }
    this.layout();
  }

  // -- popups, drawer, launcher --
  setPopup(panel, open, button, align) {
    if (!panel) return;
    const state = this.popupState.get(panel) || { open: false, anim: null };
    this.popupState.set(panel, state);
    if (button) button.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (state.open === open && (!open || !panel.hidden)) return;
    state.open = open;
    state.button = button;
    state.align = align;
    if (state.anim) { state.anim.cancel(); state.anim = null; }
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    const animate = typeof panel.animate === 'function' && !reduced;
    if (open) {
      panel.hidden = false;
      panel.inert = false;
      this.placePopup(panel);
      if (animate) {
        state.anim = panel.animate([{ opacity: 0, transform: 'translateY(18px)' }, { opacity: 1, transform: 'translateY(0)' }],
          { duration: 180, easing: 'cubic-bezier(.2,.7,.2,1)' });
      }
    } else {
      panel.inert = true;
      if (animate) {
        state.anim = panel.animate([{ opacity: 1, transform: 'translateY(0)' }, { opacity: 0, transform: 'translateY(18px)' }],
          { duration: 140, easing: 'cubic-bezier(.2,.7,.2,1)' });
        state.anim.onfinish = () => { if (!state.open) panel.hidden = true; state.anim = null; };
      } else {
        panel.hidden = true;
      }
    }
  }

  placePopup(panel) {
    const state = this.popupState.get(panel);
    if (!state || !state.open) return;
    const dock = $('desktopDock').getBoundingClientRect();
    const bar = document.querySelector('.topbar');
    const anchorEl = state.button;
    const widths = { desktopLauncher: 650, audioPanel: 270, controlPanel: 380 };
    const place = Geometry.popupPlacement({
      viewportWidth: window.innerWidth,
      viewportHeight: window.innerHeight,
      dockTop: dock.height ? dock.top : NaN,
      topBarBottom: bar ? bar.getBoundingClientRect().bottom : NaN,
      anchor: anchorEl ? anchorEl.getBoundingClientRect() : null,
      preferredWidth: widths[panel.id] || 380,
      alignLeft: state.align === 'left',
    });
    Object.assign(panel.style, {
      left: place.left + 'px', width: place.width + 'px', bottom: place.bottom + 'px', maxHeight: place.maxHeight + 'px',
    });
  }

  positionDockPopups() {
    for (const panel of this.popupState.keys()) this.placePopup(panel);
  }

  revealDrawer() {
    closeAudioPanel();
    document.body.classList.add('drawer-open');
    $('drawerShade').hidden = false;
    this.toggleLauncher(false);
    this.drawerOpen = true;
    this.setPopup($('controlPanel'), true, $('dockSettings'));
  }

  openDrawer(panel) { showPanel(panel || 'Device'); }

  closeDrawer() {
    if (!this.drawerOpen && $('controlPanel').hidden) return;
    this.drawerOpen = false;
    document.body.classList.remove('drawer-open');
    $('drawerShade').hidden = true;
    this.setPopup($('controlPanel'), false, $('dockSettings'));
  }

  toggleLauncher(open) {
    const want = open === undefined ? !this.launcherOpen : !!open;
    if (want === this.launcherOpen && $('desktopLauncher').hidden === !want) return;
    this.launcherOpen = want;
    if (want) {
      this.closeDrawer();
      closeAudioPanel();
    }
    this.setPopup($('desktopLauncher'), want, $('dockStart'), 'left');
    if (want) {
      this.renderLauncher(true);
      $('launcherApps').scrollTop = 0;
      $('launcherSearch').focus({ preventScroll: true });
      this.settlePopups();
    }
  }

  renderLauncher(force) {
    const query = $('launcherSearch').value.trim().toLowerCase();
    const hint = $('launcherHint');
    hint.textContent = apps.length
      ? apps.filter((a) => (a.label + ' ' + a.package).toLowerCase().includes(query)).length + ' aplikasi · diproses di HP'
      : 'Hubungkan HP melalui panel Perangkat, lalu klik Muat daftar di sini.';
    if (!this.launcherOpen) return;
    if (!force && this.drawnApps === apps && this.drawnQuery === query) return;
    if (force && this.drawnApps === apps && this.drawnQuery === query && $('launcherApps').childElementCount) return;
    this.drawnApps = apps;
    this.drawnQuery = query;
    const list = $('launcherApps');
    const items = [];
    for (const app of apps) {
      if (!(app.label + ' ' + app.package).toLowerCase().includes(query)) continue;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'launcher-app';
      button.title = app.package;
      button.append(appIcon(app, 'launcher-icon'));
      const name = document.createElement('span');
      name.className = 'launcher-label';
      name.textContent = app.label;
      button.append(name);
      button.addEventListener('click', () => { this.toggleLauncher(false); openApp(app); });
      items.push(button);
    }
    list.replaceChildren(...items);
  }

  // -- Android size requests --
  pageInputs() {
    const resolution = $('resolution');
    const density = $('density');
    const d = density ? Number(density.value) : NaN;
    return {
      resolution: resolution && resolution.value ? resolution.value : '',
      density: Number.isFinite(d) && d > 0 ? d : 240,
      orientationSelect: ($('orientation') && $('orientation').value) || 'window',
      adaptiveLayout: checked('adaptiveLayout'),
      sync: checked('syncAndroidSize'),
      pixelRatio: window.devicePixelRatio || 1,
    };
  }

  layoutPolicyFor(win) {
    if (win.options && win.options.sizePolicy) return win.options.layoutPolicy || 'window';
    return checked('adaptiveLayout') ? 'adaptive' : 'window';
  }

  resizeBlocked(win) {
    const o = win.options || {};
    return win.closed || win.minimized || document.hidden || (!o.sizePolicy && !checked('syncAndroidSize'));
  }

  queueResize(win) {
    const record = this.records.get(win);
    if (!record) return;
    clearTimeout(record.timer);
    record.timer = null;
    const o = win.options || {};
    if (win.isMirror() || win.applyingPreferences || o.sizePolicy === 'fixed' || this.resizeBlocked(win) || win.link !== 'online') return;
    record.timer = setTimeout(() => {
      record.timer = null;
      if (this.resizeBlocked(win)) return;
      const size = this.targetSize(win);
      if (!size) return;
      const policy = this.layoutPolicyFor(win);
      const key = size.width + 'x' + size.height + ':' + policy;
      if (key === record.lastTarget) return;
      if (win.send({ type: 'resize', width: size.width, height: size.height, layoutPolicy: policy })) record.lastTarget = key;
    }, 600);
  }

  forgetTarget(win) {
    const record = this.records.get(win);
    if (record) record.lastTarget = null;
  }

  measuredBox(win) {
    const box = win.canvasBox;
    return { w: box ? box.clientWidth : 0, h: box ? box.clientHeight : 0 };
  }

  targetSize(win) {
    const box = this.measuredBox(win);
    const o = win.options || {};
    if (box.w > 0 && box.h > 0 && o.sizePolicy) return this.extendedTargetSize(win, box);
    const inputs = this.pageInputs();
    return DisplaySizing.basicTarget({
      area: box,
      orientation: o.orientation || inputs.orientationSelect,
      resolution: inputs.resolution,
      pixelRatio: inputs.pixelRatio,
      adaptiveLayout: inputs.adaptiveLayout,
      density: Number.isFinite(Number(o.density)) ? Number(o.density) : inputs.density,
      state: win.sizing,
    });
  }

  // The size request of a session with a size policy, for its drawing area `box`.
  extendedTargetSize(win, box) {
    return DisplaySizing.extendedTarget(box, win.options, this.pageInputs().pixelRatio, win.sizing);
  }

  // The first size of a new session that carries preferences: the size option for mirroring
  // and for a fixed size, else the extended target size of the window's planned drawing area.
  initialPreferenceSize(app, options) {
    const o = options || {};
    if (app.mode === 'mirror' || o.sizePolicy === 'fixed') return o.size;
    const area = DisplaySizing.drawingArea(this.plannedRect(app));
    const size = DisplaySizing.extendedTarget(area, o, this.pageInputs().pixelRatio, {});
    return size ? size.width + 'x' + size.height : o.size;
  }

  // The rect a new window for this app will get (for its first size proposal).
  plannedRect(app) {
    const area = this.areaSize();
    if (this.tiled) {
      const n = this.visibleWindows().length + 1;
      return { x: 0, y: 0, w: (area.w - Geometry.kGap * (n - 1)) / n, h: area.h };
    }
    const stored = storage.json('local', 'phoneWindow:' + app.package);
    return Geometry.clampRect(Geometry.initialRect(stored, this.records.size, area, app.mode === 'mirror'), area);
  }

  initialSize(app, orientation) {
    if (!checked('syncAndroidSize')) return null;
    const inputs = this.pageInputs();
    const size = DisplaySizing.basicTarget({
      area: DisplaySizing.drawingArea(this.plannedRect(app)),
      orientation,
      resolution: inputs.resolution,
      pixelRatio: inputs.pixelRatio,
      adaptiveLayout: inputs.adaptiveLayout,
      density: inputs.density,
      state: {},
    });
    return size ? size.width + 'x' + size.height : null;
  }

  connected(win) {
    this.forgetTarget(win);
    if (this.tiled && !this.tiled.has(win) && this.records.has(win)) {
      const r = this.records.get(win);
      this.tiled.set(win, { rect: { ...r.rect }, snap: r.snap, previous: r.previous, minWidth: r.minWidth });
      this.tile([...this.tiled.keys()].filter((w) => this.visibleWindows().includes(w)));
    }
    this.queueResize(win);
  }

  // -- battery and clock --
  refreshBattery() { readBattery(); }

  renderBattery(data) {
    const view = Geometry.batteryView(data, connected);
    const gauge = $('phoneBattery');
    $('phoneBatteryLevel').textContent = view.text;
    gauge.dataset.low = String(view.low);
    gauge.dataset.charging = String(view.charging);
    gauge.dataset.available = String(view.available);
    $('batteryFill').setAttribute('width', String(view.fillWidth));
    gauge.title = view.title;
    gauge.setAttribute('aria-label', view.title);
  }

  tickClock() {
    const parts = Geometry.clockParts(new Date());
    $('desktopClock').textContent = parts.time;
    const date = $('desktopDate');
    date.textContent = parts.date;
    date.setAttribute('datetime', parts.iso);
    date.title = parts.long;
    this.refreshBattery();
  }

  // -- init --
  init() {
    setIconButton($('dockStart'), 'apps', 'Semua aplikasi');
    setIconButton($('dockMirror'), 'device', 'Mirroring layar HP');
    setIconButton($('dockSettings'), 'settings', 'Pengaturan');
    setIconButton($('workspaceFullscreen'), 'fullscreen', 'Layar penuh');
    setIconButton($('arrangeWindows'), 'arrange', 'Tata jendela');
    $('arrangeWindows').setAttribute('aria-pressed', 'false');
    document.body.append($('audioPanel'));
    const anchors = { controlPanel: ['dockSettings'], desktopLauncher: ['dockStart', 'left'], audioPanel: ['audioToggle'] };
    for (const [id, [button, align]] of Object.entries(anchors)) {
      const panel = $(id);
      if (!this.popupState.has(panel)) {
        panel.hidden = true;
        panel.inert = true;
        this.popupState.set(panel, { open: false, anim: null });
      }
      Object.assign(this.popupState.get(panel), { button: $(button), align });
    }

    $('dockStart').addEventListener('click', () => this.toggleLauncher());
    $('launcherClose').addEventListener('click', () => this.toggleLauncher(false));
    $('launcherSearch').addEventListener('input', () => this.renderLauncher());
    $('launcherManage').addEventListener('click', () => showPanel('Device'));
    $('dockSettings').addEventListener('click', () => {
      if (this.drawerOpen) this.closeDrawer();
      else showPanel('Settings');
    });
    $('drawerClose').addEventListener('click', () => this.closeDrawer());
    $('drawerShade').addEventListener('click', () => this.closeDrawer());
    $('dockMirror').addEventListener('click', () => {
      if (connected) openApp({ label: 'Mirroring HP', package: '__mirror__', mode: 'mirror' });
    });
    $('workspaceFullscreen').addEventListener('click', () => this.toggleFullscreen());
    $('arrangeWindows').addEventListener('click', () => this.arrange());
    document.addEventListener('fullscreenchange', () => this.fullscreenChanged());
    $('windows').addEventListener('pointerdown', (e) => {
      if (e.target === $('windows')) { this.closeDrawer(); this.toggleLauncher(false); }
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && (this.launcherOpen || this.drawerOpen)) {
        this.toggleLauncher(false);
        this.closeDrawer();
        return;
      }
      if (e.defaultPrevented) return;
      const edge = snapShortcut(e);
      if (edge) {
        const win = windows.get(activeId);
        if (win) { e.preventDefault(); this.snap(win, edge); }
      }
    });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.positionDockPopups()).observe($('desktopDock'));
    this.tickClock();
    this.clockTimer = setInterval(() => this.tickClock(), 60000);
  }
}

// Ctrl+Alt+Shift with an arrow snaps the active window (never with Meta).
function snapShortcut(e) {
  if (!e.ctrlKey || !e.altKey || !e.shiftKey || e.metaKey) return null;
  return { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'full', ArrowDown: 'restore' }[e.key] || null;
}

function checked(id) {
  const el = typeof document !== 'undefined' ? document.getElementById(id) : null;
  return !!(el && el.checked);
}

// Workspace status after a change of the window set or of activation.
function statusSummary() {
  $('empty').hidden = windows.size > 0;
  desktop.renderLauncher();
  desktop.updateControls();
}

if (typeof module === 'object' && module.exports) module.exports = { Geometry, DisplaySizing, snapShortcut };
