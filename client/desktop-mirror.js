'use strict';
// Desktop mirror control. Sharing the PC screen with the phone arrives with the desktop-mirror
// feature; until then the dock button opens a dialog that says so.

if (typeof window !== 'undefined') {
  window.updateDesktopMirrorConnection = () => {
    const button = $('dockDesktopMirror');
    if (button) button.disabled = !connected;
    const dialog = $('desktopMirrorDialog');
    if (dialog && dialog.open && !connected) dialog.close();
  };
}

if (typeof document !== 'undefined' && document.getElementById('desktopMirrorDialog')) {
  setIconButton($('dockDesktopMirror'), 'desktopMirror', 'Mirror Desktop Screen');
  $('dockDesktopMirror').addEventListener('click', () => {
    if (!connected) return;
    desktop.toggleLauncher(false);
    desktop.closeDrawer();
    const dialog = $('desktopMirrorDialog');
    if (!dialog.open) dialog.showModal();
  });
  $('desktopMirrorClose').addEventListener('click', () => $('desktopMirrorDialog').close());
  window.updateDesktopMirrorConnection();
}
