// ADB terminal: the rules without a document (input pieces, typing and slash commands, helper
// commands, checks, help layout), then the served terminal.js driven in the page's document
// with a stand-in emulator, socket and bridge.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  splitInput, wellFormed, clampSize, terminalSocketUrl, trackSent, typeInput, helperName, planHelper,
  validPackage, apkSelectionAllowed, uninstallCommand, freshPromptState, uploadFigures, speedText, uploadId,
} from '../src/terminal/logic.js';
import { formatTerminalHelp, wrapText, terminalText, uninstallQuestion } from '../src/terminal/texts.js';
import { bundle } from '../build.mjs';
import { settle, pageDocument, handClock, browserDialogs } from './helpers/page.js';

const EMOJI = '\u{1F600}';
const atPrompt = () => ({ atPrompt: true, typed: 0, slash: null });
const isHigh = (c) => c >= 0xD800 && c <= 0xDBFF;
const isLow = (c) => c >= 0xDC00 && c <= 0xDFFF;

// -- input pieces --

test('input is sent in pieces of at most 2 000 units, never between the halves of a pair', () => {
  const cases = [
    ['empty', '', []],
    ['short', 'ls -la\r', [7]],
    ['exactly one piece', 'x'.repeat(2000), [2000]],
    ['one over', 'x'.repeat(2001), [2000, 1]],
    ['a 5 000-character paste', 'a'.repeat(5000), [2000, 2000, 1000]],
    ['a pair across the boundary moves whole to the next piece', 'a'.repeat(1999) + EMOJI + 'b', [1999, 3]],
    ['a pair ending exactly at the boundary stays', 'a'.repeat(1998) + EMOJI + 'b', [2000, 1]],
    ['pairs only', EMOJI.repeat(1500), [2000, 1000]],
    ['pairs after one odd unit', 'a' + EMOJI.repeat(1500), [1999, 1002]],
  ];
  for (const [name, text, lengths] of cases) {
    const pieces = splitInput(text);
    assert.deepEqual(pieces.map((p) => p.length), lengths, name);
    assert.equal(pieces.join(''), text, name + ': nothing lost or changed');
    for (const piece of pieces) {
      assert.ok(!isHigh(piece.charCodeAt(piece.length - 1)), name + ': no piece ends with half a pair');
      assert.ok(!isLow(piece.charCodeAt(0)), name + ': no piece starts with half a pair');
      assert.ok(Buffer.byteLength(piece, 'utf8') <= 8192, name + ': within the bridge limit');
    }
  }
});

test('lone surrogates become U+FFFD; pairs and plain text are kept', () => {
  const cases = [
    ['abc', 'abc'],
    [EMOJI, EMOJI],
    ['\uD83Dx', '\uFFFDx'],
    ['x\uDE00', 'x\uFFFD'],
    ['\uDE00\uD83D', '\uFFFD\uFFFD'],
    ['a\uD83D', 'a\uFFFD'],
  ];
  for (const [text, want] of cases) assert.equal(wellFormed(text), want, JSON.stringify(text));
  assert.deepEqual(splitInput('\uD83D'), ['\uFFFD']);
});

test('sizes are clamped to 20–500 columns and 5–200 rows', () => {
  const cases = [
    [[100, 30], { cols: 100, rows: 30 }],
    [[19, 4], { cols: 20, rows: 5 }],
    [[20, 5], { cols: 20, rows: 5 }],
    [[500, 200], { cols: 500, rows: 200 }],
    [[501, 201], { cols: 500, rows: 200 }],
    [[80.7, 24.2], { cols: 80, rows: 24 }],
    [[NaN, undefined], { cols: 20, rows: 5 }],
  ];
  for (const [[cols, rows], want] of cases) assert.deepEqual(clampSize(cols, rows), want, `${cols}x${rows}`);
});

test('the socket address follows the bridge base and carries token and serial', () => {
  const cases = [
    ['http://127.0.0.1:8766', 'tok', '192.168.1.65:45173', 'ws://127.0.0.1:8766/ws/terminal?token=tok&serial=192.168.1.65%3A45173'],
    ['https://bridge.example:8443', 'a+b/c=', '10.0.0.2:5555', 'wss://bridge.example:8443/ws/terminal?token=a%2Bb%2Fc%3D&serial=10.0.0.2%3A5555'],
  ];
  for (const [base, token, serial, want] of cases) assert.equal(terminalSocketUrl(base, token, serial), want);
});

// -- prompt tracking and typing --

test('prompt tracking follows what went to the shell', () => {
  const cases = [
    ['Enter', { atPrompt: true, typed: 4, slash: null }, '\r', { atPrompt: false, typed: 0, slash: null }],
    ['line feed in a paste', { atPrompt: true, typed: 0, slash: null }, 'ls\nx', { atPrompt: false, typed: 0, slash: null }],
    ['DEL', { atPrompt: true, typed: 2, slash: null }, '\x7f', { atPrompt: true, typed: 1, slash: null }],
    ['DEL not below 0', { atPrompt: true, typed: 0, slash: null }, '\x7f', { atPrompt: true, typed: 0, slash: null }],
    ['Tab', { atPrompt: true, typed: 2, slash: null }, '\t', { atPrompt: false, typed: 2, slash: null }],
    ['arrow key', { atPrompt: true, typed: 0, slash: null }, '\x1b[A', { atPrompt: false, typed: 0, slash: null }],
    ['Ctrl+C', { atPrompt: true, typed: 3, slash: null }, '\x03', { atPrompt: false, typed: 0, slash: null }],
    ['text', { atPrompt: true, typed: 1, slash: null }, 'abc', { atPrompt: true, typed: 4, slash: null }],
  ];
  for (const [name, state, data, want] of cases) assert.deepEqual(trackSent(state, data), want, name);
});

// Types each input in turn; collects what reached the shell, the screen and the helper runner.
function typeAll(inputs, { state = atPrompt(), alternate = false } = {}) {
  const out = { sent: [], echo: '', commands: [], state };
  for (const data of inputs) {
    const result = typeInput(out.state, data, alternate);
    out.state = result.state;
    for (const [kind, text] of result.actions) {
      if (kind === 'send') out.sent.push(text);
      else if (kind === 'echo') out.echo += text;
      else out.commands.push(text);
    }
  }
  return out;
}
const keys = (text) => [...text];

