// Localisation: dictionary, pattern rules, title casing, and the document rewriting.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { JSDOM } from 'jsdom';
import { I18nText } from '../src/i18n/text.js';
import { entries } from '../src/i18n/dictionary.js';
import { bundle } from '../build.mjs';

const require = createRequire(import.meta.url);
const { stillIndonesian } = require('../../tests/e2e/helpers/indonesian.js');
const sources = new Map(entries.map(([id, en]) => [I18nText.normalise(id).toLowerCase(), en]));

test('translation: dictionary, overrides and white space', () => {
  const cases = [
    ['Ruang kendali', 'en', 'Control Center'],
    ['  Muat\n   daftar ', 'en', 'Refresh Apps'],
    ['MUAT DAFTAR', 'en', 'Refresh Apps'],
    ['Sensitivitas mouse', 'en', 'Mouse scroll sensitivity'],
    ['Hemat otomatis saat tersembunyi', 'en', 'Save Resources When Hidden'],
    ['Sebagian sesi belum dapat diperbarui. Periksa pesan pada jendela aplikasi.', 'en', 'Some sessions could not be updated. Check the messages in the app windows.'],
    ['Pulihkan susunan jendela', 'en', 'Restore window layout'],
    ['Teks tanpa entri', 'en', 'Teks tanpa entri'],
    ['Maps', 'en', 'Maps'],
    ['Back', 'en', 'Back'],
    ['Back', 'id', 'Kembali'],
    ['home', 'id', 'Beranda'],
    ['Recent Apps', 'id', 'Aplikasi Terkini'],
    ['Install Calvorinth', 'id', 'Instal Calvorinth'],
    ['Install Calvorinth', 'en', 'Install Calvorinth'],
    ['Ruang kendali', 'id', 'Ruang kendali'],
    ['  Ruang\tkendali ', 'id', 'Ruang kendali'],
  ];
  for (const [source, lang, want] of cases) assert.equal(I18nText.translate(source, lang), want, source);
});

