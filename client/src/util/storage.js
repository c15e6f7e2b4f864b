// Session and local storage that never throws: a refused or full storage reads as empty and
// writes report false.

export const storage = {
  area(kind) {
    try { return kind === 'session' ? window.sessionStorage : window.localStorage; } catch (_) { return null; }
  },
  get(kind, key) {
    try { const s = storage.area(kind); return s ? s.getItem(key) : null; } catch (_) { return null; }
  },
  set(kind, key, value) {
    try { const s = storage.area(kind); if (!s) return false; s.setItem(key, value); return true; } catch (_) { return false; }
  },
  remove(kind, key) {
    try { const s = storage.area(kind); if (s) s.removeItem(key); } catch (_) { /* refused */ }
  },
  json(kind, key) {
    const text = storage.get(kind, key);
    if (text === null) return null;
    try { return JSON.parse(text); } catch (_) { return null; }
  },
};