test('typing at the prompt: slash commands are collected locally, everything else goes to the shell', () => {
  const cases = [
    {
      name: '/help at an empty prompt runs locally; only a carriage return reaches the shell',
      inputs: keys('/help\r'), sent: ['\r'], echo: '/help\r\n', commands: ['/help'],
    },
    {
      name: 'an ordinary command goes out character by character',
      inputs: keys('ls -la\r'), sent: keys('ls -la\r'), echo: '', commands: [],
    },
    {
      name: 'a "/" after other characters goes to the shell',
      inputs: keys('ls /sdcard\r'), sent: keys('ls /sdcard\r'), echo: '', commands: [],
    },
    {
      name: 'a slash word that is no helper is echoed and sent only on Enter',
      inputs: keys('/system/bin/ls'), sent: [], echo: '/system/bin/ls', commands: [],
    },
    {
      name: '... and then sent as typed with a carriage return',
      inputs: keys('/system/bin/ls -l\r'), sent: ['/system/bin/ls -l\r'], echo: '/system/bin/ls -l\r\n', commands: [],
    },
    {
      name: 'a helper name must end at a blank',
      inputs: keys('/helpme\r'), sent: ['/helpme\r'], echo: '/helpme\r\n', commands: [],
    },
    {
      name: 'arguments stay with the command, trimmed',
      inputs: keys('/uninstall com.example.app -k  \r'), sent: ['\r'], echo: '/uninstall com.example.app -k  \r\n',
      commands: ['/uninstall com.example.app -k'],
    },
    {
      name: 'a pasted helper line runs, and the rest of the paste goes to the shell',
      inputs: ['/help\rls\r'], sent: ['\r', 'ls\r'], echo: '/help\r\n', commands: ['/help'],
    },
    {
      name: 'DEL erases on screen; emptying the line ends collecting and the next key goes to the shell',
      inputs: ['/', 'a', '\x7f', '\x7f', 'x'], sent: ['x'], echo: '/a\b \b\b \b', commands: [],
    },
    {
      name: 'DEL takes a whole emoji',
      inputs: ['/', EMOJI, '\x7f', 'b', '\r'], sent: ['/b\r'], echo: '/' + EMOJI + '\b \bb\r\n', commands: [],
    },
    {
      name: 'Ctrl+C ends collecting and reaches the shell',
      inputs: ['/', 'h', '\x03', 'x'], sent: ['\x03', 'x'], echo: '/h\r\n^C', commands: [],
    },
    {
      name: 'control characters and key sequences are ignored while collecting',
      inputs: ['/', 'h', '\t', '\x1b[A', '\x1bOB', '\x1b[1;5C', 'elp', '\r'], sent: ['\r'], echo: '/help\r\n', commands: ['/help'],
    },
  ];
  for (const c of cases) {
    const out = typeAll(c.inputs);
    assert.deepEqual(out.sent, c.sent, c.name + ': sent');
    assert.equal(out.echo, c.echo, c.name + ': echo');
    assert.deepEqual(out.commands, c.commands, c.name + ': commands');
  }
});

test('after a helper command a carriage return asks for a fresh prompt, except where it makes no sense', () => {
  const cases = [
    ['/clear', ['\r']], ['/install', ['\r']], ['/install-desktop', ['\r']], ['/uninstall', ['\r']],
    ['/packages', []], ['/reconnect', []], ['/disconnect', []],
  ];
  for (const [command, sent] of cases) {
    const out = typeAll([...keys(command), '\r']);
    assert.deepEqual(out.commands, [command], command);
    assert.deepEqual(out.sent, sent, command);
  }
});

test('a "/" goes to the shell inside a full-screen program, away from the prompt, and mid-line', () => {
  const cases = [
    ['alternate screen', { alternate: true }, { atPrompt: true, typed: 0, slash: null }],
    ['no prompt marker seen', {}, freshPromptState()],
    ['after typed characters', {}, { atPrompt: true, typed: 2, slash: null }],
  ];
  for (const [name, options, state] of cases) {
    const out = typeAll(['/', 'h', '\r'], { ...options, state });
    assert.deepEqual(out.sent, ['/', 'h', '\r'], name);
    assert.equal(out.echo, '', name);
    assert.deepEqual(out.commands, [], name);
  }
  // in the alternate screen even a collected command is not continued: keys go out as typed
  const collecting = { atPrompt: true, typed: 0, slash: '/he' };
  assert.deepEqual(typeAll(['l'], { state: collecting, alternate: true }).sent, ['l']);
});

test('a collected command stops growing at 2 048 characters', () => {
  const out = typeAll(['/' + 'a'.repeat(3000)]);
  assert.equal(out.state.slash.length, 2048);
  assert.equal(out.echo.length, 2048);
  assert.deepEqual(out.sent, []);
  const more = typeAll(['\r'], { state: out.state });
  assert.deepEqual(more.sent, ['/' + 'a'.repeat(2047) + '\r']);
});

test('typing keeps prompt tracking: erasing back to an empty line makes "/" a command again', () => {
  const out = typeAll(['l', '\x7f', '/', 'c', 'l', 'e', 'a', 'r', '\r']);
  assert.deepEqual(out.sent, ['l', '\x7f', '\r']);
  assert.deepEqual(out.commands, ['/clear']);
  assert.deepEqual(out.state, freshPromptState());
});

// -- helper commands --

test('helper commands are recognised by their first word', () => {
  const cases = [
    ['/help', '/help'], ['  /help  ', '/help'], ['/help me', '/help'], ['/help\tx', '/help'],
    ['/install', '/install'], ['/install-desktop', '/install-desktop'], ['/install-desktops', null],
    ['/installx', null], ['/HELP', null], ['help', null], ['', null], ['/', null], ['ls /help', null],
  ];
  for (const [text, want] of cases) assert.equal(helperName(text), want, JSON.stringify(text));
});

test('helper plans: arguments, phone requirement and messages', () => {
  const say = (key) => ({ kind: 'say', key });
  const cases = [
    ['/help', true, { kind: 'help' }],
    ['/help', false, { kind: 'help' }],
    ['/clear', false, { kind: 'clear' }],
    ['/disconnect', false, { kind: 'disconnect' }],
    ['/reconnect', false, { kind: 'reconnect' }],
    ['/install-desktop', true, { kind: 'install-desktop' }],
    ['/install-desktop now', true, say('desktopArgs')],
    ['/install-desktop', false, say('phoneGone')],
    ['/install', true, { kind: 'install' }],
    ['/install a.apk', true, say('installArgs')],
    ['/install', false, say('phoneGone')],
    ['/uninstall', true, { kind: 'uninstall-form' }],
    ['/uninstall', false, say('phoneGone')],
    ['/uninstall com.example.app', true, { kind: 'uninstall', package: 'com.example.app', keepData: false }],
    ['/uninstall com.example.app -k', true, { kind: 'uninstall', package: 'com.example.app', keepData: true }],
    ['/uninstall -k com.example.app', true, { kind: 'uninstall', package: 'com.example.app', keepData: true }],
    ['/uninstall com.example.app -k -k', true, say('uninstallUsage')],
    ['/uninstall com.a com.b', true, say('uninstallUsage')],
    ['/uninstall -k', true, say('uninstallUsage')],
    ['/uninstall com.example.app --keep', true, say('uninstallUsage')],
    ['/uninstall example', true, say('invalidPackage')],
    ['/uninstall com.example.app;reboot', true, say('invalidPackage')],
    ['/packages', true, { kind: 'packages' }],
    ['/packages', false, say('phoneGone')],
    ['ls -la', true, say('unknownCommand')],
    ['/foo', false, say('unknownCommand')],
    ['', true, say('unknownCommand')],
  ];
  for (const [text, belongs, want] of cases) assert.deepEqual(planHelper(text, belongs), want, `${text} (${belongs})`);
});

