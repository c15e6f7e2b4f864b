// Install and link flow of the website page: installer block, connector-setup card,
// installation guide, and the resume of a hand-over that was pending before a reload.
import { $ } from './util/dom.js';
import { bridge, page, showPanel, startHandover, resumePendingLink, updateInstallUI } from './app.js';

const installGuide = { opener: null };

function openInstallGuide(trigger) {
  const dialog = $('installGuide');
  if (dialog.open) return;
  installGuide.opener = trigger || document.activeElement;
  dialog.showModal();
  $('closeInstallGuide').focus();
}

function wireInstallFlow() {
  const download = $('installCalvorinth');
  download.addEventListener('click', () => {
    download.setAttribute('download', 'Calvorinth.exe');
    $('installHint').textContent = 'Jalankan Calvorinth.exe sampai ikon tray muncul. Kembali ke halaman ini, klik Buka Calvorinth, lalu setujui alamat website. Tidak perlu menyalin kode.';
  });
  $('openCalvorinth').addEventListener('click', () => startHandover());
  $('launchFromPanel').addEventListener('click', () => $('openCalvorinth').click());
  for (const el of document.querySelectorAll('[data-open-guide]')) {
    el.addEventListener('click', () => openInstallGuide(el));
  }
  $('closeInstallGuide').addEventListener('click', () => $('installGuide').close());
  $('installGuide').addEventListener('close', () => {
    const opener = installGuide.opener;
    installGuide.opener = null;
    if (opener && typeof opener.focus === 'function') opener.focus();
  });
  $('guideConnect').addEventListener('click', () => {
    $('installGuide').close();
    showPanel('Device');
  });

  updateInstallUI();
  if (bridge.hosted && !bridge.ready) {
    page.desktop.closeDrawer();
    resumePendingLink();
  }
}

if (typeof document !== 'undefined' && document.getElementById('installGuide')) wireInstallFlow();
