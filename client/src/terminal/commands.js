// The terminal's helper commands and its APK operations: installing the companion app,
// uninstalling, and uploading APKs chosen in the file chooser. One APK operation at a time;
// every failure is printed into the terminal.
import { $ } from '../util/dom.js';
import { errorText } from '../util/errors.js';
import { api, bridge, phone } from '../app.js';
import {
  kDesktopInstallTimeoutMs, kUninstallTimeoutMs, kUploadTimeoutMs, kUploadPollMs, planHelper, apkSelectionAllowed,
  uploadId, uploadFigures, speedText,
} from './logic.js';
import { formatTerminalHelp, uninstallQuestion } from './texts.js';
import {
  terminal, language, say, belongs, setStatus, print, sendTracked, connect,
} from './screen.js';

const outputOf = (answer) => (answer && typeof answer.output === 'string' ? answer.output : '');

function setApkButtons(disabled) {
  $('terminalInstall').disabled = disabled;
  $('terminalUninstall').disabled = disabled;
}

async function apkOperation(action) {
  if (terminal.busy) {
    print(say('busy'));
    return;
  }
  terminal.busy = true;
  setApkButtons(true);
  setStatus(say('processing'));
  try {
    await action();
  } catch (error) {
    print(errorText(error));
  } finally {
    terminal.busy = false;
    setApkButtons(false);
    // A shell that ended meanwhile keeps its own status.
    const shellOpen = !!terminal.socket && terminal.socket.readyState === 1;
    setStatus(!belongs() ? say('disconnected') : shellOpen ? terminal.serial : say('closedStatus'));
  }
}

export function hideUninstallForm() {
  $('terminalUninstallForm').hidden = true;
}

function showUninstallForm() {
  $('terminalUninstallForm').hidden = false;
  $('terminalPackage').focus();
}

async function installDesktopApp() {
  const answer = await api('desktop-mirror/install', { serial: terminal.serial }, kDesktopInstallTimeoutMs);
  print(outputOf(answer));
  print(say('desktopInstalled'));
  window.dispatchEvent(new Event('calvorinth-apk-installed'));
  window.dispatchEvent(new Event('calvorinth-apps-changed'));
}

async function uninstall(packageName, keepData) {
  if (terminal.busy) {
    print(say('busy'));
    return;
  }
  if (!window.confirm(uninstallQuestion(packageName, keepData, language()))) return;
  await apkOperation(async () => {
    const answer = await api('terminal/uninstall', { serial: terminal.serial, package: packageName, keepData }, kUninstallTimeoutMs);
    print(outputOf(answer));
    hideUninstallForm();
    window.dispatchEvent(new Event('calvorinth-apps-changed'));
  });
}

// A helper command from the emulator, the toolbar or the command field.
export async function runHelper(text) {
  const plan = planHelper(text, belongs());
  switch (plan.kind) {
    case 'help':
      print(formatTerminalHelp(language(), terminal.emulator ? terminal.emulator.cols : 80));
      return;
    case 'clear':
      if (terminal.emulator) terminal.emulator.clear();
      return;
    case 'disconnect':
      $('adbTerminalDialog').close();
      return;
    case 'reconnect':
      if (phone.connected) connect();
      else print(say('phoneGone'));
      return;
    case 'install-desktop':
      await apkOperation(installDesktopApp);
      return;
    case 'install':
      $('terminalApkFiles').click();
      return;
    case 'uninstall-form':
      showUninstallForm();
      return;
    case 'uninstall':
      await uninstall(plan.package, plan.keepData);
      return;
    case 'packages':
      sendTracked('pm list packages\r');
      return;
    default:
      print(say(plan.key));
  }
}

// The upload row while `id` is under way: the bridge is asked how far it has come until
// stop() is called.
function followUpload(id) {
  const row = $('terminalUpload');
  const bar = $('terminalUploadBar');
  const label = $('terminalUploadText');
  const startedAt = Date.now();
  let timer = null;
  let stopped = false;
  bar.removeAttribute('value');
  label.textContent = say('uploading') + '…';
  row.hidden = false;
  const poll = async () => {
    let answer = null;
    try {
      answer = await api('terminal/upload-progress', { id }, 5000);
    } catch (_) { /* the next poll asks again */ }
    if (stopped) return;
    const figures = uploadFigures(answer, startedAt, Date.now());
    if (figures && figures.installing) {
      bar.value = 100;
      label.textContent = say('installingApk');
    } else if (figures && figures.percent !== null) {
      bar.value = figures.percent;
      label.textContent = say('uploading') + ' ' + figures.percent + '%'
        + (figures.speed ? ' · ' + speedText(figures.speed, language()) : '');
    }
    timer = setTimeout(poll, kUploadPollMs);
  };
  timer = setTimeout(poll, kUploadPollMs);
  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
      row.hidden = true;
    },
  };
}

// The multipart upload: one "apk" field per file, for the phone selected when they were chosen.
async function uploadApks(files, serial) {
  const controller = new AbortController();
  terminal.upload = controller;
  terminal.uploadCancelled = false;
  const timer = setTimeout(() => controller.abort(), kUploadTimeoutMs);
  const id = uploadId();
  const following = followUpload(id);
  try {
    const form = new FormData();
    for (const file of files) form.append('apk', file, file.name);
    const response = await fetch(bridge.base + '/api/terminal/install', {
      method: 'POST',
      headers: { 'X-Session': bridge.token, 'X-Phone-Serial': serial, 'X-Upload-Id': id },
      body: form,
      mode: 'cors',
      signal: controller.signal,
      targetAddressSpace: 'loopback',
    });
    const answer = await response.json();
    const refusal = answer && typeof answer.error === 'string' && answer.error ? answer.error : '';
    if (!response.ok || refusal) throw new Error(refusal || say('installFailed'));
    print(outputOf(answer));
    window.dispatchEvent(new Event('calvorinth-apps-changed'));
  } catch (error) {
    if (terminal.uploadCancelled) throw new Error(say('uploadCancelled'));
    throw error;
  } finally {
    following.stop();
    clearTimeout(timer);
    if (terminal.upload === controller) terminal.upload = null;
  }
}

// The file chooser's selection; the chooser is reset so that the same files can be chosen again.
// The upload row's cancel: the request is given up, and the bridge drops what it received.
export function cancelUpload() {
  if (!terminal.upload) return;
  terminal.uploadCancelled = true;
  terminal.upload.abort();
}

export async function installChosenFiles() {
  const input = $('terminalApkFiles');
  const files = Array.from(input.files || []);
  input.value = '';
  if (!files.length) return;
  if (!belongs()) {
    print(say('phoneGone'));
    return;
  }
  if (!apkSelectionAllowed(files)) {
    print(say('apkLimit'));
    return;
  }
  const serial = phone.serial;
  await apkOperation(() => uploadApks(files, serial));
}
