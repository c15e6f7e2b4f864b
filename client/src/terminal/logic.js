// Rules of the terminal view without a document: the socket address, sizes, input pieces,
// prompt tracking and slash commands typed into the emulator, the helper commands, the checks
// of package names and APK selections, and an upload's figures.

// An input message carries at most this many UTF-16 units (at most 6 000 bytes of UTF-8, well
// inside the bridge's 8 192).
export const kInputPiece = 2000;
// Longest slash command collected from the keyboard.
export const kSlashLimit = 2048;
export const kFitDelayMs = 100;
export const kUninstallTimeoutMs = 100000;
export const kDesktopInstallTimeoutMs = 190000;
export const kUploadTimeoutMs = 240000;
export const kMaxApkFiles = 64;
export const kMaxApkBytes = 536870912; // 512 MiB, the bridge's limit for one upload
// The shell begins every prompt with ESC ] 777 ; CV_PROMPT BEL.
export const kPromptOsc = 777;
export const kPromptMarker = 'CV_PROMPT';

export const helperNames = ['/help', '/install-desktop', '/install', '/uninstall', '/packages', '/clear', '/reconnect', '/disconnect'];
// After these, no carriage return asks the shell for a fresh prompt: the terminal is closed or
// replaced, or the command itself went to the shell.
const noFreshPrompt = new Set(['/disconnect', '/reconnect', '/packages']);
// These work without a phone of the terminal's own.
const withoutPhone = new Set(['/help', '/clear', '/disconnect', '/reconnect']);

// ws: or wss: address of the terminal socket for the bridge at `base`.
export function terminalSocketUrl(base, token, serial) {
  const url = new URL('/ws/terminal', base);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.searchParams.set('token', token);
  url.searchParams.set('serial', serial);
  return url.href;
}

function clamp(value, low, high) {
  const n = Number.isFinite(value) ? Math.floor(value) : low;
  return Math.min(high, Math.max(low, n));
}

// The emulator's size as the bridge accepts it.
export function clampSize(cols, rows) {
  return { cols: clamp(cols, 20, 500), rows: clamp(rows, 5, 200) };
}

