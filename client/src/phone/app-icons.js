// App icons: the cache of PNG data URLs by package, loaded in batches after each app list,
// and the icon elements that show them.
import { AnswerLogic } from '../bridge/answers.js';
import { api } from '../bridge/client.js';
import { phone } from './state.js';
import { iconSvg } from '../desktop.js';

export const iconCache = new Map();

// Icons of `list` for the phone `serial`, 24 packages per request; stops when the list or the
// phone changes. A failed batch is skipped.
export async function loadIcons(list, serial) {
  const packages = list.map((a) => a.package);
  for (let i = 0; i < packages.length; i += 24) {
    if (phone.apps !== list || phone.serial !== serial) return;
    let answer;
    try {
      answer = await api('icons', { packages: packages.slice(i, i + 24) });
    } catch (_) {
      continue;
    }
    if (phone.apps !== list || phone.serial !== serial) return;
    const icons = AnswerLogic.isObject(answer.icons) ? answer.icons : {};
    for (const [pkg, url] of Object.entries(icons)) if (AnswerLogic.isPngDataUrl(url)) iconCache.set(pkg, url);
    repaintIcons();
  }
}

function iconImage(url) {
  const img = document.createElement('img');
  img.src = url;
  img.alt = '';
  img.draggable = false;
  return img;
}

export function appIcon(app, cls) {
  const span = document.createElement('span');
  span.className = 'app-icon ' + (cls || '');
  if (app.mode === 'mirror') {
    span.innerHTML = iconSvg('device');
    return span;
  }
  span.dataset.appIcon = app.package;
  paintIcon(span);
  return span;
}

export function paintIcon(span) {
  const url = iconCache.get(span.dataset.appIcon);
  if (url) {
    span.replaceChildren(iconImage(url));
  } else {
    const glyph = document.createElement('span');
    glyph.setAttribute('aria-hidden', 'true');
    glyph.textContent = '▦';
    span.replaceChildren(glyph);
  }
}

export function repaintIcons() {
  for (const span of document.querySelectorAll('[data-app-icon]')) paintIcon(span);
}

