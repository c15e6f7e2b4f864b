// The page around the workspace: the status line, running one user operation at a time from
// its button, and the control panel's two tabs.
import { $ } from '../util/dom.js';
import { errorText, isAbort } from '../util/errors.js';
import { phone } from '../phone/state.js';

// desktop: the workspace (set at start); leaving: the page is being unloaded.
export const page = { desktop: null, leaving: false };

export function message(text) {
  const line = $('message');
  if (line) line.textContent = text;
}

// The outcome of something the user just did in the workspace: the Activity line, and a notice
// over the workspace, where the user is looking.
export function notify(text) {
  message(text);
  if (page.desktop) page.desktop.toast(text);
}

export async function operation(button, action) {
  if (button && button.disabled) return;
  if (button) button.disabled = true;
  try {
    await action();
  } catch (error) {
    message(isAbort(error) ? 'Operasi melewati batas waktu. Periksa koneksi dan bridge.log.' : errorText(error));
  } finally {
    if (button) button.disabled = false;
    if (button === $('refresh') && !phone.connected) button.disabled = true;
  }
}

export function showPanel(name) {
  if (name === 'Apps') { page.desktop.toggleLauncher(true); return; }
  const device = name !== 'Settings';
  $('panelDevice').hidden = !device;
  $('panelSettings').hidden = device;
  for (const [tab, selected] of [[$('tabDevice'), device], [$('tabSettings'), !device]]) {
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
  }
  page.desktop.revealDrawer();
}
