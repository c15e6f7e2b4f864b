// Wireless pairing view. Pairing by QR code and by IP with a six-digit code arrive with the
// pairing feature; until then the two dialogs only say so, and the IP dialog offers its
// connection stage (connect an already paired phone by its IP:Port).
import { $ } from './util/dom.js';
import { errorText } from './util/errors.js';
import { api, operation, acceptConnection } from './app.js';

function wirePairingPlaceholder() {
  const ipDialog = $('ipDialog');
  const qrDialog = $('pairQrDialog');
  $('openIP').addEventListener('click', () => {
    $('ipStatus').textContent = '';
    if (!ipDialog.open) ipDialog.showModal();
    $('endpoint').focus();
  });
  $('closeIP').addEventListener('click', () => ipDialog.close());
  ipDialog.addEventListener('close', () => $('openIP').focus());
  const connectIP = () => operation($('connect'), async () => {
    $('ipStatus').textContent = 'Menghubungkan…';
    try {
      acceptConnection(await api('connect', { endpoint: $('endpoint').value.trim() }));
      $('ipStatus').textContent = 'Terhubung.';
      setTimeout(() => { if (ipDialog.open) ipDialog.close(); }, 700);
    } catch (error) {
      $('ipStatus').textContent = errorText(error);
      throw error;
    }
  });
  $('connect').addEventListener('click', connectIP);
  $('endpoint').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); connectIP(); } });
  $('pairWithQR').addEventListener('click', () => { if (!qrDialog.open) qrDialog.showModal(); });
  $('qrClose').addEventListener('click', () => qrDialog.close());
  qrDialog.addEventListener('close', () => $('pairWithQR').focus());
}

if (typeof document !== 'undefined' && document.getElementById('ipDialog')) wirePairingPlaceholder();