test('pattern rules, in their order, with embedded messages translated and names kept', () => {
  const cases = [
    ['Pengaturan langsung gagal: DPI ditolak.', 'Live settings failed: DPI ditolak.'],
    ['Pengaturan langsung gagal: Sesi tidak tersedia.', 'Live settings failed: Session not available.'],
    ['Nilai tidak valid: size. Periksa batas, ukuran genap, dan total piksel.', 'Invalid value: size. Check the limits, even sizes and the total pixel count.'],
    ['Nilai tidak valid: lain', 'Invalid value: lain'],
    ['Calvorinth — Ruang kerja Android', 'Calvorinth — Android Workspace'],
    ['3 aplikasi · diproses di HP', '3 apps · running on phone'],
    ['12 aplikasi terbaca. Pilih aplikasi untuk membuka sesi.', '12 apps found. Choose an app to start.'],
    ['2 perangkat terdeteksi. HP yang sedang terhubung tetap digunakan.', '2 devices found. The current phone connection is kept.'],
    // One of a kind is singular in English.
    ['1 aplikasi · diproses di HP', '1 app · running on phone'],
    ['1 aplikasi terbaca. Pilih aplikasi untuk membuka sesi.', '1 app found. Choose an app to start.'],
    ['1 perangkat terdeteksi. HP yang sedang terhubung tetap digunakan.', '1 device found. The current phone connection is kept.'],
    ['10 aplikasi · diproses di HP', '10 apps · running on phone'],
    ['Terhubung · 192.168.1.65:45173', 'Connected · 192.168.1.65:45173'],
    ['Terhubung', 'Connected'],
    ['HP ditemukan dan terhubung: 192.168.1.65:45173', 'Phone found and connected: 192.168.1.65:45173'],
    ['Pencarian gagal: penghubung tidak merespons', 'Search failed: the bridge is not responding'],
    ['Penghubung belum siap: Failed to fetch', 'Bridge not ready: Failed to fetch'],
    ['Baterai HP 57% · Mengisi daya', 'Phone Battery 57% · Charging'],
    ['Baterai HP 57%', 'Phone Battery 57%'],
    ['Layar Notes', 'Screen Notes'],
    // An app keeps its name; the page's own mirroring label is translated.
    ['Layar Mirroring HP', 'Screen Phone mirroring'],
    ['Kontrol Mirroring HP', 'Controls Phone mirroring'],
    ['Layar penuh: Permissions check failed', 'Full screen: Permissions check failed'],
    ['Layar penuh', 'Full Screen'],
    ['Kontrol Maps', 'Controls Maps'],
    ['Tampilkan Maps', 'Show Maps'],
    ['Ubah ukuran Maps', 'Resize Maps'],
    ['Ubah ukuran Pengaturan', 'Resize Pengaturan'],
    ['Menyiapkan layar virtual di HP…', 'Preparing virtual display on phone…'],
    ['Sambungan browser terputus. Mencoba kembali ke sesi yang sama…', 'Browser connection lost. Reconnecting to the same session…'],
    ['Menyambung ulang Maps', 'Reconnecting Maps'],
    ['Pixel 8 · 192.168.1.66:45173 · belum tersambung', 'Pixel 8 · 192.168.1.66:45173 · not connected yet'],
    ['HP Android · 192.168.1.66:45173 · belum tersambung', 'Android phone · 192.168.1.66:45173 · not connected yet'],
    ['Terhubung ke Pixel 8. Menunggu video Android…', 'Connected to Pixel 8. Waiting for Android video…'],
    ['Tidak dapat membuka ulang: Sesi tidak tersedia.\nJika IP/port berubah, tutup sesi lama dan hubungkan ke alamat baru. Jika server dimulai ulang, Ctrl+F5.',
      'Cannot reopen: Session not available. If the IP or port changed, close the old session and connect to the new address. If the server was restarted, press Ctrl+F5.'],
    ['Decoder video: EncodingError. Tutup dan buka ulang sesi.', 'Video decoder: EncodingError. Close and reopen the session.'],
    ['Jendela ditutup. Jika sesi di HP belum berakhir, periksa bridge.log. Sesi sudah ditutup.', 'Window closed. If the session on the phone has not ended, check bridge.log. The session is already closed.'],
    ['Maps ditutup.', 'Maps closed.'],
    ['Sesi ditutup.', 'Session closed.'],
    ['Saluran HP terputus. Gunakan Buka ulang sesi. Aliran HP berakhir.', 'The phone channel was cut. Use Reopen session. The phone stream ended.'],
    ['HP belum siap. unauthorized', 'The phone is not ready yet. unauthorized'],
    ['Tidak dapat terhubung ke 192.168.1.99:5555. Periksa IP:Port di menu Wireless debugging HP dan pastikan HP dan PC memakai Wi-Fi yang sama.',
      'Could not connect to 192.168.1.99:5555. Check the IP:Port in the phone\'s Wireless debugging menu and make sure the phone and the PC use the same Wi-Fi.'],
    ['Minimalkan Notes', 'Minimise Notes'],
    ['Minimalkan Mirroring HP', 'Minimise Phone mirroring'],
    ['Notes tidak ada lagi di HP.', 'Notes is no longer on the phone.'],
    ['Komponen vendor/scrcpy-server-v4.1 tidak ditemukan. Ekstrak seluruh paket ZIP.',
      'The component vendor/scrcpy-server-v4.1 was not found. Extract the whole ZIP package.'],
    ['Versi server scrcpy di HP (4.1) tidak cocok dengan penghubung (5.0.1). Pasang ulang paket Calvorinth.',
      'The scrcpy server on the phone is version 4.1, the bridge speaks version 5.0.1. Reinstall the Calvorinth package.'],
    ['Sesi Android gagal. Periksa logs. Layar HP mungkin masih mati. Tekan tombol daya HP.',
      'The Android session failed. Check the logs. The phone\'s screen may still be off. Press the phone\'s power button.'],
    ['Layar HP mungkin masih mati. Tekan tombol daya HP.', 'The phone\'s screen may still be off. Press the phone\'s power button.'],
  ];
  for (const [source, want] of cases) assert.equal(I18nText.translate(source, 'en'), want, source);
});

