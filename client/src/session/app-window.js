// One app window and its session: the session socket and its recovery (retries, reopening),
// the window's place in the workspace, and rotation. Its media and input are in
// window-media.js and window-input.js.
import { $ } from '../util/dom.js';
import { errorText } from '../util/errors.js';
import { AnswerLogic } from '../bridge/answers.js';
import { bridge, api } from '../bridge/client.js';
import { page, message } from '../page/shell.js';
import { phone } from '../phone/state.js';
import { watchConnection } from '../phone/connection.js';
import { InputLogic, WheelCoalescer } from '../input/logic.js';
import { windowInput } from '../input/window-input.js';
import { LinkLogic } from './link-logic.js';
import { sessions } from './state.js';
import { statusSummary, updateVisibility } from './sessions.js';
import { windowMedia } from './window-media.js';
import { rememberAppOrientation } from '../settings/store.js';
import { buildWindowFrame } from '../desktop.js';
import { setIconButton, iconSvg } from '../desktop.js';
import { soundBadge } from './sound-badge.js';

// How long a passing notice (the paste hint) stays.
const kPassingNoticeMs = 4000;

export class AppWindow {
  constructor(app, answer) {
    const options = AnswerLogic.isObject(answer.options) ? { ...answer.options } : { size: '1280x720', profile: 'balanced', screenOff: true };
    this.app = { ...app };
    if (options.mode === 'mirror') this.app = { ...this.app, mode: 'mirror', label: 'Mirroring HP' };
    this.id = answer.id;
    this.audio = answer.audio === true;
    this.options = options;
    this.socket = null;
    this.link = 'starting';
    this.retries = 0;
    this.restarting = false;
    this.closed = false;
    this.minimized = false;
    this.reconnectTimer = null;
    this.sizing = { adaptiveOrientation: null };
    this.applyingPreferences = false;
    this.pendingStreamSettings = null;   // sent preferences that wait for a session restart
    // video
    this.width = 1280;
    this.height = 720;
    this.mayRequestKey = LinkLogic.keySpacer();
    this.worker = null;
    this.unacked = 0;
    this.pipe = null;
    // audio
    this.player = null;
    this.playerFailed = false;
    this.endError = '';          // the bridge's error before it ended the session, if any
    this.soundFailed = false;    // that error was the phone's audio encoder failing
    this.withoutSound = false;   // reopened without sound since
    this.opus = null;
    this.audioCodec = 'raw';
    this.nextStart = 0;
    this.sources = new Set();
    this.health = null;
    // input
    this.touchDown = false;
    this.touchPointer = null;
    this.touchPoint = null;
    this.wheel = new WheelCoalescer();
    this.scrollPoint = { x: 0, y: 0 };
    this.scrollTimer = null;
    this.rotationPending = false;
    this.rotationTimer = null;
    this.hidden = null;

    this.frame = buildWindowFrame(this.app.label, this.isMirror());
    // What the notice says is state of its own: the page's language rewrites its text.
    this.noticeKind = 'start';
    this.noticeTimer = null;
    this.element = this.frame.article;
    this.canvasBox = this.frame.canvasBox;
    this.canvas = this.frame.canvas;
    this.wireControls();
    page.desktop.attach(this, this.app.label);
    this.setupVideo();
    this.bindInput(this.canvas);
    this.updateAudioCodec(this.audioCodec);
  }

  isMirror() { return this.app.mode === 'mirror' || this.app.package === '__mirror__'; }

  // `kind`: "start" while the window waits for its first picture (cleared by it), "passing" for
  // a notice that goes by itself after a few seconds, "info" for one that stays until replaced.
  setNotice(text, kind = 'info') {
    clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.frame.notice.textContent = text;
    this.noticeKind = text ? kind : '';
    if (text && kind === 'passing') {
      this.noticeTimer = setTimeout(() => { if (this.noticeKind === 'passing') this.setNotice(''); }, kPassingNoticeMs);
    }
  }

  // -- sending --
  send(msg) {
    const s = this.socket;
    if (!s || s.readyState !== WebSocket.OPEN || this.closed) return false;
    if (!InputLogic.isUrgent(msg) && s.bufferedAmount >= 65536) return false;
    s.send(JSON.stringify(msg));
    return true;
  }

