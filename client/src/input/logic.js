// Window input as data: keys, the letterboxed picture, pointer mapping, scrolling.

export const InputLogic = {
  kKeyCodes: {
    Enter: 66, Backspace: 67, Delete: 112, Tab: 61, Escape: 4,
    ArrowUp: 19, ArrowDown: 20, ArrowLeft: 21, ArrowRight: 22,
    Home: 122, End: 123, PageUp: 92, PageDown: 93,
  },
  kArrows: new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']),
  kScrollPending: 12,     // units kept pending per axis
  kScrollPerMessage: 3,   // units sent per message per axis
  kScrollEpsilon: 1 / 2048,

  // What a key pressed on the focused video canvas does.
  canvasKey(e) {
    if (e.isComposing || e.key === 'Process') return { action: 'none' };
    if (e.ctrlKey && e.altKey) return { action: 'snap' };
    if (e.ctrlKey || e.metaKey) return (e.key === 'v' || e.key === 'V') ? { action: 'paste' } : { action: 'none' };
    const code = InputLogic.kKeyCodes[e.key];
    if (code !== undefined) return { action: 'key', key: code };
    if (typeof e.key === 'string' && e.key.length === 1 && !e.altKey) return { action: 'text', text: e.key };
    return { action: 'none' };
  },

  // The picture's rectangle in the canvas box: the video keeps its ratio, centred, with bars
  // on two sides ("object-fit: contain").
  pictureRect(box, videoWidth, videoHeight) {
    const r = videoWidth / videoHeight;
    let left = box.left, top = box.top, width = box.width, height = box.height;
    if (box.width / box.height > r) {
      width = box.height * r;
      left += (box.width - width) / 2;
    } else {
      height = box.width / r;
      top += (box.height - height) / 2;
    }
    return { left, top, width, height };
  },

  // A pointer on the picture itself, not on the bars around it.
  pointerInPicture(px, py, box, videoWidth, videoHeight) {
    const p = InputLogic.pictureRect(box, videoWidth, videoHeight);
    return px >= p.left && px < p.left + p.width && py >= p.top && py < p.top + p.height;
  },

  // Letterboxed picture inside the canvas box -> video pixel, clamped to the picture.
  pointerToVideo(px, py, box, videoWidth, videoHeight) {
    const p = InputLogic.pictureRect(box, videoWidth, videoHeight);
    const clamp = (v, size) => Math.min(Math.max(v, 0), size - 1);
    return {
      x: clamp(Math.floor((px - p.left) / p.width * videoWidth), videoWidth),
      y: clamp(Math.floor((py - p.top) / p.height * videoHeight), videoHeight),
    };
  },

  // Messages that go out even while the socket is congested: acknowledgements, and a touch
  // release (a finger left down on the phone is worse than a late one).
  isUrgent(msg) {
    return msg.type === 'ack' || msg.type === 'audioAck' || (msg.type === 'touch' && msg.action === 1);
  },

  wheelUnits(deltaMode, canvasHeight, videoHeight) {
    if (deltaMode === 1) return 16;
    if (deltaMode === 2) return Math.max(1, canvasHeight > 0 ? canvasHeight : videoHeight);
    return 1;
  },

  isTouchpad(e) {
    return e.deltaMode === 0 && (Math.abs(e.deltaY) < 40 || !Number.isInteger(e.deltaY) || e.deltaX !== 0);
  },

  // settings: {mouse, touchpad, direction} (preferences) or {legacy} before they are loaded.
  scrollMultiplier(e, settings) {
    const s = settings.legacy !== undefined ? settings.legacy
      : (InputLogic.isTouchpad(e) ? settings.touchpad : settings.mouse);
    const m = Math.pow(10, (s - 50) / 50);
    return settings.legacy === undefined && settings.direction === 'reverse' ? -m : m;
  },
};

// Coalesces wheel deltas into at most one scroll message per flush.
export class WheelCoalescer {
  constructor() { this.vertical = 0; this.horizontal = 0; }

  add(deltaY, deltaX, units, factor) {
    const lim = InputLogic.kScrollPending;
    const clamp = (v) => Math.min(Math.max(v, -lim), lim);
    this.vertical = clamp(this.vertical - deltaY * units * factor);
    this.horizontal = clamp(this.horizontal - deltaX * units * factor);
  }

  // The amounts to send now, or null (and empty accumulators) when nothing is left.
  take() {
    const lim = InputLogic.kScrollPerMessage;
    const clamp = (v) => Math.min(Math.max(v, -lim), lim);
    const amount = clamp(this.vertical), amountX = clamp(this.horizontal);
    if (Math.abs(amount) < InputLogic.kScrollEpsilon && Math.abs(amountX) < InputLogic.kScrollEpsilon) {
      this.clear();
      return null;
    }
    return { amount, amountX };
  }

  settle(sent, taken) {
    if (!sent) { this.clear(); return; }
    this.vertical -= taken.amount;
    this.horizontal -= taken.amountX;
  }

  pending() {
    return Math.abs(this.vertical) >= InputLogic.kScrollEpsilon || Math.abs(this.horizontal) >= InputLogic.kScrollEpsilon;
  }

  clear() { this.vertical = 0; this.horizontal = 0; }
}
