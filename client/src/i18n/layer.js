// The localisation layer on the page: rewrites text nodes and the title, aria-label and
// placeholder attributes after every change, in the chosen language (English by default).
import { I18nText } from './text.js';

export const localisation = (() => {
  const storageKey = 'calvorinthLanguage';
  let language = 'en';
  try {
    const stored = localStorage.getItem(storageKey);
    if (stored === 'id' || stored === 'en') language = stored;
  } catch (_) { /* storage refused: default language */ }

  const nodeCache = new WeakMap(); // text node -> {source, written}
  const attrCache = new WeakMap(); // element -> {attr: {source, written}}
  const attributes = ['title', 'aria-label', 'placeholder'];
  // Text below these is never rewritten: code, pictures, the clock, app names, notice codes.
  // A window titled with the page's own label (phone mirroring) is the page's text.
  const skippedSelector = 'script, style, svg, time, [data-no-i18n], .launcher-app, .window-title:not(.own-title), .notice-code';
  const titledSelector = 'button, label, summary, h1, h2, h3, .launcher-heading, .status-label, .eyebrow, #audioMuteLabel, .audio-heading';
  const untitledSelector = '#installGuide, .window-title, .launcher-app, .app-icon';
  let observer = null;
  let scheduled = false;

  // Translating and title casing are pure, and a pass meets the same few hundred texts again
  // and again: their results are kept, per language, up to a bound.
  const formatted = new Map();
  const kFormattedLimit = 4000;

  function formatText(source, titled) {
    const key = language + (titled ? '1' : '0') + source;
    let text = formatted.get(key);
    if (text === undefined) {
      text = I18nText.translate(source, language);
      if (titled) text = I18nText.titleWords(text, language);
      if (formatted.size >= kFormattedLimit) formatted.clear();
      formatted.set(key, text);
    }
    return text;
  }

  // Attributes are title-cased, placeholders not; app names and packages (launcher entries,
  // window titles, icons) keep their own spelling.
  function formatAttribute(source, element, attr) {
    return formatText(source, attr !== 'placeholder' && !element.closest(untitledSelector));
  }

  function applyText(node, titled) {
    const current = node.nodeValue;
    if (!current.trim()) return;
    let cache = nodeCache.get(node);
    if (!cache || current !== cache.written) {
      cache = { source: current, written: null };
      nodeCache.set(node, cache);
    }
    const source = cache.source;
    const lead = source.match(/^\s*/)[0];
    const trail = source.match(/\s*$/)[0];
    const next = lead + formatText(source, titled) + trail;
    cache.written = next;
    if (next !== current) node.nodeValue = next;
  }

  // Every text node below `element`, formatted for its place. One pass from the top carries
  // whether an ancestor is titled or exempt, where asking each node's ancestors would cost
  // three lookups up the tree per node.
  function applyBelow(element, titled, exempt) {
    for (let child = element.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) {
        applyText(child, titled && !exempt);
      } else if (child.nodeType === 1 && !child.matches(skippedSelector)) {
        applyBelow(child, titled || child.matches(titledSelector), exempt || child.matches(untitledSelector));
      }
    }
  }

  function applyAttribute(el, attr) {
    if (el.closest('[data-no-i18n]')) return;
    const current = el.getAttribute(attr);
    if (current === null || !current.trim()) return;
    let map = attrCache.get(el);
    if (!map) { map = {}; attrCache.set(el, map); }
    let cache = map[attr];
    if (!cache || current !== cache.written) cache = map[attr] = { source: current, written: null };
    const next = formatAttribute(cache.source, el, attr);
    cache.written = next;
    if (next !== current) el.setAttribute(attr, next);
  }

  function apply(root) {
    const base = (root && root.body) || root || document.body;
    if (!base) return;
    if (observer) observer.disconnect();
    document.documentElement.lang = language;
    if (document.title) {
      // The title element lives in the head; treat it like any other text.
      const titleNode = document.querySelector('title');
      if (titleNode && titleNode.firstChild) applyText(titleNode.firstChild, false);
    }
    if (!base.closest(skippedSelector)) applyBelow(base, !!base.closest(titledSelector), !!base.closest(untitledSelector));
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const attr of attributes) if (el.hasAttribute(attr)) applyAttribute(el, attr);
    }
    const select = document.getElementById('language');
    if (select) select.value = language;
    if (observer) {
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: attributes });
    }
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(() => { scheduled = false; apply(); });
  }

  function setLanguage(value) {
    if (value !== 'id' && value !== 'en') return;
    language = value;
    try { localStorage.setItem(storageKey, value); } catch (_) { /* not remembered */ }
    apply();
  }

  function start() {
    const select = document.getElementById('language');
    if (select) select.addEventListener('change', () => setLanguage(select.value));
    observer = new MutationObserver(schedule);
    apply();
  }

  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }

  const api = {
    translate: (text) => I18nText.translate(text, language),
    titleWords: (text) => I18nText.titleWords(text, language),
    apply,
    setLanguage,
    get language() { return language; },
  };
  if (typeof window !== 'undefined') window.CalvorinthI18n = api;
  return api;
})();