test('package names: a letter, word characters, dot-separated groups, at most 200 characters', () => {
  const long = 'a.' + 'b'.repeat(198);
  const cases = [
    ['com.example.app', true], ['a.b', true], ['Com.Example9.A_1', true], ['com_x.y_z', true], [long, true],
    [long + 'c', false], ['com', false], ['1com.x', false], ['_com.x', false], ['com..x', false], ['com.x.', false],
    ['.com.x', false], ['com.ex-ample', false], [' com.x', false], ['com.x\n', false], ['com.x y', false],
    ['', false], [null, false],
  ];
  for (const [name, want] of cases) assert.equal(validPackage(name), want, JSON.stringify(name));
  assert.equal(uninstallCommand('  com.example.app ', true), '/uninstall com.example.app -k');
  assert.equal(uninstallCommand('com.example.app', false), '/uninstall com.example.app');
});

test('APK selections: 1 to 64 files named .apk, 512 MiB together', () => {
  const apk = (name, size = 1000) => ({ name, size });
  const many = (n) => Array.from({ length: n }, (_, i) => apk(`split${i}.apk`));
  const cases = [
    ['nothing', [], false],
    ['one', [apk('base.apk')], true],
    ['upper-case suffix', [apk('BASE.APK')], true],
    ['mixed case', [apk('base.Apk')], true],
    ['64 files', many(64), true],
    ['65 files', many(65), false],
    ['a bundle file', [apk('app.apks')], false],
    ['an archive named after an apk', [apk('base.apk.zip')], false],
    ['one good, one not', [apk('base.apk'), apk('notes.txt')], false],
    ['exactly 512 MiB', [apk('a.apk', 536870912 - 10), apk('b.apk', 10)], true],
    ['one byte more', [apk('a.apk', 536870912 - 10), apk('b.apk', 11)], false],
  ];
  for (const [name, files, want] of cases) assert.equal(apkSelectionAllowed(files), want, name);
});

test('texts follow the page language; the uninstall question names the package and the data', () => {
  assert.equal(terminalText('banner', 'id'), 'Terminal ADB Calvorinth');
  assert.equal(terminalText('banner', 'en'), 'Calvorinth ADB terminal');
  assert.equal(terminalText('phoneGone', 'fr'), 'Phone is disconnected.');
  assert.equal(uninstallQuestion('com.example.app', true, 'en'), 'Uninstall com.example.app (keep data)?');
  assert.equal(uninstallQuestion('com.example.app', false, 'id'), 'Hapus aplikasi com.example.app (including app data)?');
});

// -- help --

const HELP_EN_40 = `Calvorinth terminal help

Type Android commands directly in the
shell.

  /help
    Show this guide
  /install-desktop
    Install Calvorinth.apk for phone
  /install
    Select APKs or split APKs
  /uninstall com.example.app [-k]
    Remove app; -k keeps data
  /packages
    List installed packages
  /clear
    Clear display
  /reconnect
    Start a fresh shell
  /disconnect
    Close terminal

Shell examples

  ls -la /sdcard
    List files
  getprop ro.product.model
    Device model
  pm list packages
    List packages
  dumpsys battery
    Battery information
  logcat -v time
    Live logs; Ctrl+C to stop
  am start -a android.settings.SETTINGS
    Open Android settings
  input keyevent 3
    Go to phone home screen

Controls and notes

Ctrl+C: stop. Tab: complete. Up/down
arrows: history.
Use the Calvorinth command field while
a shell process is running.
Install: up to 64 APKs / 512 MiB. Base
and splits must share the same app and
version.
Commands follow Android ADB
permissions. Uninstall can remove app
data.`;

test('help for a 40-column terminal puts every key on its own line', () => {
  assert.equal(formatTerminalHelp('en', 40), HELP_EN_40);
});

test('help in two columns: keys padded to the longest key, labels wrapped under their column', () => {
  const lines = formatTerminalHelp('en', 100).split('\n');
  const pad = (key, width) => '  ' + key.padEnd(width) + '  ';
  assert.ok(lines.includes(pad('/help', 31) + 'Show this guide'));
  assert.ok(lines.includes(pad('/uninstall com.example.app [-k]', 31) + 'Remove app; -k keeps data'));
  assert.ok(lines.includes(pad('ls -la /sdcard', 37) + 'List files'));
  assert.ok(lines.includes(pad('am start -a android.settings.SETTINGS', 37) + 'Open Android settings'));
  assert.ok(lines.includes('Use the Calvorinth command field while a shell process is running.'));

  // width 61: the command table just fits two columns (61 − 31 − 6 = 24) and its labels wrap at
  // 26; the examples (longest key 37) stay in one column
  const narrow = formatTerminalHelp('en', 63).split('\n');
  const at = narrow.indexOf(pad('/install-desktop', 31) + 'Install Calvorinth.apk for');
  assert.ok(at > 0, 'the label is wrapped beside its key');
  assert.equal(narrow[at + 1], ' '.repeat(35) + 'phone');
  assert.ok(narrow.includes('  ls -la /sdcard'));
  assert.ok(narrow.includes('    List files'));
  // one column less: the command table goes to one column as well
  assert.ok(formatTerminalHelp('en', 62).split('\n').includes('  /install-desktop'));
  // the examples table needs width 67
  assert.ok(formatTerminalHelp('en', 69).split('\n').includes(pad('ls -la /sdcard', 37) + 'List files'));
  assert.ok(formatTerminalHelp('en', 68).split('\n').includes('  ls -la /sdcard'));
});

test('help in Indonesian, and the width clamped to 24–160', () => {
  const id = formatTerminalHelp('id', 100).split('\n');
  assert.equal(id[0], 'Panduan terminal Calvorinth');
  assert.ok(id.includes('Ketik perintah Android langsung di shell.'));
  assert.ok(id.includes('  /uninstall com.example.app [-k]  Hapus aplikasi; -k menyimpan data'));
  assert.ok(id.includes('Contoh perintah shell'));
  assert.ok(id.includes('Kontrol dan catatan'));
  assert.equal(formatTerminalHelp('en', 300), formatTerminalHelp('en', 162), 'at most 160');
  assert.equal(formatTerminalHelp('en', 5), formatTerminalHelp('en', 26), 'at least 24');
  assert.notEqual(formatTerminalHelp('en', 161), formatTerminalHelp('en', 60));
  // no line passes the width unless a single word or key is longer than it
  for (const language of ['en', 'id']) {
    for (const columns of [26, 30, 40, 62, 63, 80, 120, 200]) {
      const width = Math.min(160, Math.max(24, columns - 2));
      for (const line of formatTerminalHelp(language, columns).split('\n')) {
        if (line.length <= width) continue;
        assert.ok(line.trim().split(' ').length === 1 || line.startsWith('  ') && !line.startsWith('    '),
          `${language} ${columns}: ${JSON.stringify(line)}`);
      }
    }
  }
});

