// The page's link to the bridge: where it is, the session token, and the request function
// every bridge call goes through.
import { AuthLogic } from './auth-logic.js';
import { AnswerLogic } from './answers.js';
import { storage } from '../util/storage.js';

const metaToken = typeof document !== 'undefined' ? (document.querySelector('meta[name="session"]') || {}).content : '';
const hosted = AuthLogic.isHosted(metaToken);

// hosted: the website page (the bridge is reached on 127.0.0.1 after the hand-over);
// ready: the bridge has accepted this page; refused(): called when it stops accepting it.
export const bridge = {
  hosted,
  base: hosted ? 'http://127.0.0.1:8766' : (typeof location !== 'undefined' ? location.origin : ''),
  ready: !hosted,
  token: hosted ? (storage.get('session', 'phoneBridgeToken') || '') : metaToken,
  refused: null,
};

export async function api(path, body, timeoutMs = 65000) {
  if (bridge.hosted && !bridge.token && path !== 'authorize' && path !== 'desktop-link') {
    throw new Error('Sambungkan penghubung lokal terlebih dahulu.');
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const init = {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Session': bridge.token, 'Content-Type': 'application/json' },
      mode: 'cors',
      signal: controller.signal,
      targetAddressSpace: 'loopback',
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const response = await fetch(bridge.base + '/api/' + path, init);
    const text = await response.text();
    if (response.ok) {
      let value;
      try { value = JSON.parse(text); } catch (_) { value = undefined; }
      if (!AnswerLogic.isObject(value)) throw new Error('Jawaban penghubung tidak dapat dibaca.');
      return value;
    }
    let reason = text;
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.error === 'string') reason = parsed.error;
    } catch (_) { /* plain text */ }
    if (bridge.hosted && response.status === 403 && path !== 'desktop-link') {
      bridge.ready = false;
      storage.remove('session', 'phoneBridgeToken');
      if (bridge.refused) bridge.refused();
    }
    throw new Error(reason || ('HTTP ' + response.status));
  } finally {
    clearTimeout(timer);
  }
}
