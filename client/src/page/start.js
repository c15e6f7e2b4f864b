// Start-up and lifecycle of the page: the workspace, the stored controls, every button of the
// page shell, and leaving.
import { $, checked } from '../util/dom.js';
import { storage } from '../util/storage.js';
import { LumbrookShell } from '../desktop.js';
import { bridge } from '../bridge/client.js';
import { page, message, operation, showPanel } from './shell.js';
import { websiteStart, copyConnector } from './handover.js';
import { phone } from '../phone/state.js';
import { appIcon } from '../phone/app-icons.js';
import {
  loadState, loadApps, discoverDevices, connectChosen, scheduleDiscovery, scheduleProbe, connectionUI,
  readBattery, stopConnectionTimers,
} from '../phone/connection.js';
import { readAudioChoices, wireAudioControls, drawAudioControls, closeAudioPanel } from '../media/page-audio.js';
import { InputLogic } from '../input/logic.js';
import { sessions } from '../session/state.js';
import { loadPreferences, sessionPreferences } from '../settings/store.js';
import { wireSettings, drawForm } from '../settings/panel.js';
import {
  openApp, restoreSessions, downloadDiagnostics, arrowTarget, updateVisibility, statusSummary, sessionHooks,
} from '../session/sessions.js';

function restoreLegacyControls() {
  for (const [id, key] of [['adaptive', 'phoneAdaptive'], ['adaptiveLayout', 'phoneAdaptiveLayout'], ['syncAndroidSize', 'phoneSyncSize']]) {
    const box = $(id);
    const stored = storage.get('local', key);
    if (box && (stored === 'true' || stored === 'false')) box.checked = stored === 'true';
    if (box) box.addEventListener('change', () => {
      storage.set('local', key, String(box.checked));
      for (const win of sessions.windows.values()) page.desktop.queueResize(win);
    });
  }
  const quality = $('quality');
  const q = storage.get('local', 'phonequality');
  if (quality && ['balanced', 'light', 'sharp', 'text'].includes(q)) quality.value = q;
  if (quality) quality.addEventListener('change', () => storage.set('local', 'phonequality', quality.value));
}

function wirePage() {
  bridge.refused = () => {
    $('connectorSetup').hidden = false;
    showPanel('Device');
  };
  $('drawerClose').title = 'Tutup panel';
  for (const tab of [$('tabDevice'), $('tabSettings')]) {
    tab.addEventListener('click', () => showPanel(tab === $('tabDevice') ? 'Device' : 'Settings'));
    tab.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      const other = tab === $('tabDevice') ? $('tabSettings') : $('tabDevice');
      showPanel(other === $('tabDevice') ? 'Device' : 'Settings');
      other.focus();
      e.preventDefault();
    });
  }
  $('discoverDevices').addEventListener('click', () => operation($('discoverDevices'), () => discoverDevices(true)));
  $('detectedDevices').addEventListener('change', () => { $('endpoint').value = $('detectedDevices').value; });
  $('connectDetected').addEventListener('click', () => operation($('connectDetected'), connectChosen));
  $('refresh').addEventListener('click', () => operation($('refresh'), loadApps));
  // An install or uninstall made the bridge forget its app list.
  window.addEventListener('calvorinth-apps-changed', () => { if (phone.connected) operation($('refresh'), loadApps); });
  $('restoreSessions').addEventListener('click', restoreSessions);
  $('diagnostics').addEventListener('click', () => operation($('diagnostics'), downloadDiagnostics));
  $('copyConnector').addEventListener('click', copyConnector);
  $('refreshAfterDisconnect').addEventListener('click', () => location.reload());
  $('connectionLostDialog').addEventListener('cancel', (e) => e.preventDefault());
  $('startWorkspace').addEventListener('click', () => {
    if (phone.connected) {
      page.desktop.toggleLauncher(true);
      if (!phone.apps.length) operation($('refresh'), loadApps);
    } else {
      showPanel('Device');
    }
  });
  let privacyOpener = null;
  for (const el of document.querySelectorAll('[data-open-privacy]')) {
    el.addEventListener('click', () => {
      privacyOpener = el;
      const dialog = $('privacyDialog');
      if (!dialog.open) dialog.showModal();
    });
  }
  $('closePrivacy').addEventListener('click', () => $('privacyDialog').close());
  $('privacyDialog').addEventListener('close', () => { if (privacyOpener) privacyOpener.focus(); });
  document.addEventListener('keydown', (e) => {
    const win = arrowTarget(e);
    if (win && win.send({ type: 'key', key: InputLogic.kKeyCodes[e.key] })) e.preventDefault();
  });
  document.addEventListener('visibilitychange', () => {
    updateVisibility();
    if (!document.hidden && !phone.connected) scheduleDiscovery();
    if (!document.hidden) for (const win of sessions.windows.values()) page.desktop.queueResize(win);
  });
  window.addEventListener('pagehide', () => {
    page.leaving = true;
    stopConnectionTimers();
    for (const win of sessions.windows.values()) if (win.socket) win.socket.close();
  });
  window.addEventListener('pageshow', (e) => { if (e.persisted) location.reload(); });
  window.addEventListener('resize', () => page.desktop.layout());
}

export function startPage() {
  page.desktop = new LumbrookShell({
    sessions, phone, openApp, message, showPanel, closeAudioPanel, readBattery, statusSummary, updateVisibility, appIcon,
  });
  readAudioChoices();
  const last = storage.get('local', 'phoneEndpoint');
  if (last) $('endpoint').value = last;
  restoreLegacyControls();
  wireSettings();
  loadPreferences(checked);
  sessionHooks.preferences = sessionPreferences;
  drawForm();
  $('layout').value = 'desktop';
  wirePage();
  wireAudioControls();
  showPanel('Device');
  $('connectorSetup').hidden = !bridge.hosted;
  $('localConnector').hidden = bridge.hosted;
  if (!bridge.hosted) {
    $('connectorToken').value = bridge.token;
    loadState();
  } else if (bridge.token) {
    websiteStart();
  }
  page.desktop.init();
  drawAudioControls();
  connectionUI();
  statusSummary();
  scheduleProbe();
  document.body.classList.add('ui-ready');
}