test('greedy wrapping at blanks', () => {
  const cases = [
    ['one two three', 7, ['one two', 'three']],
    ['one two three', 13, ['one two three']],
    ['averyveryverylongword x', 5, ['averyveryverylongword', 'x']],
    ['a  b', 10, ['a b']],
    ['', 10, ['']],
  ];
  for (const [text, width, want] of cases) assert.deepEqual(wrapText(text, width), want, `${text}/${width}`);
});

// -- the view in the page --

const SERIAL = '192.168.1.65:45173';
const OTHER = '192.168.1.80:40111';
const PROMPT = '\x1b]777;CV_PROMPT\x07android$ ';
let served = null;

// The page's document with terminal.js loaded against stand-ins: an emulator that keeps what it
// was given and completes writes when the test says so, sockets the test opens and answers,
// a scripted bridge and upload, and a hand-driven clock.
async function terminalPage({ language = 'en', connected = true } = {}) {
  served ??= await bundle('terminal.js');
  const { w, $ } = pageDocument();

  const { clock, advance } = handClock(w, 1_000_000);

  browserDialogs(w);

  const emulators = [];
  const view = { cols: 100, rows: 30 };
  class FakeTerminal {
    constructor(options) {
      this.options = options;
      this.cols = 80;
      this.rows = 24;
      this.screen = '';
      this.events = [];
      this.pending = [];
      this.listeners = [];
      this.osc = new Map();
      this.buffer = { active: { type: 'normal' } };
      this.parser = { registerOscHandler: (code, handler) => { this.osc.set(code, handler); return { dispose() {} }; } };
      emulators.push(this);
    }
    loadAddon(addon) { addon.activate(this); }
    open(element) {
      this.textarea = w.document.createElement('textarea');
      this.textarea.className = 'xterm-helper-textarea';
      element.appendChild(this.textarea);
    }
    // Parsed at once (operating-system commands go to their handlers); the callback waits
    // until the test completes the writes, as the real emulator calls it after rendering.
    write(data, callback) {
      let text = typeof data === 'string' ? data : new TextDecoder().decode(data);
      text = text.replace(/\x1b\](\d+);([^\x07]*)\x07/g, (all, code, payload) => {
        const handler = this.osc.get(Number(code));
        return handler && handler(payload) ? '' : all;
      });
      this.screen += text;
      if (callback) this.pending.push(callback);
    }
    completeWrites() {
      const callbacks = this.pending.splice(0);
      for (const callback of callbacks) callback();
    }
    onData(listener) { this.listeners.push(listener); return { dispose() {} }; }
    type(data) { for (const listener of this.listeners) listener(data); }
    reset() { this.events.push('reset'); this.screen = ''; }
    clear() { this.events.push('clear'); this.screen = ''; }
    focus() { this.textarea.focus(); }
    dispose() { this.events.push('dispose'); }
  }
  class FakeFitAddon {
    activate(emulator) { this.emulator = emulator; }
    fit() { this.emulator.cols = view.cols; this.emulator.rows = view.rows; }
  }
  w.Terminal = FakeTerminal;
  w.FitAddon = { FitAddon: FakeFitAddon };

  const sockets = [];
  class FakeWebSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      this.handlers = { open: [], message: [], close: [], error: [] };
      this.closedByPage = false;
      sockets.push(this);
    }
    addEventListener(type, handler) { this.handlers[type].push(handler); }
    emit(type, event = {}) { for (const handler of this.handlers[type]) handler(event); }
    send(text) {
      if (this.readyState !== 1) throw new Error('send on a socket that is not open');
      this.sent.push(JSON.parse(text));
    }
    close() {
      if (this.readyState >= 2) return;
      this.closedByPage = true;
      this.readyState = 2;
      setImmediate(() => { this.readyState = 3; this.emit('close', { code: 1005 }); });
    }
    // the bridge's side
    accept() { this.readyState = 1; this.emit('open'); }
    json(value) { this.emit('message', { data: JSON.stringify(value) }); }
    text(value) { this.emit('message', { data: value }); }
    binary(text) { this.emit('message', { data: new TextEncoder().encode(text).buffer }); }
    end() { this.readyState = 3; this.emit('close', { code: 1000 }); }
    inputs() { return this.sent.filter((m) => m.type === 'input').map((m) => m.data); }
    of(type) { return this.sent.filter((m) => m.type === type); }
  }
  w.WebSocket = FakeWebSocket;

  const observers = [];
  w.ResizeObserver = class {
    constructor(callback) { this.callback = callback; this.targets = []; this.disconnected = false; observers.push(this); }
    observe(target) { this.targets.push(target); }
    disconnect() { this.disconnected = true; }
  };

  const uploads = [];
  w.fetch = (url, init) => new Promise((resolve, reject) => {
    uploads.push({ url, init, resolve, reject });
    init.signal.addEventListener('abort', () => reject(new w.DOMException('This operation was aborted', 'AbortError')));
  });
  const confirms = [];
  const behaviour = { confirm: true };
  w.confirm = (text) => { confirms.push(text); return behaviour.confirm; };
  const installed = [];
  w.addEventListener('calvorinth-apk-installed', (e) => installed.push(e.type));

  const requests = [];
  const log = [];
  const messages = [];
  const listeners = [];
  const phone = { connected, serial: connected ? SERIAL : '', apps: [], lost: false };
  const app = {
    api(path, body, timeoutMs) {
      return new Promise((resolve, reject) => {
        requests.push({ path, body: JSON.parse(JSON.stringify(body)), timeoutMs, resolve, reject, done: false });
      });
    },
    bridge: { base: 'http://127.0.0.1:8766', token: 'tok+/=', hosted: false, ready: true },
    phone,
    message: (text) => messages.push(text),
    page: {
      leaving: false,
      desktop: { toggleLauncher: (open) => log.push(['launcher', open]), closeDrawer: () => log.push(['drawer']) },
    },
    onConnectionChange: (listener) => listeners.push(listener),
  };
  const localisation = { language };
  w.Calvorinth = {
    'app.js': app,
    'desktop.js': { setIconButton: (button, icon, label) => { button.dataset.icon = icon; button.setAttribute('aria-label', label); } },
    'i18n.js': { localisation },
  };
  w.eval(served);

  const pending = (path) => requests.filter((r) => r.path === path && !r.done);
  const rig = {
    w, $, settle, advance, clock, view, emulators, sockets, observers, uploads, confirms, behaviour, installed,
    requests, log, messages, phone, localisation,
    get emulator() { return emulators[0]; },
    get socket() { return sockets.at(-1); },
    // the page is told about a connection change, as phone/connection.js does
    async connection(connectedNow, serial = '') {
      phone.connected = connectedNow;
      phone.serial = connectedNow ? serial : '';
      for (const listener of listeners) listener();
      await settle();
    },
    async click(id) { $(id).click(); await settle(); },
    // Opens the terminal and lets the bridge start the shell, which prints its first prompt.
    async open() {
      await rig.click('dockTerminal');
      rig.socket.accept();
      rig.socket.json({ type: 'ready', serial: SERIAL });
      rig.socket.binary(PROMPT);
      rig.emulator.completeWrites();
      await settle();
    },
    async type(...inputs) { for (const data of inputs) rig.emulator.type(data); await settle(); },
    async submit(id) { $(id).dispatchEvent(new w.Event('submit', { bubbles: true, cancelable: true })); await settle(); },
    async helper(text) { $('terminalHelper').value = text; await rig.submit('terminalHelperForm'); },
    async answer(path, value) {
      const request = pending(path)[0];
      assert.ok(request, 'a pending ' + path + ' request');
      request.done = true;
      request.resolve(value);
      await settle();
    },
    async choose(files) {
      const input = $('terminalApkFiles');
      Object.defineProperty(input, 'files', { value: files, configurable: true });
      input.dispatchEvent(new w.Event('change'));
      await settle();
    },
    file: (name, size = 4) => new w.File([new Uint8Array(size)], name),
    screen: () => rig.emulator.screen.replace(/\r\n/g, '\n'),
    focused: () => w.document.activeElement && (w.document.activeElement.id || w.document.activeElement.className),
    exports: w.Calvorinth['terminal.js'],
  };
  return rig;
}

