// Window geometry of the workspace as plain computations: placement, snapping, tiling,
// rotation, stacking, dock popups, the clock and the battery gauge.

export const Geometry = {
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

  // Unclamped placement of the window of app number n (n windows already attached). An app
  // window takes about 62% of a wide area's width and 80% of its height (at least 960 by 590);
  // each next window steps a quarter of the room left beside the first, so that it does not
  // hide the one before.
  initialRect(stored, n, area, mirror) {
    if (Geometry.isStoredRect(stored)) return { x: stored.x, y: stored.y, w: stored.w, h: stored.h };
    const w = Math.min(mirror ? 420 : Math.max(960, Math.round(area.w * 0.62)), area.w - 70);
    const h = Math.min(mirror ? 760 : Math.max(590, Math.round(area.h * 0.8)), area.h - 50);
    const step = Math.max(34, Math.floor((area.w - w - 72) / 4));
    return { x: 36 + step * n, y: 24 + 28 * n, w, h };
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

// Ctrl+Alt+Shift with an arrow snaps the active window (never with Meta).
export function snapShortcut(e) {
  if (!e.ctrlKey || !e.altKey || !e.shiftKey || e.metaKey) return null;
  return { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'full', ArrowDown: 'restore' }[e.key] || null;
}
