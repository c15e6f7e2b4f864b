// Desktop mirror control: the dock button and the dialog that shows the PC's screen on the
// phone. It asks the bridge whether the viewer app is on the connected phone and whether
// sharing runs, sends the user to the ADB terminal to install the app, starts and stops
// sharing, and stops it when the page goes away, so that a closed tab never leaves the PC
// under the phone's control. The rules without a document live in desktop-mirror/logic.js
// and texts.js.
//
// Offered to the page: updateDesktopMirrorConnection() (after every connection change), also
// as a global of the window. `desktopMirror` (epoch, serial, checked) is the inspection handle
// for tests and diagnostics.
import { $ } from './util/dom.js';
import { errorText } from './util/errors.js';
import { setIconButton } from './desktop.js';
import { localisation } from './i18n.js';
import { api, bridge, page, phone, onConnectionChange } from './app.js';
import {
  kStartTimeoutMs, kInstallCommand, kSmallPrint, startLanguage, statusView, platformSmallPrint, leavingStopRequest,
} from './desktop-mirror/logic.js';
import { mirrorText } from './desktop-mirror/texts.js';

// epoch: every check takes the next number and closing the dialog moves it on, so that the
// answers of older checks are dropped. serial: the phone of the last check. checked: a check
// has run, so sharing may be on when the page goes away. sharing: the bridge last said that
// the PC's screen is shared; the dock then shows it with a stop button.
export const desktopMirror = { epoch: 0, serial: '', checked: false, sharing: false };

// While sharing, the bridge is asked this often whether it still runs (the phone can end it).
const kSharingPollMs = 10000;
let sharingTimer = null;

const kActions = ['desktopMirrorInstall', 'desktopMirrorOpen', 'desktopMirrorStop', 'desktopMirrorCheck'];

const language = () => localisation && localisation.language;
const say = (key) => mirrorText(key, language());
const dialog = () => $('desktopMirrorDialog');

function setActionsDisabled(disabled) {
  for (const id of kActions) $(id).disabled = disabled;
}

function notify(text) {
  $('desktopMirrorMessage').textContent = text;
}

function showParts({ install, open, stop }) {
  $('desktopMirrorInstallHint').hidden = !install;
  $('desktopMirrorCommand').hidden = !install;
  $('desktopMirrorInstall').hidden = !install;
  $('desktopMirrorOpen').hidden = !open;
  $('desktopMirrorStop').hidden = !stop;
}

// Written from the Indonesian source, never from what is shown: in English the node holds
// the translation, and a translation written back would become the node's source.
let smallPrintPlatform = null;
function showPlatform(platform) {
  const small = dialog().querySelector('.micro');
  if (!small || platform === smallPrintPlatform) return;
  smallPrintPlatform = platform;
  small.textContent = platformSmallPrint(kSmallPrint, platform);
}

function showSharing(on) {
  desktopMirror.sharing = on;
  $('desktopSharing').hidden = !on;
  clearTimeout(sharingTimer);
  sharingTimer = on ? setTimeout(pollSharing, kSharingPollMs) : null;
}

// A failed question keeps the indicator while the phone is connected: sharing ends with the
// phone, not with one unanswered request.
async function pollSharing() {
  sharingTimer = null;
  try {
    const answer = await api('desktop-mirror/status');
    showSharing(answer.active === true);
  } catch (_) {
    showSharing(phone.connected);
  }
}

// A check still speaks for the dialog while no newer check started and it was not closed.
const latest = (own) => own === desktopMirror.epoch && dialog().open;
const stillOn = (serial) => phone.connected && phone.serial === serial;

export async function checkDesktopMirror() {
  desktopMirror.epoch += 1;
  const own = desktopMirror.epoch;
  const serial = phone.serial;
  desktopMirror.serial = serial;
  desktopMirror.checked = true;
  setActionsDisabled(true);
  notify(say('checking'));
  showParts({ install: false, open: false, stop: false });
  try {
    const answer = await api('desktop-mirror/status');
    if (!latest(own) || !stillOn(serial)) return;
    const view = statusView(answer);
    showSharing(answer.active === true);
    showPlatform(view.platform);
    notify(view.notice.key ? say(view.notice.key) : view.notice.text);
    showParts(view);
  } catch (error) {
    if (latest(own)) notify(errorText(error));
  } finally {
    if (latest(own)) setActionsDisabled(false);
  }
}