test('opening: the dock button opens the dialog and connects the terminal socket', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  assert.equal($('dockTerminal').disabled, false);
  assert.equal($('dockTerminal').getAttribute('aria-label'), 'Terminal ADB');
  await rig.click('dockTerminal');
  assert.equal($('adbTerminalDialog').open, true);
  assert.deepEqual(rig.log, [['launcher', false], ['drawer']]);
  assert.equal(rig.emulators.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(rig.emulator.options)), {
    cursorBlink: true, fontSize: 13, fontFamily: 'Consolas, "Liberation Mono", monospace', scrollback: 5000,
    convertEol: false, allowProposedApi: false, theme: { background: '#10131b', foreground: '#e9edf6', cursor: '#b7a6ff' },
  });
  assert.equal(rig.emulator.textarea.parentElement, $('terminalViewport'));
  assert.deepEqual(rig.observers[0].targets, [$('terminalViewport')]);
  assert.equal(rig.sockets.length, 1);
  assert.equal(rig.socket.url, 'ws://127.0.0.1:8766/ws/terminal?token=tok%2B%2F%3D&serial=192.168.1.65%3A45173');
  assert.equal(rig.socket.binaryType, 'arraybuffer');
  assert.equal(rig.screen(), 'Calvorinth ADB terminal\nType /help for commands and examples.\n');
  assert.equal($('terminalStatus').textContent, 'Connecting…');

  rig.socket.accept();
  rig.socket.json({ type: 'ready', serial: SERIAL });
  await rig.settle();
  assert.equal($('terminalStatus').textContent, SERIAL);
  assert.deepEqual(rig.socket.of('resize'), [{ type: 'resize', cols: 100, rows: 30 }], 'fitted on ready');
  assert.equal(rig.focused(), 'xterm-helper-textarea');
});

test('opening in Indonesian; reopening keeps the one emulator and starts a new shell', async () => {
  const rig = await terminalPage({ language: 'id' });
  const { $ } = rig;
  await rig.open();
  assert.equal($('terminalStatus').textContent, SERIAL);
  await rig.click('terminalClose');
  assert.equal($('adbTerminalDialog').open, false);
  assert.equal(rig.sockets[0].closedByPage, true, 'closing ends the shell');
  assert.deepEqual(rig.emulator.events, ['reset', 'clear']);
  await rig.click('dockTerminal');
  assert.equal(rig.emulators.length, 1);
  assert.equal(rig.sockets.length, 2);
  assert.deepEqual(rig.emulator.events, ['reset', 'clear', 'reset']);
  assert.equal(rig.screen(), 'Terminal ADB Calvorinth\nKetik /help untuk panduan dan contoh perintah.\n');
  assert.equal($('terminalStatus').textContent, 'Menghubungkan…');
  // the language is read when a text is shown
  rig.localisation.language = 'en';
  rig.socket.accept();
  rig.socket.end();
  await rig.settle();
  assert.equal($('terminalStatus').textContent, 'Disconnected · reconnect');
});

test('without a phone the dock button is disabled and opens nothing', async () => {
  const rig = await terminalPage({ connected: false });
  assert.equal(rig.$('dockTerminal').disabled, true);
  rig.exports.openCalvorinthTerminal();
  await rig.settle();
  assert.equal(rig.$('adbTerminalDialog').open, false);
  assert.equal(rig.sockets.length, 0);
});

test('output: binary chunks are written and acknowledged with their size once drawn', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.socket.sent.length = 0;
  rig.socket.binary('hello ');
  rig.socket.binary('wörld\r\n');
  await rig.settle();
  assert.ok(rig.screen().endsWith('android$ hello wörld\n'));
  assert.deepEqual(rig.socket.of('ack'), [], 'nothing acknowledged before the emulator has drawn it');
  rig.emulator.completeWrites();
  assert.deepEqual(rig.socket.of('ack'), [{ type: 'ack', bytes: 6 }, { type: 'ack', bytes: 8 }]);
  // a chunk drawn after the dialog closed is not acknowledged
  rig.socket.binary('late');
  await rig.click('terminalClose');
  rig.emulator.completeWrites();
  assert.deepEqual(rig.sockets[0].of('ack').length, 2);
});

test('messages: exit, notice, close, error and text that is not JSON', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  await rig.open();
  rig.socket.text('{not json');
  rig.socket.json({ type: 'notice', text: 'Phone could not resize its PTY.' });
  rig.socket.json({ type: 'exit', code: 130 });
  await rig.settle();
  assert.ok(rig.screen().endsWith('android$ \nPhone could not resize its PTY.\n\nShell exited (130). /reconnect\n'));
  rig.socket.emit('error');
  assert.equal($('terminalStatus').textContent, 'Terminal connection failed');
  rig.socket.end();
  assert.equal($('terminalStatus').textContent, 'Disconnected · reconnect');
  assert.ok(rig.screen().endsWith('\nTerminal session ended. Use /reconnect.\n'));
  // nothing reconnects by itself
  await rig.advance(60000);
  assert.equal(rig.sockets.length, 1);
});

