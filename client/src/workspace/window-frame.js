// The elements of one app window: title bar, picture, notice, resize grip, and the control
// bar that the dock shows for the window.
import { setIconButton } from './icons.js';

export function buildWindowFrame(label, mirror) {
  const el = (tag, cls, attrs) => {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    return node;
  };
  const article = el('article', 'window');
  const bar = el('header', 'window-bar', { title: 'Geser jendela; klik dua kali untuk perbesar/pulihkan' });
  // App names are the phone's; the mirroring window's title is the page's own label.
  const title = el('span', mirror ? 'window-title own-title' : 'window-title');
  title.textContent = label;
  const buttons = el('div', 'window-buttons');
  const minimize = el('button', 'window-button', { type: 'button' });
  const maximize = el('button', 'window-button', { type: 'button' });
  const close = el('button', 'window-button window-close', { type: 'button' });
  setIconButton(minimize, 'minimize', 'Minimalkan ke dock');
  setIconButton(maximize, 'maximize', 'Maksimalkan jendela');
  setIconButton(close, 'close', 'Tutup sesi aplikasi');
  buttons.append(minimize, maximize, close);
  // Where the window's sound is; the icon and label follow the window set.
  const sound = el('span', 'window-sound', { role: 'img' });
  bar.append(title, sound, buttons);
  const canvasBox = el('div', 'canvas-box');
  const canvas = makeVideoCanvas(1280, 720, label);
  canvasBox.append(canvas);
  const notice = el('p', 'notice', { role: 'status' });
  notice.textContent = mirror ? 'Menyiapkan tampilan layar HP…' : 'Menyiapkan layar virtual di HP…';
  const grip = el('div', 'resize-grip', { 'aria-label': 'Ubah ukuran ' + label, title: 'Tarik untuk mengubah ukuran jendela', role: 'separator' });
  article.append(bar, canvasBox, notice, grip);

  // The control bar lives in the dock while this window is the one shown there.
  const controls = el('div', 'control-bar', { role: 'toolbar', 'aria-label': 'Kontrol ' + label });
  const back = el('button', 'control-button', { type: 'button' });
  const home = el('button', 'control-button', { type: 'button' });
  const recent = el('button', 'control-button', { type: 'button' });
  const rotate = el('button', 'control-button', { type: 'button' });
  const retry = el('button', 'control-button retry-button', { type: 'button', hidden: '' });
  setIconButton(back, 'back', 'Back');
  setIconButton(home, 'home', 'Home');
  setIconButton(recent, 'recent', 'Recent Apps');
  setIconButton(rotate, 'rotateLandscape', 'Putar ke landscape');
  setIconButton(retry, 'retry', 'Buka ulang sesi');
  retry.title = 'Membuka ulang layar virtual; pekerjaan yang belum disimpan dapat terpengaruh';
  // After the phone's audio encoder failed, the way on is a session without sound.
  const retryQuiet = el('button', 'control-button retry-button', { type: 'button', hidden: '' });
  setIconButton(retryQuiet, 'mute', 'Buka ulang sesi tanpa suara');
  controls.append(back, home, recent, rotate, retry, retryQuiet);
  const pcm = el('button', 'pcm-button', { type: 'button', title: 'Buka ulang sesi menggunakan audio PCM', hidden: '' });
  pcm.textContent = 'Gunakan PCM';
  return { article, bar, title, sound, minimize, maximize, close, canvasBox, canvas, notice, grip, controls, back, home, recent, rotate, retry, retryQuiet, pcm };
}

export function makeVideoCanvas(width, height, label) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.tabIndex = 0;
  canvas.className = 'screen';
  canvas.setAttribute('aria-label', 'Layar ' + label);
  return canvas;
}