test('title casing keeps minor words and special texts', () => {
  const cases = [
    ['Pair with QR', 'en', 'Pair with QR'],
    ['Sandingkan lewat QR', 'id', 'Sandingkan lewat QR'],
    ['with the phone', 'en', 'With the Phone'],
    ['devices and connection →', 'en', 'Devices and Connection →'],
    ['engine on the phone · control here', 'en', 'Engine on the Phone · Control Here'],
    ['(beta) mode', 'en', '(Beta) Mode'],
    ['muat daftar dari HP', 'id', 'Muat Daftar dari HP'],
    ['cari aplikasi di HP', 'id', 'Cari Aplikasi di HP'],
    ['the app and the phone', 'id', 'The App And The Phone'],
    ['PCM', 'en', 'PCM'],
    ['Opus', 'id', 'Opus'],
    ['IP:Port', 'en', 'IP:Port'],
    ['DPI', 'en', 'DPI'],
    ['5 apps', 'en', '5 apps'],
    ['wi-fi lokal', 'id', 'Wi-fi Lokal'],
    ['ok ×2 ëxtra', 'en', 'Ok ×2 ëxtra'],
  ];
  for (const [source, lang, want] of cases) assert.equal(I18nText.titleWords(source, lang), want, source);
});

test('the markup has English for every Indonesian text and attribute', () => {
  const html = fs.readFileSync(new URL('../index.html', import.meta.url), 'utf8');
  const document = new JSDOM(html).window.document;
  const left = [];
  const check = (text, where) => {
    const english = I18nText.translate(text, 'en');
    const why = stillIndonesian(english, sources);
    if (why) left.push(`${where}: "${I18nText.normalise(text)}" (${why})`);
  };
  const walker = document.createTreeWalker(document.documentElement, 4);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = n.parentElement;
    if (!n.nodeValue.trim() || parent.closest('script, style, svg, [data-no-i18n]')) continue;
    check(n.nodeValue, parent.tagName.toLowerCase() + (parent.id ? '#' + parent.id : ''));
  }
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
    for (const attr of ['title', 'aria-label', 'placeholder']) if (el.hasAttribute(attr)) check(el.getAttribute(attr), attr);
  }
  assert.deepEqual(left, []);
});

// The page with only the localisation layer, as the bridge serves it.
async function layerPage(body, stored) {
  const html = `<!doctype html><html><head><title>Calvorinth — Ruang kerja Android</title></head><body>${body}</body></html>`;
  const dom = new JSDOM(html, { runScripts: 'outside-only', url: 'http://127.0.0.1:8766/' });
  if (stored) dom.window.localStorage.setItem('calvorinthLanguage', stored);
  dom.window.eval(await bundle('i18n.js'));
  if (dom.window.document.readyState === 'loading') await new Promise((r) => dom.window.addEventListener('DOMContentLoaded', r));
  return dom.window;
}
const tick = () => new Promise((r) => setTimeout(r, 0));