test('a message printed at an empty prompt asks the shell for a fresh one, once', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.socket.json({ type: 'notice', text: 'first' });
  rig.socket.json({ type: 'notice', text: 'second' });
  assert.deepEqual(rig.socket.inputs(), ['\r']);
  rig.socket.binary('\r\n' + PROMPT + 'ls');
  rig.emulator.completeWrites();
  await rig.type('l');
  rig.socket.json({ type: 'notice', text: 'third' });
  assert.deepEqual(rig.socket.inputs(), ['\r', 'l'], 'not while something is typed on the line');
});

test('reconnecting: events of the replaced socket are ignored', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  await rig.open();
  const old = rig.socket;
  old.sent.length = 0;
  old.binary('old chunk');
  await rig.click('terminalReconnect');
  assert.equal(rig.sockets.length, 2);
  assert.equal(old.closedByPage, true);
  assert.equal(rig.emulator.events.filter((e) => e === 'reset').length, 2);
  assert.equal($('terminalStatus').textContent, 'Connecting…');
  const fresh = rig.socket;
  fresh.accept();

  old.readyState = 1; // a socket still delivering what was on its way
  old.json({ type: 'ready', serial: OTHER });
  old.json({ type: 'exit', code: 1 });
  old.binary('stale output');
  old.emit('error');
  old.end();
  await rig.settle();
  rig.emulator.completeWrites();
  assert.equal($('terminalStatus').textContent, 'Connecting…');
  assert.equal(rig.screen(), 'Calvorinth ADB terminal\nType /help for commands and examples.\n');
  assert.deepEqual(old.of('ack'), [], 'the chunk written before the reconnect is not acknowledged');
  assert.deepEqual(fresh.sent, []);

  fresh.json({ type: 'ready', serial: SERIAL });
  assert.equal($('terminalStatus').textContent, SERIAL);
});

test('typing: /help at the prompt prints locally and sends only a carriage return', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.socket.sent.length = 0;
  await rig.type('/', 'h', 'e', 'l', 'p');
  assert.deepEqual(rig.socket.inputs(), []);
  await rig.type('\r');
  assert.deepEqual(rig.socket.inputs(), ['\r']);
  const screen = rig.screen();
  assert.ok(screen.includes('android$ /help\n\nCalvorinth terminal help\n'));
  // the emulator was fitted to 100 columns: the two-column layout
  assert.ok(screen.includes('  /help                            Show this guide\n'));

  rig.socket.binary(PROMPT);
  rig.emulator.completeWrites();
  rig.socket.sent.length = 0;
  await rig.type('l', 's', ' ', '/', '\r');
  assert.deepEqual(rig.socket.inputs(), ['l', 's', ' ', '/', '\r']);
});

test('typing goes nowhere before the shell is open or after the phone changed', async () => {
  const rig = await terminalPage();
  await rig.click('dockTerminal');
  await rig.type('ls');
  rig.socket.accept();
  rig.phone.serial = OTHER; // not yet announced to the view
  await rig.type('ls');
  assert.deepEqual(rig.socket.inputs(), []);
});

test('typing inside a full-screen program sends "/" to the shell', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.emulator.buffer.active.type = 'alternate';
  await rig.type('/', 'q', '\r');
  assert.deepEqual(rig.socket.inputs(), ['/', 'q', '\r']);
});

test('pasting: 5 000 characters go out as 2 000, 2 000 and 1 000; an emoji is never cut', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.socket.sent.length = 0;
  await rig.type('x'.repeat(5000));
  assert.deepEqual(rig.socket.inputs().map((d) => d.length), [2000, 2000, 1000]);

  rig.socket.sent.length = 0;
  const paste = 'a'.repeat(1999) + EMOJI + 'tail';
  await rig.type(paste);
  const pieces = rig.socket.inputs();
  assert.deepEqual(pieces, ['a'.repeat(1999), EMOJI + 'tail']);
  assert.equal(pieces.join(''), paste);
});

test('fitting: 100 ms after the last size change, with the size clamped', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.socket.sent.length = 0;
  rig.view.cols = 700;
  rig.view.rows = 3;
  rig.observers[0].callback();
  await rig.advance(60);
  rig.observers[0].callback();
  await rig.advance(99);
  assert.deepEqual(rig.socket.of('resize'), []);
  await rig.advance(1);
  assert.deepEqual(rig.socket.of('resize'), [{ type: 'resize', cols: 500, rows: 5 }]);
  // a fit due after the dialog closed does nothing
  rig.observers[0].callback();
  await rig.click('terminalClose');
  await rig.advance(500);
  assert.equal(rig.sockets[0].of('resize').length, 1);
});

test('helper commands from the command field: run, never sent to the shell', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  await rig.open();
  rig.socket.sent.length = 0;
  await rig.helper('ls -la');
  assert.equal($('terminalHelper').value, '');
  assert.ok(rig.screen().endsWith('\nUse /help for Calvorinth commands. Type Android commands directly in the shell.\n'));
  assert.deepEqual(rig.socket.inputs(), ['\r'], 'only the fresh prompt after the message');
  rig.socket.binary(PROMPT);
  rig.emulator.completeWrites();
  rig.socket.sent.length = 0;
  await rig.helper('/packages');
  assert.deepEqual(rig.socket.inputs(), ['pm list packages\r']);
  await rig.helper('/install-desktop now');
  assert.ok(rig.screen().endsWith('\nUse /install-desktop without arguments.\n'));
  await rig.helper('/uninstall a b');
  assert.ok(rig.screen().endsWith('\nUsage: /uninstall com.example.app [-k]\n'));
  await rig.helper('/uninstall example');
  assert.ok(rig.screen().endsWith('\nInvalid Android package name.\n'));
  assert.deepEqual(rig.confirms, []);
  await rig.helper('/clear');
  assert.equal(rig.emulator.events.at(-1), 'clear');
  await rig.helper('/disconnect');
  assert.equal($('adbTerminalDialog').open, false);
});

test('helper commands that need the phone refuse when it is gone; /reconnect too', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.phone.connected = false; // not yet announced to the view
  await rig.helper('/packages');
  assert.ok(rig.screen().endsWith('\nPhone is disconnected.\n'));
  await rig.click('terminalReconnect');
  assert.equal(rig.sockets.length, 1);
  assert.ok(rig.screen().endsWith('\nPhone is disconnected.\n\nPhone is disconnected.\n'));
  await rig.click('terminalHelp');
  assert.ok(rig.screen().includes('Calvorinth terminal help'), '/help works without a phone');
  assert.ok(!rig.socket.inputs().some((d) => d.includes('pm list')));
});

