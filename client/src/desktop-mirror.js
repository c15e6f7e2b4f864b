// Desktop mirror control. Sharing the PC screen with the phone arrives with the desktop-mirror
// feature; until then the dock button opens a dialog that says so.
import { $ } from './util/dom.js';
import { setIconButton } from './desktop.js';
import { page, phone, onConnectionChange } from './app.js';

function updateDesktopMirrorConnection() {
  const button = $('dockDesktopMirror');
  if (button) button.disabled = !phone.connected;
  const dialog = $('desktopMirrorDialog');
  if (dialog && dialog.open && !phone.connected) dialog.close();
}

if (typeof document !== 'undefined' && document.getElementById('desktopMirrorDialog')) {
  setIconButton($('dockDesktopMirror'), 'desktopMirror', 'Mirror Desktop Screen');
  $('dockDesktopMirror').addEventListener('click', () => {
    if (!phone.connected) return;
    page.desktop.toggleLauncher(false);
    page.desktop.closeDrawer();
    const dialog = $('desktopMirrorDialog');
    if (!dialog.open) dialog.showModal();
  });
  $('desktopMirrorClose').addEventListener('click', () => $('desktopMirrorDialog').close());
  onConnectionChange(updateDesktopMirrorConnection);
  updateDesktopMirrorConnection();
}
