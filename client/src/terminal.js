// ADB terminal view. The interactive shell arrives with the terminal feature; until then the
// dock button opens a dialog that says so, and follows the connection like the real one.
import { $ } from './util/dom.js';
import { setIconButton } from './desktop.js';
import { page, phone, onConnectionChange } from './app.js';

function updateTerminalConnection() {
  const button = $('dockTerminal');
  if (button) button.disabled = !phone.connected;
  const dialog = $('adbTerminalDialog');
  if (dialog && dialog.open && !phone.connected) dialog.close();
}

function openCalvorinthTerminal() {
  if (!phone.connected) return;
  page.desktop.toggleLauncher(false);
  page.desktop.closeDrawer();
  const dialog = $('adbTerminalDialog');
  if (!dialog.open) dialog.showModal();
}

if (typeof document !== 'undefined' && document.getElementById('adbTerminalDialog')) {
  setIconButton($('dockTerminal'), 'terminal', 'Terminal ADB');
  $('dockTerminal').addEventListener('click', () => openCalvorinthTerminal());
  $('terminalClose').addEventListener('click', () => $('adbTerminalDialog').close());
  onConnectionChange(updateTerminalConnection);
  updateTerminalConnection();
}