test('uninstalling: confirmation, the bridge call, and the form', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  await rig.open();
  await rig.click('terminalUninstall');
  assert.equal($('terminalUninstallForm').hidden, false);
  assert.equal(rig.focused(), 'terminalPackage');
  $('terminalPackage').value = '  com.example.app ';
  $('terminalKeepData').checked = true;

  rig.behaviour.confirm = false;
  await rig.submit('terminalUninstallForm');
  assert.deepEqual(rig.confirms, ['Uninstall com.example.app (keep data)?']);
  assert.equal(rig.requests.length, 0, 'declined: nothing happens');

  rig.behaviour.confirm = true;
  await rig.submit('terminalUninstallForm');
  assert.deepEqual(rig.requests.map((r) => [r.path, r.body, r.timeoutMs]),
    [['terminal/uninstall', { serial: SERIAL, package: 'com.example.app', keepData: true }, 100000]]);
  assert.equal($('terminalStatus').textContent, 'Processing APK…');
  assert.equal($('terminalInstall').disabled, true);
  assert.equal($('terminalUninstall').disabled, true);
  await rig.answer('terminal/uninstall', { output: 'Success\n' });
  assert.ok(rig.screen().endsWith('\nSuccess\n\n'));
  assert.equal($('terminalUninstallForm').hidden, true);
  assert.equal($('terminalStatus').textContent, SERIAL);
  assert.equal($('terminalInstall').disabled, false);

  rig.localisation.language = 'id';
  await rig.helper('/uninstall org.example.maps');
  assert.equal(rig.confirms.at(-1), 'Hapus aplikasi org.example.maps (including app data)?');
  assert.deepEqual(rig.requests.at(-1).body, { serial: SERIAL, package: 'org.example.maps', keepData: false });
  rig.requests.at(-1).reject(new Error('Failure [DELETE_FAILED_INTERNAL_ERROR]'));
  await rig.settle();
  assert.ok(rig.screen().endsWith('\nFailure [DELETE_FAILED_INTERNAL_ERROR]\n'));
  assert.equal($('terminalStatus').textContent, SERIAL);

  await rig.click('terminalUninstall');
  await rig.click('terminalCancelUninstall');
  assert.equal($('terminalUninstallForm').hidden, true);
  assert.equal(rig.focused(), 'xterm-helper-textarea');
});

test('installing the companion app: output, notice and the event for the mirror dialog', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.exports.openCalvorinthTerminal('/install-desktop');
  await rig.settle();
  rig.socket.accept();
  assert.equal(rig.$('terminalHelper').value, '/install-desktop');
  assert.equal(rig.focused(), 'terminalHelper');
  await rig.submit('terminalHelperForm');
  assert.deepEqual(rig.requests.map((r) => [r.path, r.body, r.timeoutMs]),
    [['desktop-mirror/install', { serial: SERIAL }, 190000]]);
  // one APK operation at a time
  await rig.helper('/uninstall com.example.app');
  assert.ok(rig.screen().endsWith('\nAnother APK operation is running.\n'));
  assert.deepEqual(rig.confirms, []);
  assert.deepEqual(rig.installed, []);
  await rig.answer('desktop-mirror/install', { output: 'Success' });
  assert.ok(rig.screen().endsWith('\nSuccess\n\nCalvorinth.apk installed. Click Mirror Desktop Screen, then Open on phone.\n'));
  assert.deepEqual(rig.installed, ['calvorinth-apk-installed']);
  assert.equal(rig.w.openCalvorinthTerminal, rig.exports.openCalvorinthTerminal, 'offered as a global');
  assert.equal(rig.w.updateTerminalConnection, rig.exports.updateTerminalConnection);
  assert.equal(rig.exports.terminal.emulator, rig.emulator, 'the inspection handle');
  assert.equal(rig.exports.terminal.serial, SERIAL);
});

test('installing APKs: the selection is checked before anything is uploaded', async () => {
  const rig = await terminalPage();
  await rig.open();
  const many = Array.from({ length: 65 }, (_, i) => rig.file(`split${i}.apk`));
  const cases = [
    ['65 files', many],
    ['a file that is no .apk', [rig.file('base.apk'), rig.file('notes.txt')]],
  ];
  for (const [name, files] of cases) {
    await rig.choose(files);
    assert.ok(rig.screen().endsWith('\nSelect 1–64 APK files, at most 512 MiB total.\n'), name);
    assert.equal(rig.uploads.length, 0, name);
  }
  await rig.choose([]);
  assert.equal(rig.uploads.length, 0);
  rig.phone.connected = false;
  await rig.choose([rig.file('base.apk')]);
  assert.ok(rig.screen().endsWith('\nPhone is disconnected.\n'));
  assert.equal(rig.uploads.length, 0);
});

test('installing APKs: a multipart upload for the selected phone', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  await rig.open();
  let chooserOpened = 0;
  $('terminalApkFiles').addEventListener('click', () => { chooserOpened += 1; });
  await rig.click('terminalInstall');
  assert.equal(chooserOpened, 1);
  await rig.choose([rig.file('base.apk', 10), rig.file('split_config.arm64_v8a.APK', 20)]);
  assert.equal(rig.uploads.length, 1);
  const { url, init } = rig.uploads[0];
  assert.equal(url, 'http://127.0.0.1:8766/api/terminal/install');
  assert.equal(init.method, 'POST');
  const { 'X-Upload-Id': id, ...headers } = init.headers;
  assert.deepEqual(headers, { 'X-Session': 'tok+/=', 'X-Phone-Serial': SERIAL });
  assert.match(id, /^[0-9a-f]{16}$/);
  assert.equal(init.mode, 'cors');
  assert.equal(init.targetAddressSpace, 'loopback');
  assert.deepEqual([...init.body.keys()], ['apk', 'apk']);
  assert.deepEqual(init.body.getAll('apk').map((f) => [f.name, f.size]), [['base.apk', 10], ['split_config.arm64_v8a.APK', 20]]);
  assert.equal($('terminalStatus').textContent, 'Processing APK…');
  assert.equal($('terminalInstall').disabled, true);

  // The upload row follows the bridge's figures by the upload's id.
  assert.equal($('terminalUpload').hidden, false);
  const progress = async (answer) => {
    await rig.advance(500);
    const asked = rig.requests.filter((r) => r.path === 'terminal/upload-progress' && !r.done).at(-1);
    assert.deepEqual(asked.body, { id });
    asked.done = true;
    asked.resolve(answer);
    await rig.settle();
  };
  await progress({ phase: 'receiving', received: 15, total: 30 });
  assert.equal($('terminalUploadBar').value, 50);
  assert.match($('terminalUploadText').textContent, /^Uploading 50% · [\d.]+ kB\/s$/);
  await progress({ phase: 'installing', received: 30, total: 30 });
  assert.equal($('terminalUploadText').textContent, 'Installing on the phone…');

  rig.uploads[0].resolve(new Response(JSON.stringify({ output: 'Performing Streamed Install\nSuccess' }), { status: 200 }));
  await rig.settle();
  assert.equal($('terminalUpload').hidden, true);
  assert.ok(rig.screen().endsWith('\nPerforming Streamed Install\nSuccess\n'));
  assert.equal($('terminalStatus').textContent, SERIAL);
  assert.equal($('terminalInstall').disabled, false);
});

