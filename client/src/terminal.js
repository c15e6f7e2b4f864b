// ADB terminal view: an interactive Android shell of the connected phone in a dialog, with the
// helper commands (/help, /install, /uninstall, …) on top. The emulator and the shell
// connection live in terminal/screen.js, the helper commands and APK operations in
// terminal/commands.js, the rules without a document in terminal/logic.js and texts.js.
//
// Offered to the page: updateTerminalConnection() (after every connection change) and
// openCalvorinthTerminal(command), also as globals of the window. `terminal` (emulator,
// socket, serial, prompt, busy) is the inspection handle for tests and diagnostics.
import { $ } from './util/dom.js';
import { errorText } from './util/errors.js';
import { setIconButton } from './desktop.js';
import { page, phone, message, onConnectionChange } from './app.js';
import { uninstallCommand } from './terminal/logic.js';
import { terminal, connect, disposeConnection, destroyTerminal } from './terminal/screen.js';
import { runHelper, installChosenFiles, hideUninstallForm, cancelUpload } from './terminal/commands.js';

export { terminal };

// The dock button follows the connection; an open terminal of a phone that is gone or no
// longer selected closes.
export function updateTerminalConnection() {
  const button = $('dockTerminal');
  if (button) button.disabled = !phone.connected;
  const dialog = $('adbTerminalDialog');
  if (dialog && dialog.open && (!phone.connected || phone.serial !== terminal.serial)) dialog.close();
}

// Opens the terminal with a new shell; a given command waits in the command field.
export function openCalvorinthTerminal(command) {
  if (!phone.connected) return;
  page.desktop.toggleLauncher(false);
  page.desktop.closeDrawer();
  const dialog = $('adbTerminalDialog');
  if (!dialog.open) dialog.showModal();
  try {
    connect();
  } catch (error) {
    message(errorText(error));
  }
  if (command) {
    const field = $('terminalHelper');
    field.value = command;
    field.focus();
  }
}

function closed() {
  disposeConnection();
  hideUninstallForm();
  if (terminal.emulator) terminal.emulator.clear();
}

function wireTerminal() {
  terminal.runHelper = runHelper;
  setIconButton($('dockTerminal'), 'terminal', 'Terminal ADB');
  $('dockTerminal').addEventListener('click', () => openCalvorinthTerminal());
  const dialog = $('adbTerminalDialog');
  $('terminalClose').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', closed);

  $('terminalHelp').addEventListener('click', () => runHelper('/help'));
  $('terminalInstall').addEventListener('click', () => runHelper('/install'));
  $('terminalUninstall').addEventListener('click', () => runHelper('/uninstall'));
  $('terminalReconnect').addEventListener('click', () => runHelper('/reconnect'));
  $('terminalApkFiles').addEventListener('change', () => installChosenFiles());
  $('terminalUploadCancel').addEventListener('click', cancelUpload);
  // Whatever the field holds runs as a helper command; nothing from it reaches the shell.
  $('terminalHelperForm').addEventListener('submit', (e) => {
    e.preventDefault();
    const field = $('terminalHelper');
    const text = field.value;
    field.value = '';
    runHelper(text);
  });
  $('terminalUninstallForm').addEventListener('submit', (e) => {
    e.preventDefault();
    runHelper(uninstallCommand($('terminalPackage').value, $('terminalKeepData').checked));
  });
  $('terminalCancelUninstall').addEventListener('click', () => {
    hideUninstallForm();
    if (terminal.emulator) terminal.emulator.focus();
  });

  window.addEventListener('pagehide', destroyTerminal);
  onConnectionChange(updateTerminalConnection);
  updateTerminalConnection();
  window.updateTerminalConnection = updateTerminalConnection;
  window.openCalvorinthTerminal = openCalvorinthTerminal;
}

if (typeof document !== 'undefined' && document.getElementById('adbTerminalDialog')) wireTerminal();
