// A window's input: touches from the primary pointer on the picture, keys and text, the
// context menu as Back, and coalesced scrolling. Methods of AppWindow.
import { phone } from '../phone/state.js';
import { scrollSettings } from '../settings/store.js';
import { InputLogic } from './logic.js';

export const windowInput = {
  videoPoint(e) {
    const r = this.canvas.getBoundingClientRect();
    return InputLogic.pointerToVideo(e.clientX, e.clientY, r, this.width, this.height);
  },

  inPicture(e) {
    const r = this.canvas.getBoundingClientRect();
    return InputLogic.pointerInPicture(e.clientX, e.clientY, r, this.width, this.height);
  },

  // A touch cut short (focus lost, the window closing) is released where the finger last was:
  // released elsewhere, the phone would take it for a swipe to that point.
  endTouch() {
    if (!this.touchDown) return;
    this.touchDown = false;
    this.touchPointer = null;
    const p = this.touchPoint || { x: 0, y: 0 };
    this.send({ type: 'touch', action: 1, x: p.x, y: p.y });
  },

  // Only the primary pointer drives touches. A press on the bars around the picture is not a
  // touch; a drag that leaves the picture is clamped to its edge, and its release is always sent.
  bindInput(canvas) {
    canvas.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !e.isPrimary) return;
      canvas.focus();
      if (this.touchDown || !this.inPicture(e)) return;
      canvas.setPointerCapture(e.pointerId);
      this.touchDown = true;
      this.touchPointer = e.pointerId;
      const p = this.videoPoint(e);
      this.touchPoint = p;
      this.send({ type: 'touch', action: 0, x: p.x, y: p.y });
      e.preventDefault();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!this.touchDown || e.pointerId !== this.touchPointer) return;
      const p = this.videoPoint(e);
      this.touchPoint = p;
      this.send({ type: 'touch', action: 2, x: p.x, y: p.y });
      e.preventDefault();
    });
    const up = (e) => {
      if (!this.touchDown || e.pointerId !== this.touchPointer) return;
      this.touchDown = false;
      this.touchPointer = null;
      const p = this.videoPoint(e);
      this.send({ type: 'touch', action: 1, x: p.x, y: p.y });
    };
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
    canvas.addEventListener('blur', () => this.endTouch());
    canvas.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      this.send({ type: 'key', key: 4 });
    });
    canvas.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    canvas.addEventListener('keydown', (e) => this.onKey(e));
    this.bindTextInput(canvas);
  },

  // Text that no key press of its own carries (an input method, a compose key, the emoji
  // panel) comes through the canvas's edit context. A key the page sends itself has its
  // keydown taken, so its text never reaches the context too. The context's buffer holds only
  // a composition on its way and is emptied after each commit.
  bindTextInput(canvas) {
    if (typeof EditContext !== 'function') return;
    const context = new EditContext();
    canvas.editContext = context;
    let composing = false;
    const commit = () => {
      const text = context.text;
      context.updateText(0, text.length, '');
      context.updateSelection(0, 0);
      if (text) this.send({ type: 'text', text });
    };
    context.addEventListener('compositionstart', () => { composing = true; });
    context.addEventListener('compositionend', () => { composing = false; commit(); });
    context.addEventListener('textupdate', () => { if (!composing) commit(); });
  },

  onKey(e) {
    const r = InputLogic.canvasKey(e);
    if (r.action === 'paste') this.setNotice('Tempel otomatis belum tersedia. Fokuskan layar lalu ketik langsung.', 'passing');
    else if (r.action === 'key') { this.send({ type: 'key', key: r.key }); e.preventDefault(); }
    else if (r.action === 'text') { this.send({ type: 'text', text: r.text }); e.preventDefault(); }
  },

  onWheel(e) {
    e.preventDefault();
    if (e.ctrlKey || this.closed || phone.lost) return;
    const units = InputLogic.wheelUnits(e.deltaMode, this.canvas.clientHeight, this.height);
    const factor = InputLogic.scrollMultiplier(e, scrollSettings()) / 60;
    this.wheel.add(e.deltaY, e.deltaX, units, factor);
    this.scrollPoint = this.videoPoint(e);
    if (!this.scrollTimer) this.scrollTimer = setTimeout(() => this.flushScroll(), 16);
  },

  flushScroll() {
    this.scrollTimer = null;
    if (this.closed || phone.lost) return;
    const taken = this.wheel.take();
    if (!taken) return;
    const sent = this.send({ type: 'scroll', x: this.scrollPoint.x, y: this.scrollPoint.y, amount: taken.amount, amountX: taken.amountX });
    this.wheel.settle(sent, taken);
    if (sent && this.wheel.pending()) this.scrollTimer = setTimeout(() => this.flushScroll(), 16);
  },
};
