// The page: bridge client and authorisation, the phone connection and app list, sound, and
// the session windows with their media, input and recovery, in the workspace of desktop.js.
//
// What later scripts (wifi.js, install.js, terminal.js, desktop-mirror.js) use is exported
// here. The state objects double as the page's inspection handle for tests and diagnostics:
// `page` (workspace, leaving), `phone` (connected, serial, apps, lost), `sessions` (windows,
// activeId, recoverable, …), `bridge` (hosted, ready, token), `audio` (context, worklet) and
// `preferences` (the record and the remembered rotations).
import { startPage } from './page/start.js';

export { bridge, api } from './bridge/client.js';
export { page, message, operation, showPanel } from './page/shell.js';
export { startHandover, resumePendingLink, updateInstallUI } from './page/handover.js';
export { phone } from './phone/state.js';
export {
  acceptConnection, onConnectionChange, discovery, discoverDevices, scheduleDiscovery, setDisconnected,
} from './phone/connection.js';
export { sessions } from './session/state.js';
export { sessionHooks } from './session/sessions.js';
export { audio } from './media/page-audio.js';
export {
  preferences, sessionPreferences, effectivePreferences, rememberAppOrientation,
} from './settings/store.js';
export { scheduleLivePreferences } from './settings/panel.js';

if (typeof document !== 'undefined' && document.getElementById('windows')) startPage();