test('the document is rewritten and restored, app names never', async () => {
  const w = await layerPage(`
    <button id="b">Muat daftar</button><p id="p">Belum terhubung</p>
    <span class="window-title" id="t">Muat daftar</span><span id="c" data-no-i18n>Tutup</span>
    <button class="launcher-app" id="a" title="org.example.maps"><span class="launcher-label">Maps</span></button>
    <input id="s" placeholder="Cari aplikasi di HP…" aria-label="Cari di peluncur">
    <span class="notice-code" id="code">Tutup</span><time id="clock">Tutup</time>
    <section id="installGuide"><h2 id="g">Mulai menggunakan Calvorinth</h2></section>
    <h2 id="h">Mulai menggunakan Calvorinth</h2>
    <select id="language"><option value="id">Indonesia</option><option value="en">Inggris</option></select>`);
  const layer = w.CalvorinthI18n;
  const $ = (id) => w.document.getElementById(id);
  assert.equal(layer, w.Calvorinth['i18n.js'].localisation, 'the global is the layer');
  assert.equal(w.document.documentElement.lang, 'en');
  assert.equal(layer.language, 'en');
  assert.equal($('b').textContent, 'Refresh Apps');
  assert.equal($('p').textContent, 'Not connected');
  assert.equal($('t').textContent, 'Muat daftar');
  assert.equal($('c').textContent, 'Tutup');
  assert.equal($('code').textContent, 'Tutup');
  assert.equal($('clock').textContent, 'Tutup');
  assert.equal($('a').getAttribute('title'), 'org.example.maps', 'a package tooltip keeps its spelling');
  assert.equal($('a').textContent, 'Maps');
  assert.equal($('s').getAttribute('placeholder'), 'Search apps on the phone…', 'a placeholder is not title-cased');
  assert.equal($('s').getAttribute('aria-label'), 'Search in Launcher', 'an accessible label is');
  assert.equal($('g').textContent, 'Getting started with Calvorinth', 'the installation guide keeps sentence case');
  assert.equal($('h').textContent, 'Getting Started with Calvorinth');
  assert.equal($('language').value, 'en');
  assert.equal(w.document.title, 'Calvorinth — Android Workspace');

  // a script writes Indonesian again (twice the same text): translated both times
  $('p').textContent = 'Terhubung · 192.168.1.65:45173';
  await tick();
  assert.equal($('p').textContent, 'Connected · 192.168.1.65:45173');
  $('p').textContent = 'Belum terhubung';
  await tick();
  $('p').textContent = 'Belum terhubung';
  await tick();
  assert.equal($('p').textContent, 'Not connected');
  // an attribute written later, and a node added later
  $('b').setAttribute('title', 'Tutup panel');
  const added = w.document.createElement('button');
  added.textContent = 'Sandingkan lewat QR';
  w.document.body.append(added);
  await tick();
  assert.equal($('b').getAttribute('title'), 'Close Panel');
  assert.equal(added.textContent, 'Pair with QR');

  layer.setLanguage('id');
  assert.equal(w.document.documentElement.lang, 'id');
  assert.equal($('b').textContent, 'Muat Daftar');
  assert.equal($('p').textContent, 'Belum terhubung');
  assert.equal(added.textContent, 'Sandingkan lewat QR');
  assert.equal($('s').getAttribute('placeholder'), 'Cari aplikasi di HP…');
  assert.equal(w.document.title, 'Calvorinth — Ruang kerja Android');
  assert.equal($('language').value, 'id');
  assert.equal(w.localStorage.getItem('calvorinthLanguage'), 'id');
  for (const refused of ['fr', 'EN', '', null]) {
    layer.setLanguage(refused);
    assert.equal(layer.language, 'id', String(refused));
  }
  assert.equal(w.localStorage.getItem('calvorinthLanguage'), 'id');

  // the selection drives the language
  $('language').value = 'en';
  $('language').dispatchEvent(new w.Event('change'));
  assert.equal(layer.language, 'en');
  assert.equal($('p').textContent, 'Not connected');
});

// The page's markup without its scripts.
function markupBody() {
  const html = fs.readFileSync(new URL('../index.html', import.meta.url), 'utf8');
  return html.slice(html.indexOf('<body'), html.lastIndexOf('</body>')).replace(/^<body[^>]*>/, '').replace(/<script[\s\S]*?<\/script>/g, '');
}