  // -- link --
  // Closes the session socket on purpose: it is taken off the window first, so its late close
  // event never starts reconnection attempts.
  dropSocket() {
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close();
  }

  connect() {
    if (this.closed || page.leaving) return;
    const socket = new WebSocket(LinkLogic.socketUrl(bridge.base, this.id, bridge.token));
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onmessage = (event) => {
      if (socket !== this.socket || this.closed) return;
      if (typeof event.data === 'string') this.handleText(event.data);
      else this.dispatch(event.data);
    };
    socket.onerror = () => {
      if (socket !== this.socket || this.closed) return;
      this.setNotice('Sambungan terganggu. Memeriksa apakah sesi dapat dipulihkan…');
    };
    socket.onclose = (event) => {
      if (socket !== this.socket || this.closed || this.restarting || page.leaving) return;
      this.releaseMedia();
      const next = LinkLogic.afterClose(event.code, this.retries);
      if (next.kind === 'retry') {
        this.retries++;
        this.link = 'retry';
        this.setNotice('Sambungan browser terputus. Mencoba kembali ke sesi yang sama…');
        this.reconnectTimer = setTimeout(() => { this.reconnectTimer = null; this.connect(); }, next.delay);
      } else {
        this.link = 'offline';
        this.frame.retry.hidden = false;
        watchConnection();
        if (next.kind === 'ended' && this.endError) {
          // The bridge said why it ended the session: its words, not a guess about the network.
          // After the phone's audio encoder failed, the way on is a session without sound.
          this.frame.retryQuiet.hidden = !this.soundFailed;
          this.setNotice(this.endError);
        } else {
          this.setNotice(next.kind === 'ended'
            ? 'Saluran HP terputus. Periksa Wi-Fi dan port koneksi, lalu gunakan Buka ulang sesi.'
            : 'Penyambungan otomatis belum berhasil. Pastikan penghubung aktif dan alamat HP benar, lalu klik Buka ulang sesi. Jika penghubung dimulai ulang, muat ulang halaman.');
        }
        if (phone.away) this.phoneAway();
      }
      this.updateRotateButton();
    };
  }

  handleText(text) {
    let msg;
    try { msg = JSON.parse(text); } catch (_) { msg = null; }
    if (!AnswerLogic.isObject(msg) || typeof msg.type !== 'string') {
      this.setNotice('Pesan penghubung tidak dapat dibaca.');
      return;
    }
    try {
      this.handle(msg);
    } catch (error) {
      this.setNotice('Pesan penghubung tidak dapat dibaca. ' + errorText(error));
    }
  }

  handle(msg) {
    const int = (v) => Number.isInteger(v) && v > 0;
    switch (msg.type) {
      case 'connected':
        this.retries = 0;
        this.endError = '';
        this.frame.retry.hidden = true;
        this.link = 'online';
        this.setNotice('Terhubung ke ' + (typeof msg.device === 'string' ? msg.device : 'Android') + '. Menunggu video Android…', 'start');
        updateVisibility(true, this.id);
        if (AnswerLogic.isObject(msg.orientation)) this.applyOrientation(msg.orientation);
        page.desktop.connected(this);
        this.updateRotateButton();
        break;
      case 'size':
        if (int(msg.width) && int(msg.height)) this.newVideoSize(msg.width, msg.height);
        break;
      case 'audio':
        this.updateAudioCodec(msg.codec === 'opus' ? 'opus' : 'raw');
        break;
      case 'resized':
        if (int(msg.width) && int(msg.height)) this.options.size = msg.width + 'x' + msg.height;
        if (typeof msg.layoutPolicy === 'string') this.options.layoutPolicy = msg.layoutPolicy;
        break;
      case 'resizeSkipped':
        page.desktop.forgetTarget(this);
        page.desktop.queueResize(this);
        break;
      case 'orientation':
        this.applyOrientation(msg);
        break;
      case 'adaptive':
        this.link = 'online';
        break;
      case 'error':
      case 'warning':
        if (typeof msg.message === 'string') this.setNotice(msg.message);
        if (msg.type === 'error' && typeof msg.message === 'string') {
          this.endError = msg.message;
          this.soundFailed = msg.audioFailed === true;
        }
        break;
      case 'appExited':
        this.close();
        message(this.app.label + ' ditutup.');
        break;
      case 'desktopAction':
        if (msg.action === 'minimize') page.desktop.hideAll();
        else if (msg.action === 'launcher') page.desktop.showAll();
        break;
      default:
        break;
    }
  }