test('installing APKs: the upload row\'s cancel gives the upload up', async () => {
  const rig = await terminalPage();
  const { $ } = rig;
  await rig.open();
  await rig.choose([rig.file('base.apk', 10)]);
  await rig.click('terminalUploadCancel');
  await rig.settle();
  assert.equal(rig.uploads[0].init.signal.aborted, true);
  assert.ok(rig.screen().endsWith('\nUpload cancelled.\n'), rig.screen().slice(-80));
  assert.equal($('terminalUpload').hidden, true);
  assert.equal($('terminalInstall').disabled, false);
});

test('installing APKs: refusals, unreadable answers and the time limit are printed', async () => {
  const cases = [
    ['the bridge refuses', (rig) => rig.uploads[0].resolve(new Response('{"error":"APK has no AndroidManifest.xml."}', { status: 400 })),
      'APK has no AndroidManifest.xml.'],
    ['a failure without a reason', (rig) => rig.uploads[0].resolve(new Response('{}', { status: 500 })), 'Install failed.'],
    ['an answer that is not JSON', (rig) => rig.uploads[0].resolve(new Response('<html>', { status: 502 })), null],
    ['240 s pass', (rig) => rig.advance(240000), 'This operation was aborted'],
  ];
  for (const [name, end, text] of cases) {
    const rig = await terminalPage();
    await rig.open();
    await rig.choose([rig.file('base.apk')]);
    await rig.advance(239999);
    assert.equal(rig.uploads[0].init.signal.aborted, false, name);
    await end(rig);
    await rig.settle();
    const last = rig.screen().split('\n').at(-2);
    if (text) assert.equal(last, text, name);
    else assert.match(last, /JSON/, name + ': the parse error');
    assert.equal(rig.$('terminalStatus').textContent, SERIAL, name);
    assert.equal(rig.$('terminalInstall').disabled, false, name);
  }
});

test('reconnecting aborts a running upload', async () => {
  const rig = await terminalPage();
  await rig.open();
  await rig.choose([rig.file('base.apk')]);
  await rig.click('terminalReconnect');
  assert.equal(rig.uploads[0].init.signal.aborted, true);
});

test('connection changes: another phone or none closes the terminal', async () => {
  const cases = [
    ['another phone', true, OTHER, false],
    ['no phone', false, '', false],
    ['the same phone', true, SERIAL, true],
  ];
  for (const [name, connected, serial, stays] of cases) {
    const rig = await terminalPage();
    await rig.open();
    await rig.connection(connected, serial);
    assert.equal(rig.$('adbTerminalDialog').open, stays, name);
    assert.equal(rig.sockets[0].closedByPage, !stays, name);
    assert.equal(rig.$('dockTerminal').disabled, !connected, name);
  }
});

test('leaving the page ends the shell, stops the size observer and destroys the emulator', async () => {
  const rig = await terminalPage();
  await rig.open();
  rig.w.dispatchEvent(new rig.w.Event('pagehide'));
  assert.equal(rig.socket.closedByPage, true);
  assert.equal(rig.observers[0].disconnected, true);
  assert.equal(rig.emulator.events.at(-1), 'dispose');
});

test('the dialog in English: labels translated, the status and the screen left alone', async () => {
  const { w, $ } = pageDocument();
  w.eval(await bundle('i18n.js'));
  if (w.document.readyState === 'loading') await new Promise((r) => w.addEventListener('DOMContentLoaded', r));
  const label = (id) => w.document.querySelector(`label[for="${id}"]`).textContent;
  assert.equal(label('terminalHelper'), 'Calvorinth Command');
  assert.equal(label('terminalPackage'), 'Package Name');
  assert.equal($('terminalReconnect').textContent, 'Reconnect');
  assert.equal($('terminalHelp').textContent, '/help');
  assert.equal(w.document.querySelector('.terminal-hint').textContent,
    'Interactive Android shell · Ctrl+C to stop · Tab to complete · /help for the guide');
  assert.equal($('terminalHelper').getAttribute('placeholder'), '/uninstall com.example.app');
  $('terminalStatus').textContent = 'Sambungkan ulang';
  $('terminalViewport').innerHTML = '<div class="xterm-rows"><div>Sambungkan ulang</div></div>';
  await new Promise((r) => setTimeout(r, 0));
  assert.equal($('terminalStatus').textContent, 'Sambungkan ulang');
  assert.equal($('terminalViewport').textContent, 'Sambungkan ulang');
  assert.equal(w.document.getElementById('terminalTitle').textContent, 'ADB Terminal');
});

test('an upload\'s figures: percent of the announced length, mean speed, then the install', () => {
  const cases = [
    [{ phase: 'receiving', received: 25e6, total: 100e6 }, 0, 2000, { installing: false, percent: 25, speed: 12.5e6 }],
    [{ phase: 'receiving', received: 0, total: 100e6 }, 0, 0, { installing: false, percent: 0, speed: null }],
    [{ phase: 'receiving', received: 10, total: 0 }, 0, 1000, { installing: false, percent: null, speed: 10 }],
    [{ phase: 'receiving', received: 200, total: 100 }, 0, 1000, { installing: false, percent: 100, speed: 200 }],
    [{ phase: 'installing', received: 100, total: 100 }, 0, 1000, { installing: true, percent: 100 }],
    [{ phase: 'unknown' }, 0, 1000, null],
    [{ phase: 'receiving', received: 'x', total: 100 }, 0, 1000, null],
    [null, 0, 1000, null],
  ];
  for (const [answer, start, now, want] of cases) assert.deepEqual(uploadFigures(answer, start, now), want, JSON.stringify(answer));
});

test('upload speeds and ids', () => {
  assert.equal(speedText(12.34e6, 'en'), '12 MB/s');
  assert.equal(speedText(1.25e6, 'en'), '1.3 MB/s');
  assert.equal(speedText(1.25e6, 'id'), '1,3 MB/s');
  assert.equal(speedText(512e3, 'en'), '512 kB/s');
  assert.equal(speedText(0, 'en'), '0.0 kB/s');
  assert.equal(uploadId((bytes) => bytes.fill(0xab)), 'abababababababab');
  assert.match(uploadId(), /^[0-9a-f]{16}$/);
});
