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
  const skipTags = new Set(['SCRIPT', 'STYLE', 'SVG', 'TIME', 'svg', 'time']);
  const titledSelector = 'button, label, summary, h1, h2, h3, .launcher-heading, .status-label, .eyebrow, #audioMuteLabel, .audio-heading';
  const untitledSelector = '#installGuide, .window-title, .launcher-app, .app-icon';
  let observer = null;
  let scheduled = false;

  function skippedElement(el) {
    return !!(el && el.closest && el.closest('script, style, svg, time, [data-no-i18n], .launcher-app, .window-title, .notice-code'));
  }

  function format(source, element, isAttribute, attr) {
    const translated = I18nText.translate(source, language);
    if (attr === 'placeholder') return translated;
    // App names and packages (launcher entries, window titles, icons) keep their own spelling.
    const exempt = !!(element && element.closest(untitledSelector));
    const titled = !exempt && (isAttribute || !!(element && element.closest(titledSelector)));
    return titled ? I18nText.titleWords(translated, language) : translated;
  }

  function applyText(node) {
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
    const next = lead + format(source, node.parentElement, false) + trail;
    cache.written = next;
    if (next !== current) node.nodeValue = next;
  }

  function applyAttribute(el, attr) {
    if (el.closest('[data-no-i18n]')) return;
    const current = el.getAttribute(attr);
    if (current === null || !current.trim()) return;
    let map = attrCache.get(el);
    if (!map) { map = {}; attrCache.set(el, map); }
    let cache = map[attr];
    if (!cache || current !== cache.written) cache = map[attr] = { source: current, written: null };
    const next = format(cache.source, el, true, attr);
    cache.written = next;
    if (next !== current) el.setAttribute(attr, next);
  }

  function apply(root) {
    const base = root || document.body;
    if (!base) return;
    if (observer) observer.disconnect();
    document.documentElement.lang = language;
    if (document.title) {
      // The title element lives in the head; treat it like any other text.
      const titleNode = document.querySelector('title');
      if (titleNode && titleNode.firstChild) applyText(titleNode.firstChild);
    }
    const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        const parent = node.parentElement;
        if (!parent || skipTags.has(parent.tagName) || skippedElement(parent)) return NodeFilter.FILTER_REJECT;
        return node.nodeValue.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT;
      },
    });
    for (let n = walker.nextNode(); n; n = walker.nextNode()) applyText(n);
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