  // The phone dropped out for a moment: a window whose session ended waits for it.
  phoneAway() {
    if (this.closed || this.link !== 'offline') return;
    this.setNotice('HP terputus sebentar. Sesi dibuka ulang saat HP kembali…');
  }

  // The page gave the phone up: the window says again why its session ended.
  phoneLost() {
    if (this.closed || this.link !== 'offline') return;
    this.setNotice(this.endError || 'Saluran HP terputus. Periksa Wi-Fi dan port koneksi, lalu gunakan Buka ulang sesi.');
  }

  // The phone is back: a session that ended while it was away opens again in this window.
  async phoneBack() {
    if (this.closed || this.link !== 'offline') return;
    await this.reopen();
  }

  async reopen() {
    if (this.closed || this.restarting) return;
    this.restarting = true;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.frame.retry.disabled = true;
    this.link = 'retry';
    this.dropSocket();
    try {
      const oldId = this.id;
      await api('sessions/' + encodeURIComponent(oldId) + '/stop', {});
      // The phone in use, not whatever address the connection field holds now.
      await api('connect', { endpoint: phone.connected && phone.serial ? phone.serial : $('endpoint').value.trim() });
      const answer = await api('sessions', { package: this.app.package, ...this.options, screenOff: !this.isMirror(), audio: !this.withoutSound });
      if (typeof answer.id !== 'string' || !answer.id) throw new Error('Jawaban penghubung tidak lengkap.');
      if (this.closed) {
        api('sessions/' + encodeURIComponent(answer.id) + '/stop', {}).catch(() => {});
        return;
      }
      sessions.windows.delete(oldId);
      this.id = answer.id;
      sessions.windows.set(this.id, this);
      if (sessions.activeId === oldId) sessions.activeId = this.id;
      this.releaseMedia();
      this.audio = answer.audio === true;
      if (AnswerLogic.isObject(answer.options)) this.options = { ...answer.options };
      this.retries = 0;
      this.playerFailed = false;
      this.endError = '';
      this.soundFailed = false;
      this.frame.retry.hidden = true;
      this.frame.retryQuiet.hidden = true;
      this.setNotice('Sesi baru disiapkan. Posisi aplikasi mengikuti pemulihan Android.');
      this.connect();
      statusSummary();
    } catch (error) {
      this.link = 'offline';
      this.frame.retry.hidden = false;
      this.setNotice('Tidak dapat membuka ulang: ' + errorText(error) + '\n'
        + 'Jika IP/port berubah, tutup sesi lama dan hubungkan ke alamat baru. Jika server dimulai ulang, Ctrl+F5.');
    } finally {
      this.restarting = false;
      this.frame.retry.disabled = false;
      this.updateRotateButton();
    }
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    clearTimeout(this.rotationTimer);
    clearTimeout(this.scrollTimer);
    page.desktop.detach(this);
    if (this.worker) { this.worker.terminate(); }
    clearTimeout(this.reconnectTimer);
    this.releaseMedia();
    this.worker = null;
    this.dropSocket();
    sessions.windows.delete(this.id);
    if (sessions.activeId === this.id) {
      sessions.activeId = null;
      const next = [...sessions.windows.values()].find((w) => !w.minimized);
      if (next) next.activate(false);
    }
    statusSummary();
    try {
      const answer = await api('sessions/' + encodeURIComponent(this.id) + '/stop', {});
      if (answer.backgroundCleanup === 'unavailable') {
        message('Jendela ditutup. Pembersihan proses latar di HP belum berhasil; pastikan Wi-Fi dan Wireless debugging masih aktif saat menutup sesi.');
      }
    } catch (error) {
      message('Jendela ditutup. Jika sesi di HP belum berakhir, periksa bridge.log. ' + errorText(error));
    }
  }

