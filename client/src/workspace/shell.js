// The desktop workspace: app windows with their geometry, snapping and tiling, full screen, the
// dock with its popups (app launcher, control panel, sound) and its list of open windows, the
// clock and battery gauge, and the Android display size each window asks for.
import { $, checked } from '../util/dom.js';
import { storage } from '../util/storage.js';
import { Geometry, snapShortcut } from './geometry.js';
import { DisplaySizing } from './display-sizing.js';
import { setIconButton } from './icons.js';
import { renderTaskbar } from './taskbar.js';

// How long a workspace notice stays.
const kToastMs = 6000;

export class LumbrookShell {
  // host: what the workspace needs from the page — `sessions` ({windows, activeId}), `phone`
  // ({connected, apps}), openApp, message, showPanel, closeAudioPanel, readBattery,
  // statusSummary, updateVisibility and appIcon.
  constructor(host) {
    this.host = host;
    this.records = new Map();      // AppWindow -> geometry record, in attachment order
    this.z = Geometry.kZStart;
    this.drawerOpen = false;
    this.launcherOpen = false;
    this.tiled = null;             // Map AppWindow -> saved {rect, snap, previous, minWidth}
    this.fullscreen = false;
    this.hiddenFocusId = null;
    this.drawnApps = null;
    this.drawnQuery = null;
    this.drawnRunning = '';
    this.popupState = new Map();
    this.clockTimer = null;
    this.toastTimer = null;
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
    this.hiddenFocusId = this.host.sessions.activeId;
    for (const win of this.host.sessions.windows.values()) {
      win.endTouch();
      win.minimized = true;
      win.element.hidden = true;
      win.element.classList.remove('active');
    }
    this.host.sessions.activeId = null;
    this.closeDrawer();
    this.toggleLauncher(false);
    this.host.closeAudioPanel();
    this.host.statusSummary();
    this.host.updateVisibility();
  }

  showAll() {
    this.closeDrawer();
    this.toggleLauncher(false);
    const list = [...this.host.sessions.windows.values()];
    for (const win of list) {
      win.minimized = false;
      win.element.hidden = false;
      this.queueResize(win);
    }
    const target = this.host.sessions.windows.get(this.host.sessions.activeId) || this.host.sessions.windows.get(this.hiddenFocusId) || list[list.length - 1];
    if (target) target.activate(false);
    this.host.updateVisibility();
  }

  // -- dock controls --
  controlWindow() {
    return this.host.sessions.windows.get(this.host.sessions.activeId) || this.host.sessions.windows.get(this.hiddenFocusId) || this.host.sessions.windows.values().next().value || null;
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
    win.frame.back.disabled = win.minimized || !this.host.sessions.windows.get(this.host.sessions.activeId);
    if (codec.firstChild !== win.frame.pcm) codec.replaceChildren(win.frame.pcm);
    win.updateRotateButton();
  }

  // -- full screen --
  async toggleFullscreen() {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await document.documentElement.requestFullscreen();
    } catch (error) {
      this.host.message('Layar penuh: ' + (error && error.message ? error.message : String(error)));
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
    this.host.closeAudioPanel();
    document.body.classList.add('drawer-open');
    $('drawerShade').hidden = false;
    this.toggleLauncher(false);
    this.drawerOpen = true;
    this.setPopup($('controlPanel'), true, $('dockSettings'));
  }

  openDrawer(panel) { this.host.showPanel(panel || 'Device'); }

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
      this.host.closeAudioPanel();
    }
    this.setPopup($('desktopLauncher'), want, $('dockStart'), 'left');
    if (want) {
      this.renderLauncher(true);
      $('launcherApps').scrollTop = 0;
      $('launcherSearch').focus({ preventScroll: true });
      this.settlePopups();
    }
  }

  // Packages with an open window, as one key for the launcher's redraw check.
  runningPackages() {
    return [...this.host.sessions.windows.values()].map((w) => w.app.package).sort().join('\n');
  }

  renderLauncher(force) {
    const apps = this.host.phone.apps;
    const query = $('launcherSearch').value.trim().toLowerCase();
    const hint = $('launcherHint');
    hint.textContent = apps.length
      ? apps.filter((a) => (a.label + ' ' + a.package).toLowerCase().includes(query)).length + ' aplikasi · diproses di HP'
      : 'Hubungkan HP melalui panel Perangkat, lalu klik Muat daftar di sini.';
    if (!this.launcherOpen) return;
    const running = this.runningPackages();
    const same = this.drawnApps === apps && this.drawnQuery === query && this.drawnRunning === running;
    if (same && (!force || $('launcherApps').childElementCount)) return;
    this.drawnApps = apps;
    this.drawnQuery = query;
    this.drawnRunning = running;
    const open = new Set(running.split('\n'));
    const list = $('launcherApps');
    const items = [];
    for (const app of apps) {
      if (!(app.label + ' ' + app.package).toLowerCase().includes(query)) continue;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'launcher-app';
      button.classList.toggle('running', open.has(app.package));
      button.title = app.package;
      button.append(this.host.appIcon(app, 'launcher-icon'));
      const name = document.createElement('span');
      name.className = 'launcher-label';
      name.textContent = app.label;
      button.append(name);
      button.addEventListener('click', () => { this.toggleLauncher(false); this.host.openApp(app); });
      items.push(button);
    }
    list.replaceChildren(...items);
  }

  // A passing notice over the workspace, above the dock; a click puts it away.
  toast(text) {
    const box = $('desktopToast');
    box.textContent = text;
    box.hidden = false;
    clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => { box.hidden = true; }, kToastMs);
  }

  renderTaskbar() {
    renderTaskbar($('dockWindows'), this.host.sessions, this.host.appIcon);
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

  // Drops a queued size request of the window.
  cancelResize(win) {
    const record = this.records.get(win);
    if (!record) return;
    clearTimeout(record.timer);
    record.timer = null;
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
  refreshBattery() { this.host.readBattery(); }

  renderBattery(data) {
    const view = Geometry.batteryView(data, this.host.phone.connected);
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
    $('launcherManage').addEventListener('click', () => this.host.showPanel('Device'));
    $('dockSettings').addEventListener('click', () => {
      if (this.drawerOpen) this.closeDrawer();
      else this.host.showPanel('Settings');
    });
    $('drawerClose').addEventListener('click', () => this.closeDrawer());
    $('drawerShade').addEventListener('click', () => this.closeDrawer());
    $('dockMirror').addEventListener('click', () => {
      if (this.host.phone.connected) this.host.openApp({ label: 'Mirroring HP', package: '__mirror__', mode: 'mirror' });
    });
    $('workspaceFullscreen').addEventListener('click', () => this.toggleFullscreen());
    $('desktopToast').addEventListener('click', () => { $('desktopToast').hidden = true; });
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
        const win = this.host.sessions.windows.get(this.host.sessions.activeId);
        if (win) { e.preventDefault(); this.snap(win, edge); }
      }
    });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.positionDockPopups()).observe($('desktopDock'));
    this.tickClock();
    this.clockTimer = setInterval(() => this.tickClock(), 60000);
  }
}
