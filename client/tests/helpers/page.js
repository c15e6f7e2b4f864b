// The page's document in jsdom for tests of a served page script: a hand-driven clock and
// modal dialogs that behave as the browser's do.
import fs from 'node:fs';
import { JSDOM } from 'jsdom';

// Lets pending promise jobs and immediates run.
export const settle = async () => { for (let i = 0; i < 6; i++) await new Promise((r) => setImmediate(r)); };

// index.html in a window that runs only what the test evaluates.
export function pageDocument() {
  const html = fs.readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
  const dom = new JSDOM(html, { runScripts: 'outside-only', url: 'http://127.0.0.1:8766/' });
  const w = dom.window;
  return { dom, w, $: (id) => w.document.getElementById(id) };
}

// setTimeout and clearTimeout of `w` run only when the test calls advance(ms).
export function handClock(w, start) {
  const clock = { now: start, timers: new Map(), next: 1 };
  w.setTimeout = (fn, ms = 0) => { const id = clock.next++; clock.timers.set(id, { at: clock.now + ms, fn }); return id; };
  w.clearTimeout = (id) => { clock.timers.delete(id); };
  async function advance(ms) {
    const end = clock.now + ms;
    for (;;) {
      const due = [...clock.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      clock.timers.delete(due[0]);
      clock.now = due[1].at;
      due[1].fn();
      await settle();
    }
    clock.now = end;
  }
  return { clock, advance };
}

// showModal and close as the browser runs them: the close event comes in a later task.
export function browserDialogs(w) {
  const proto = w.HTMLDialogElement.prototype;
  proto.showModal = function showModal() {
    if (this.open) throw new w.DOMException('already open', 'InvalidStateError');
    this.setAttribute('open', '');
  };
  proto.close = function close() {
    if (!this.open) return;
    this.removeAttribute('open');
    setImmediate(() => this.dispatchEvent(new w.Event('close')));
  };
}