  // -- window management --
  activate(focus) {
    if (this.closed) return;
    const wasActiveVisible = sessions.activeId === this.id && !this.minimized && !this.element.hidden;
    this.minimized = false;
    this.element.hidden = false;
    sessions.activeId = this.id;
    for (const w of sessions.windows.values()) w.element.classList.toggle('active', w === this);
    page.desktop.raise(this);
    page.desktop.queueResize(this);
    if (!wasActiveVisible) statusSummary();
    else page.desktop.updateControls();
    if (focus) {
      this.canvas.focus();
      this.element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }
    updateVisibility();
  }

  updateSoundBadge() {
    const badge = soundBadge(this, sessions.windows.values());
    const holder = this.frame.sound;
    if (holder.dataset.label === badge.label) return;
    holder.dataset.label = badge.label;
    holder.dataset.icon = badge.icon;
    holder.innerHTML = iconSvg(badge.icon);
    holder.setAttribute('aria-label', badge.label);
    holder.title = badge.label;
  }

  minimize() {
    this.element.hidden = true;
    this.minimized = true;
    this.endTouch();
    this.element.classList.remove('active');
    if (sessions.activeId === this.id) {
      sessions.activeId = null;
      const next = [...sessions.windows.values()].find((w) => w !== this && !w.minimized);
      if (next) next.activate(false);
    }
    statusSummary();
    updateVisibility();
  }

  updateScale() {
    // The canvas fills its box and keeps the picture's ratio with object-fit.
  }

  wireControls() {
    const f = this.frame;
    f.back.addEventListener('click', () => this.send({ type: 'key', key: 4 }));
    f.home.addEventListener('click', () => {
      if (this.isMirror()) this.send({ type: 'key', key: 3 });
      else page.desktop.hideAll();
    });
    f.recent.addEventListener('click', () => {
      if (this.isMirror()) this.send({ type: 'key', key: 187 });
      else page.desktop.showAll();
    });
    f.rotate.addEventListener('click', () => this.rotate());
    f.retry.addEventListener('click', () => this.reopen());
    f.retryQuiet.addEventListener('click', () => {
      this.withoutSound = true;
      this.reopen();
    });
    f.pcm.addEventListener('click', () => {
      this.options = { ...this.options, audioCodec: 'raw' };
      this.reopen();
    });
  }

  // -- rotation --
  isPortrait() {
    const o = this.options.orientation;
    return o === 'portrait' || (o !== 'landscape' && this.height > this.width);
  }

  updateRotateButton() {
    const b = this.frame.rotate;
    b.hidden = !phone.connected;
    const portrait = this.isPortrait();
    if (this.isMirror()) setIconButton(b, portrait ? 'rotateLandscape' : 'rotatePortrait', 'Orientasi mirroring mengikuti HP');
    else setIconButton(b, portrait ? 'rotateLandscape' : 'rotatePortrait', portrait ? 'Putar ke landscape' : 'Putar ke portrait');
    b.disabled = this.isMirror() || this.minimized || this.link !== 'online' || this.rotationPending;
  }

  rotate() {
    if (this.frame.rotate.disabled) return;
    const o = this.options.orientation;
    let next;
    if (o === 'portrait') next = 'landscape';
    else if (o === 'landscape') next = 'portrait';
    else next = this.height > this.width ? 'landscape' : 'portrait';
    if (this.send({ type: 'rotate', orientation: next })) {
      this.rotationPending = true;
      clearTimeout(this.rotationTimer);
      this.rotationTimer = setTimeout(() => { this.rotationPending = false; this.updateRotateButton(); }, 4000);
      this.updateRotateButton();
    }
  }

  applyOrientation(o) {
    if (typeof o.layoutPolicy === 'string') this.options.layoutPolicy = o.layoutPolicy;
    if (o.rotated === true && (o.state === 'portrait' || o.state === 'landscape')) {
      this.rotationPending = false;
      clearTimeout(this.rotationTimer);
      this.options.orientation = o.state;
      rememberAppOrientation(this, o.state);
      page.desktop.rotateWindow(this, o.state);
    }
    this.updateRotateButton();
    this.updateScale();
  }

}

Object.assign(AppWindow.prototype, windowMedia, windowInput);