function openDialog() {
  if (!phone.connected) return;
  page.desktop.toggleLauncher(false);
  page.desktop.closeDrawer();
  const d = dialog();
  if (!d.open) d.showModal();
  checkDesktopMirror();
}

// The terminal installs the app and then says so with "calvorinth-apk-installed".
function installThroughTerminal() {
  dialog().close();
  if (typeof window.openCalvorinthTerminal === 'function') window.openCalvorinthTerminal(kInstallCommand);
}

async function openOnPhone() {
  const serial = desktopMirror.serial;
  if (!serial || !stillOn(serial)) return;
  setActionsDisabled(true);
  notify(say('opening'));
  try {
    await api('desktop-mirror/start', { serial, language: startLanguage(language()) }, kStartTimeoutMs);
    showSharing(true);
    if (dialog().open && stillOn(serial)) {
      notify(say('started'));
      $('desktopMirrorStop').hidden = false;
    }
  } catch (error) {
    notify(errorText(error));
  } finally {
    setActionsDisabled(false);
  }
}

async function stopSharing() {
  setActionsDisabled(true);
  try {
    await api('desktop-mirror/stop', {});
  } catch (error) {
    notify(errorText(error));
    if (!dialog().open) page.desktop.toast(errorText(error));
    setActionsDisabled(false);
    return;
  }
  showSharing(false);
  // The check shows what is left and enables the buttons again; a closed dialog checks when
  // it opens next.
  if (dialog().open) await checkDesktopMirror();
  else setActionsDisabled(false);
}

// The dock button follows the connection; an open dialog of a phone that is gone or no longer
// selected closes.
export function updateDesktopMirrorConnection() {
  const button = $('dockDesktopMirror');
  const d = dialog();
  if (!button || !d) return;
  button.disabled = !phone.connected;
  if (d.open && (!phone.connected || phone.serial !== desktopMirror.serial)) d.close();
  // Sharing ends with its phone; the bridge says whether it still runs.
  if (desktopMirror.sharing) pollSharing();
}

// Sharing ends with the page, whether or not the dialog is open. Nothing can be reported
// any more, so a failure is ignored.
function stopOnLeaving() {
  if (!desktopMirror.checked) return;
  const request = leavingStopRequest(bridge.base, bridge.token);
  if (!request) return;
  try {
    Promise.resolve(fetch(request.url, request.init)).catch(() => {});
  } catch (_) { /* no request leaves a page that is already going */ }
}

function wireDesktopMirror() {
  const d = dialog();
  const button = $('dockDesktopMirror');
  setIconButton(button, 'desktopMirror', 'Mirror Desktop Screen');
  button.addEventListener('click', openDialog);
  $('desktopMirrorClose').addEventListener('click', () => d.close());
  // The close button, Escape and a connection change all end here.
  d.addEventListener('close', () => { desktopMirror.epoch += 1; });
  $('desktopMirrorInstall').addEventListener('click', installThroughTerminal);
  $('desktopMirrorOpen').addEventListener('click', openOnPhone);
  $('desktopMirrorStop').addEventListener('click', stopSharing);
  $('desktopSharingStop').addEventListener('click', stopSharing);
  $('desktopSharingShow').addEventListener('click', openDialog);
  $('desktopMirrorCheck').addEventListener('click', checkDesktopMirror);
  window.addEventListener('calvorinth-apk-installed', () => { if (d.open) checkDesktopMirror(); });
  window.addEventListener('pagehide', stopOnLeaving);
  onConnectionChange(updateDesktopMirrorConnection);
  updateDesktopMirrorConnection();
  window.updateDesktopMirrorConnection = updateDesktopMirrorConnection;
}

if (typeof document !== 'undefined' && document.getElementById('dockDesktopMirror')
  && document.getElementById('desktopMirrorDialog')) wireDesktopMirror();
