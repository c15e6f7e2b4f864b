'use strict';
// ADB terminal view. The interactive shell arrives with the terminal feature; until then the
// dock button opens a dialog that says so, and follows the connection like the real one.

function updateTerminalConnection() {
  const button = $('dockTerminal');
  if (button) button.disabled = !connected;
  const dialog = $('adbTerminalDialog');
  if (dialog && dialog.open && !connected) dialog.close();
}

function openCalvorinthTerminal() {
  if (!connected) return;
  desktop.toggleLauncher(false);
  desktop.closeDrawer();
  const dialog = $('adbTerminalDialog');
  if (!dialog.open) dialog.showModal();
}

if (typeof window !== 'undefined') {
  window.updateTerminalConnection = updateTerminalConnection;
  window.openCalvorinthTerminal = openCalvorinthTerminal;
}

if (typeof document !== 'undefined' && document.getElementById('adbTerminalDialog')) {
  setIconButton($('dockTerminal'), 'terminal', 'Terminal ADB');
  $('dockTerminal').addEventListener('click', () => openCalvorinthTerminal());
  $('terminalClose').addEventListener('click', () => $('adbTerminalDialog').close());
  updateTerminalConnection();
}
