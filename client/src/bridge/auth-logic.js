// Authorisation rules of the page: hosted or local, the hand-over state and link.

export const AuthLogic = {
  kLinkWindowMs: 600000,
  kPollMs: 1500,

  isHosted(metaContent) {
    return metaContent === '' || metaContent === '__TOKEN__' || metaContent === null || metaContent === undefined;
  },

  stateFromBytes(bytes) {
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  },

  linkUrl(origin, state) {
    return 'kovane://connect?origin=' + encodeURIComponent(origin) + '&state=' + state;
  },

  // A stored pending link that may be resumed, or null.
  pendingLink(text, now) {
    let value;
    try { value = JSON.parse(text); } catch (_) { return null; }
    if (!value || typeof value !== 'object') return null;
    if (typeof value.state !== 'string' || !/^[0-9a-f]{64}$/.test(value.state)) return null;
    if (typeof value.created !== 'number' || !(now - value.created < AuthLogic.kLinkWindowMs)) return null;
    return value.state;
  },
};