test('every text of the page is formatted as its place asks', async () => {
  // The rules, asked of each text node's ancestors, against what the layer wrote.
  const skipped = 'script, style, svg, time, [data-no-i18n], .launcher-app, .window-title, .notice-code';
  const titled = 'button, label, summary, h1, h2, h3, .launcher-heading, .status-label, .eyebrow, #audioMuteLabel, .audio-heading';
  const untitled = '#installGuide, .window-title, .launcher-app, .app-icon';
  const texts = (document) => {
    const out = [];
    const walker = document.createTreeWalker(document.body, 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n);
    return out;
  };
  const body = markupBody() + '<div class="app-icon"><button>Buka di HP</button></div><button><span class="launcher-app">Tutup</span></button>';
  const sources = texts(new JSDOM(`<!doctype html><body>${body}</body>`).window.document);
  for (const language of ['en', 'id']) {
    const w = await layerPage(body, language);
    const shown = texts(w.document);
    assert.equal(shown.length, sources.length);
    let formatted = 0;
    shown.forEach((node, i) => {
      const source = sources[i].nodeValue;
      const el = node.parentElement;
      let want = source;
      if (source.trim() && !el.closest(skipped)) {
        want = I18nText.translate(source, language);
        if (el.closest(titled) && !el.closest(untitled)) want = I18nText.titleWords(want, language);
        want = source.match(/^\s*/)[0] + want + source.match(/\s*$/)[0];
        formatted++;
      }
      assert.equal(node.nodeValue, want, `${language}: ${el.tagName} "${source.trim()}"`);
    });
    assert.ok(formatted > 150, `${formatted} texts formatted`);
  }
});

test('switching back and forth twice changes nothing further', async () => {
  const w = await layerPage(markupBody());
  const snapshot = () => {
    const texts = [];
    const walker = w.document.createTreeWalker(w.document.body, 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n.nodeValue);
    for (const el of w.document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      texts.push(['title', 'aria-label', 'placeholder'].map((a) => el.getAttribute(a)).join('|'));
    }
    return texts;
  };
  const english = snapshot();
  w.CalvorinthI18n.setLanguage('id');
  const indonesian = snapshot();
  assert.notDeepEqual(indonesian, english);
  for (let round = 0; round < 2; round++) {
    w.CalvorinthI18n.setLanguage('en');
    await tick();
    assert.deepEqual(snapshot(), english, 'English, round ' + round);
    w.CalvorinthI18n.setLanguage('id');
    await tick();
    assert.deepEqual(snapshot(), indonesian, 'Indonesian, round ' + round);
  }
});

test('the change observer does not feed on its own writes', async () => {
  const w = await layerPage('<p class="status-label" id="status">Belum terhubung</p><button id="b" title="Tutup">Tutup</button>');
  // Each apply looks up the elements with attributes once.
  let applies = 0;
  const find = w.document.querySelectorAll.bind(w.document);
  w.document.querySelectorAll = (selector) => {
    if (selector === '[title], [aria-label], [placeholder]') applies++;
    return find(selector);
  };
  const settle = async () => { for (let i = 0; i < 5; i++) await tick(); };

  w.document.getElementById('status').textContent = 'Terhubung · 192.168.1.65:45173';
  await settle();
  assert.equal(applies, 1, 'one status change, one apply');
  assert.equal(w.document.getElementById('status').textContent, 'Connected · 192.168.1.65:45173');

  // several changes in one task: still one apply
  w.document.getElementById('status').textContent = 'Belum terhubung';
  w.document.getElementById('b').setAttribute('title', 'Tutup panel');
  w.document.getElementById('b').textContent = 'Tutup panel';
  await settle();
  assert.equal(applies, 2);
  assert.equal(w.document.getElementById('b').getAttribute('title'), 'Close Panel');

  // a text the layer rewrites once more (title case) costs one apply, not a loop
  w.document.getElementById('status').textContent = 'Not connected';
  await settle();
  assert.equal(applies, 3);
  assert.equal(w.document.getElementById('status').textContent, 'Not Connected');
});
