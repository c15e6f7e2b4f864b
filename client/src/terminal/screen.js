// The terminal's emulator and its shell connection: creating the emulator, the socket with its
// generation, output written and acknowledged, fitting, printing, and typing.
import { $ } from '../util/dom.js';
import { bridge, phone } from '../app.js';
import { localisation } from '../i18n.js';
import {
  kFitDelayMs, kPromptOsc, kPromptMarker, terminalSocketUrl, clampSize, splitInput, freshPromptState,
  atEmptyPrompt, trackSent, typeInput,
} from './logic.js';
import { terminalText, shellExitedText } from './texts.js';

// One emulator per page, one socket at a time. Every connect and dispose starts a new
// generation; events of an older socket find it changed and do nothing.
export const terminal = {
  emulator: null,
  fit: null,
  observer: null,
  socket: null,
  serial: '',
  generation: 0,
  fitTimer: null,
  prompt: freshPromptState(),
  busy: false,
  upload: null,             // the APK upload's AbortController while one runs
  uploadCancelled: false,   // the user gave that upload up
  // Runs a helper command typed into the emulator (set by terminal.js).
  runHelper: () => {},
};

const kSocketOpen = 1;

export const language = () => localisation.language;
export const say = (key) => terminalText(key, language());

// The terminal belongs to the phone that is connected now.
export function belongs() {
  return phone.connected && !!terminal.serial && phone.serial === terminal.serial;
}

export function setStatus(text) {
  $('terminalStatus').textContent = text;
}

function socketOpen() {
  return !!terminal.socket && terminal.socket.readyState === kSocketOpen;
}

function sendJson(socket, value) {
  socket.send(JSON.stringify(value));
}

// Text for the shell, in pieces the bridge accepts. False when there is no open socket.
export function sendToShell(data) {
  if (!socketOpen()) return false;
  for (const piece of splitInput(data)) sendJson(terminal.socket, { type: 'input', data: piece });
  return true;
}

// Sent on the terminal's own account (not typed): prompt tracking follows it.
export function sendTracked(data) {
  if (sendToShell(data)) terminal.prompt = trackSent(terminal.prompt, data);
}

// A message of the view on a line of its own. At an empty prompt the shell is asked for a
// fresh one, so that the user is not left below the message without a prompt.
export function print(text) {
  if (!terminal.emulator) return;
  terminal.emulator.write('\r\n' + String(text).replace(/\r?\n/g, '\r\n') + '\r\n');
  if (atEmptyPrompt(terminal.prompt)) sendTracked('\r');
}

function typed(data) {
  if (!belongs() || !socketOpen()) return;
  const alternate = terminal.emulator.buffer.active.type === 'alternate';
  const { state, actions } = typeInput(terminal.prompt, data, alternate);
  terminal.prompt = state;
  for (const [kind, text] of actions) {
    if (kind === 'send') sendToShell(text);
    else if (kind === 'echo') terminal.emulator.write(text);
    else terminal.runHelper(text);
  }
}

function ensureEmulator() {
  if (terminal.emulator) return terminal.emulator;
  const emulator = new window.Terminal({
    cursorBlink: true,
    fontSize: 13,
    fontFamily: 'Consolas, "Liberation Mono", monospace',
    scrollback: 5000,
    convertEol: false,
    allowProposedApi: false,
    theme: { background: '#10131b', foreground: '#e9edf6', cursor: '#b7a6ff' },
  });
  const fit = new window.FitAddon.FitAddon();
  emulator.loadAddon(fit);
  // The prompt marker is consumed; any other payload is the emulator's business.
  emulator.parser.registerOscHandler(kPromptOsc, (payload) => {
    if (payload !== kPromptMarker) return false;
    terminal.prompt = { atPrompt: true, typed: 0, slash: null };
    return true;
  });
  emulator.onData(typed);
  const viewport = $('terminalViewport');
  emulator.open(viewport);
  terminal.emulator = emulator;
  terminal.fit = fit;
  fitEmulator();
  if (typeof ResizeObserver === 'function') {
    terminal.observer = new ResizeObserver(() => scheduleFit());
    terminal.observer.observe(viewport);
  }
  return emulator;
}

function fitEmulator() {
  try {
    terminal.fit.fit();
  } catch (_) { /* not laid out yet: the next fit catches up */ }
}

export function scheduleFit() {
  clearTimeout(terminal.fitTimer);
  terminal.fitTimer = setTimeout(fitNow, kFitDelayMs);
}

// Fits the emulator to the viewport and tells the shell its size.
export function fitNow() {
  clearTimeout(terminal.fitTimer);
  terminal.fitTimer = null;
  if (!terminal.emulator || !$('adbTerminalDialog').open) return;
  fitEmulator();
  if (socketOpen()) sendJson(terminal.socket, { type: 'resize', ...clampSize(terminal.emulator.cols, terminal.emulator.rows) });
}

export function disposeConnection() {
  terminal.generation += 1;
  clearTimeout(terminal.fitTimer);
  terminal.fitTimer = null;
  const socket = terminal.socket;
  terminal.socket = null;
  if (socket) {
    try { socket.close(); } catch (_) { /* already closing */ }
  }
  if (terminal.upload) {
    terminal.upload.abort();
    terminal.upload = null;
  }
  terminal.prompt = freshPromptState();
}

function received(socket, data, current) {
  if (typeof data !== 'string') {
    const bytes = new Uint8Array(data);
    // Acknowledged once drawn, so that the bridge's output window follows the drawing.
    terminal.emulator.write(bytes, () => {
      if (current() && socket.readyState === kSocketOpen) sendJson(socket, { type: 'ack', bytes: bytes.byteLength });
    });
    return;
  }
  let message;
  try { message = JSON.parse(data); } catch (_) { return; }
  if (!message || typeof message !== 'object') return;
  if (message.type === 'ready') {
    setStatus(typeof message.serial === 'string' && message.serial ? message.serial : terminal.serial);
    fitNow();
    terminal.emulator.focus();
  } else if (message.type === 'exit') {
    print(shellExitedText(message.code));
  } else if (message.type === 'notice' && typeof message.text === 'string') {
    print(message.text);
  }
}

// A new shell for the phone connected now, in place of any earlier one.
export function connect() {
  disposeConnection();
  terminal.serial = phone.serial;
  const emulator = ensureEmulator();
  emulator.reset();
  emulator.write(say('banner') + '\r\n' + say('bannerHint') + '\r\n');
  setStatus(say('connecting'));
  const generation = terminal.generation;
  let socket;
  try {
    socket = new WebSocket(terminalSocketUrl(bridge.base, bridge.token, terminal.serial));
  } catch (_) {
    setStatus(say('failedStatus'));
    return;
  }
  socket.binaryType = 'arraybuffer';
  terminal.socket = socket;
  const current = () => generation === terminal.generation && socket === terminal.socket;
  socket.addEventListener('message', (event) => { if (current()) received(socket, event.data, current); });
  socket.addEventListener('close', () => {
    if (!current()) return;
    setStatus(say('closedStatus'));
    print(say('ended'));
  });
  socket.addEventListener('error', () => { if (current()) setStatus(say('failedStatus')); });
  scheduleFit();
}

// The page is leaving: nothing of the terminal stays.
export function destroyTerminal() {
  disposeConnection();
  if (terminal.observer) terminal.observer.disconnect();
  terminal.observer = null;
  if (terminal.emulator) terminal.emulator.dispose();
  terminal.emulator = null;
  terminal.fit = null;
}
