// Element lookup by id, and the state of a checkbox (false when it is missing).

export const $ = (id) => document.getElementById(id);

export function checked(id) {
  const el = typeof document !== 'undefined' ? document.getElementById(id) : null;
  return !!(el && el.checked);
}