// Lone surrogates would be invalid UTF-8 at the bridge, which then ends the shell.
export function wellFormed(text) {
  return String(text).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

// Pieces of at most kInputPiece units, never cut between the two halves of a surrogate pair.
export function splitInput(text) {
  const source = wellFormed(text);
  const pieces = [];
  let at = 0;
  while (at < source.length) {
    let end = Math.min(source.length, at + kInputPiece);
    const high = source.charCodeAt(end - 1);
    if (end < source.length && high >= 0xD800 && high <= 0xDBFF) end -= 1;
    pieces.push(source.slice(at, end));
    at = end;
  }
  return pieces;
}

// -- prompt tracking and typing --

// atPrompt: the shell printed its prompt marker and nothing went to it since; typed: length of
// the line typed since; slash: the slash command being collected, or null.
export function freshPromptState() {
  return { atPrompt: false, typed: 0, slash: null };
}

export function atEmptyPrompt(state) {
  return state.atPrompt && state.typed === 0 && state.slash === null;
}

// Prompt tracking after `data` went to the shell unchanged.
export function trackSent(state, data) {
  if (/[\r\n]/.test(data)) return { ...state, atPrompt: false, typed: 0 };
  if (/^\x7f+$/.test(data)) return { ...state, typed: Math.max(0, state.typed - data.length) };
  if (/[\x1b\t]/.test(data)) return { ...state, atPrompt: false };
  if (data.includes('\x03')) return { ...state, atPrompt: false, typed: 0 };
  return { ...state, typed: state.typed + data.length };
}

// The helper command that `text` starts with (after trimming), or null.
export function helperName(text) {
  const match = /^(\S+)(\s|$)/.exec(String(text).trim());
  return match && helperNames.includes(match[1]) ? match[1] : null;
}

export function freshPromptAfter(name) {
  return !noFreshPrompt.has(name);
}

// Length of the escape sequence at `at` (ESC [ … final, ESC O x, or ESC x): keys such as the
// arrows arrive as one, and none of it belongs in a slash command.
function escapeLength(data, at) {
  const next = data[at + 1];
  if (next === '[') {
    let end = at + 2;
    while (end < data.length && !(data.charCodeAt(end) >= 0x40 && data.charCodeAt(end) <= 0x7e)) end += 1;
    return Math.min(data.length, end + 1) - at;
  }
  if (next === 'O') return Math.min(3, data.length - at);
  return next === undefined ? 1 : 2;
}

function dropLastCharacter(text) {
  const low = text.charCodeAt(text.length - 1);
  const high = text.charCodeAt(text.length - 2);
  const pair = low >= 0xDC00 && low <= 0xDFFF && high >= 0xD800 && high <= 0xDBFF;
  return text.slice(0, text.length - (pair ? 2 : 1));
}

// One piece of input from the emulator. Returns the new state and the actions in order:
// ['send', text] to the shell, ['echo', text] to the screen, ['command', text] to run a helper.
export function typeInput(state, data, alternateScreen) {
  if (!data) return { state, actions: [] };
  if (alternateScreen) return { state, actions: [['send', data]] };
  if (state.slash === null && !(atEmptyPrompt(state) && data[0] === '/')) {
    return { state: trackSent(state, data), actions: [['send', data]] };
  }
  const actions = [];
  let next = { ...state };
  let slash = state.slash ?? '';
  let echo = '';
  let ended = false;
  let at = 0;
  while (at < data.length && !ended) {
    const ch = String.fromCodePoint(data.codePointAt(at));
    const code = ch.codePointAt(0);
    if (ch === '\r' || ch === '\n') {
      at += 1;
      ended = true;
      actions.push(['echo', echo + '\r\n']);
      echo = '';
      next = freshPromptState();
      const name = helperName(slash);
      if (name) {
        actions.push(['command', slash.trim()]);
        if (freshPromptAfter(name)) actions.push(['send', '\r']);
      } else {
        actions.push(['send', slash + '\r']);
      }
    } else if (ch === '\x03') {
      at += 1;
      ended = true;
      actions.push(['echo', echo + '\r\n^C']);
      echo = '';
      actions.push(['send', '\x03']);
      next = freshPromptState();
    } else if (ch === '\x7f') {
      at += 1;
      if (slash) {
        slash = dropLastCharacter(slash);
        echo += '\b \b';
      }
      if (!slash) {
        ended = true;
        next = { ...next, slash: null };
      }
    } else if (ch === '\x1b') {
      at += escapeLength(data, at);
    } else if (code < 0x20) {
      at += 1;
    } else {
      at += ch.length;
      if (slash.length + ch.length <= kSlashLimit) {
        slash += ch;
        echo += ch;
      }
    }
  }
  if (echo) actions.push(['echo', echo]);
  if (!ended) return { state: { ...next, slash }, actions };
  const rest = data.slice(at);
  if (rest) {
    actions.push(['send', rest]);
    next = trackSent(next, rest);
  }
  return { state: next, actions };
}

// -- helper commands --

export function validPackage(name) {
  return typeof name === 'string' && name.length <= 200 && /^[A-Za-z]\w*(\.\w+)+$/.test(name);
}

// What a helper command line asks for. `belongs`: the terminal belongs to the current connected
// phone. Kinds: help, clear, disconnect, reconnect, install-desktop, install, uninstall-form,
// uninstall (package, keepData), packages, and say (key of the text to print).
export function planHelper(text, belongs) {
  const words = String(text).trim().split(/\s+/).filter(Boolean);
  const name = helperName(text);
  if (!name) return { kind: 'say', key: 'unknownCommand' };
  const args = words.slice(1);
  if (withoutPhone.has(name)) return { kind: name.slice(1) };
  if (!belongs) return { kind: 'say', key: 'phoneGone' };
  switch (name) {
    case '/install-desktop':
      return args.length ? { kind: 'say', key: 'desktopArgs' } : { kind: 'install-desktop' };
    case '/install':
      return args.length ? { kind: 'say', key: 'installArgs' } : { kind: 'install' };
    case '/uninstall': {
      if (!args.length) return { kind: 'uninstall-form' };
      const names = args.filter((a) => a !== '-k');
      const keeps = args.length - names.length;
      if (names.length !== 1 || keeps > 1) return { kind: 'say', key: 'uninstallUsage' };
      if (!validPackage(names[0])) return { kind: 'say', key: 'invalidPackage' };
      return { kind: 'uninstall', package: names[0], keepData: keeps === 1 };
    }
    default:
      return { kind: 'packages' };
  }
}

// The command line that the uninstall form submits.
export function uninstallCommand(packageName, keepData) {
  return '/uninstall ' + String(packageName).trim() + (keepData ? ' -k' : '');
}

// 1 to 64 files, 512 MiB together, every name ending in ".apk" in any letter case.
export function apkSelectionAllowed(files) {
  const list = Array.from(files || []);
  if (list.length < 1 || list.length > kMaxApkFiles) return false;
  let total = 0;
  for (const file of list) {
    if (!/\.apk$/i.test(String(file.name))) return false;
    total += Number(file.size) || 0;
  }
  return total <= kMaxApkBytes;
}

// How often the page asks how far an upload has come.
export const kUploadPollMs = 500;

// A random id for following one upload (16 hex digits).
export function uploadId(random = (bytes) => crypto.getRandomValues(bytes)) {
  return Array.from(random(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');
}

// The upload row for one progress answer: percent of the announced length and the mean speed
// since the upload began (bytes a second), or the phone's install once the body is in. null for
// an answer without figures.
export function uploadFigures(answer, startedAt, now) {
  if (!answer || (answer.phase !== 'receiving' && answer.phase !== 'installing')) return null;
  if (answer.phase === 'installing') return { installing: true, percent: 100 };
  const received = Number(answer.received);
  const total = Number(answer.total);
  if (!Number.isFinite(received) || received < 0) return null;
  const percent = Number.isFinite(total) && total > 0 ? Math.min(100, Math.floor((received * 100) / total)) : null;
  const elapsed = now - startedAt;
  const speed = elapsed > 0 ? (received * 1000) / elapsed : null;
  return { installing: false, percent, speed };
}

// "12.3 MB/s" ("12,3 MB/s" in Indonesian); kB/s below one megabyte a second.
export function speedText(bytesPerSecond, language) {
  const mega = bytesPerSecond >= 1e6;
  const value = mega ? bytesPerSecond / 1e6 : bytesPerSecond / 1e3;
  const text = value.toFixed(value < 10 ? 1 : 0);
  return (language === 'id' ? text.replace('.', ',') : text) + (mega ? ' MB/s' : ' kB/s');
}
