// Checks and shapes of the bridge's answers.

export const AnswerLogic = {
  isObject: (v) => !!v && typeof v === 'object' && !Array.isArray(v),

  endpointRecords(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((r) => AnswerLogic.isObject(r) && typeof r.endpoint === 'string' && r.endpoint)
      .map((r) => ({ endpoint: r.endpoint, label: typeof r.label === 'string' ? r.label : 'HP Android' }));
  },

  // Connected devices, then advertised ones not already connected; optionally one host only.
  foundDevices(answer, hostFilter) {
    const host = (endpoint) => endpoint.split(':')[0];
    const keep = (r) => !hostFilter || host(r.endpoint) === hostFilter;
    const devices = AnswerLogic.endpointRecords(answer && answer.devices).filter(keep);
    const known = new Set(devices.map((r) => r.endpoint));
    const nearby = AnswerLogic.endpointRecords(answer && answer.nearby).filter((r) => keep(r) && !known.has(r.endpoint));
    return { devices, nearby, found: devices.concat(nearby.map((r) => ({ ...r, advertised: true }))) };
  },

  candidate(found) {
    if (found.devices.length === 1) return { ...found.devices[0], connectedDevice: true };
    if (found.found.length === 1) return { ...found.found[0], connectedDevice: false };
    return null;
  },

  isPngDataUrl(v) {
    return typeof v === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/.test(v);
  },

  appList(list) {
    if (!Array.isArray(list)) return null;
    return list.filter((a) => AnswerLogic.isObject(a) && typeof a.package === 'string' && a.package)
      .map((a) => ({ label: typeof a.label === 'string' && a.label ? a.label : a.package, package: a.package }));
  },

  recoverableList(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((s) => AnswerLogic.isObject(s) && typeof s.id === 'string' && s.id && typeof s.package === 'string');
  },

  // The bridge holds sessions that neither this page's windows nor its restore offer account for:
  // their window may still be closing (the page it belonged to is being replaced by this one),
  // after which they become recoverable.
  sessionsStillAttached(state, windows) {
    const held = AnswerLogic.isObject(state) && Number.isInteger(state.sessions) ? state.sessions : 0;
    return held > windows + AnswerLogic.recoverableList(state && state.recoverable).length;
  },

  clampVolume(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.min(100, Math.max(0, Math.round(n))) : 0;
  },
};
