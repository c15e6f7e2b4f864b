// Localisation: dictionary, pattern rules, title casing, and the document rewriting.
import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { I18nText } from '../src/i18n/text.js';
import { bundle } from '../build.mjs';

test('translation: dictionary, overrides and pattern rules', () => {
  const cases = [
    ['Ruang kendali', 'en', 'Control Center'],
    ['  Muat\n   daftar ', 'en', 'Refresh Apps'],
    ['MUAT DAFTAR', 'en', 'Refresh Apps'],
    ['Terhubung · 192.168.1.65:45173', 'en', 'Connected · 192.168.1.65:45173'],
    ['Baterai HP 57% · Mengisi daya', 'en', 'Phone Battery 57% · Charging'],
    ['Baterai HP 57%', 'en', 'Phone Battery 57%'],
    ['12 aplikasi terbaca. Pilih aplikasi untuk membuka sesi.', 'en', '12 apps found. Choose an app to start.'],
    ['3 aplikasi · diproses di HP', 'en', '3 apps · running on phone'],
    ['Penghubung belum siap: Failed to fetch', 'en', 'Bridge not ready: Failed to fetch'],
    ['Sambungan browser terputus. Mencoba kembali ke sesi yang sama…', 'en', 'Browser connection lost. Reconnecting to the same session…'],
    ['Calvorinth — Ruang kerja Android', 'en', 'Calvorinth — Android Workspace'],
    ['Pulihkan susunan jendela', 'en', 'Pulihkan susunan jendela'],
    ['Teks tanpa entri', 'en', 'Teks tanpa entri'],
    ['Nilai tidak valid: size. Periksa batas, ukuran genap, dan total piksel.', 'en', 'Invalid value: size. Check the limits, even sizes and the total pixel count.'],
    ['Nilai tidak valid: lain', 'en', 'Invalid value: lain'],
    ['Pengaturan langsung gagal: DPI ditolak.', 'en', 'Live settings failed: DPI ditolak.'],
    ['Sensitivitas mouse', 'en', 'Mouse scroll sensitivity'],
    ['Sebagian sesi belum dapat diperbarui. Periksa pesan pada jendela aplikasi.', 'en', 'Some sessions could not be updated. Check the messages in the app windows.'],
    ['Back', 'id', 'Kembali'],
    ['Recent Apps', 'id', 'Aplikasi Terkini'],
    ['Ruang kendali', 'id', 'Ruang kendali'],
  ];
  for (const [source, lang, want] of cases) assert.equal(I18nText.translate(source, lang), want, source);
});

test('title casing keeps minor words and special texts', () => {
  const cases = [
    ['Pair with QR', 'en', 'Pair with QR'],
    ['Sandingkan lewat QR', 'id', 'Sandingkan lewat QR'],
    ['with the phone', 'en', 'With the Phone'],
    ['devices and connection →', 'en', 'Devices and Connection →'],
    ['engine on the phone · control here', 'en', 'Engine on the Phone · Control Here'],
    ['(beta) mode', 'en', '(Beta) Mode'],
    ['PCM', 'en', 'PCM'],
    ['IP:Port', 'en', 'IP:Port'],
    ['5 apps', 'en', '5 apps'],
    ['wi-fi lokal', 'id', 'Wi-fi Lokal'],
  ];
  for (const [source, lang, want] of cases) assert.equal(I18nText.titleWords(source, lang), want, source);
});

test('the document is rewritten and restored, app names never', async () => {
  const html = `<!doctype html><html><head><title>Calvorinth — Ruang kerja Android</title></head><body>
    <button id="b">Muat daftar</button><p id="p">Belum terhubung</p>
    <span class="window-title" id="t">Muat daftar</span><span id="c" data-no-i18n>Tutup</span>
    <button class="launcher-app" id="a" title="org.example.maps"><span class="launcher-label">Maps</span></button>
    <input id="s" placeholder="Cari aplikasi di HP…" aria-label="Cari di peluncur">
    <select id="language"><option value="id">Indonesia</option><option value="en">Inggris</option></select></body></html>`;
  const dom = new JSDOM(html, { runScripts: 'outside-only', url: 'http://127.0.0.1:8766/' });
  // The served script, as the page loads it.
  dom.window.eval(await bundle('i18n.js'));
  const layer = dom.window.Calvorinth['i18n.js'].localisation;
  const $ = (id) => dom.window.document.getElementById(id);
  const tick = () => new Promise((r) => setTimeout(r, 0));
  if (dom.window.document.readyState === 'loading') await new Promise((r) => dom.window.addEventListener('DOMContentLoaded', r));
  assert.equal(dom.window.document.documentElement.lang, 'en');
  assert.equal($('b').textContent, 'Refresh Apps');
  assert.equal($('p').textContent, 'Not connected');
  assert.equal($('t').textContent, 'Muat daftar');
  assert.equal($('c').textContent, 'Tutup');
  assert.equal($('a').getAttribute('title'), 'org.example.maps', 'a package tooltip keeps its spelling');
  assert.equal($('s').getAttribute('placeholder'), 'Search apps on the phone…');
  assert.equal($('s').getAttribute('aria-label'), 'Search in Launcher');
  assert.equal(dom.window.document.title, 'Calvorinth — Android Workspace');

  // a script writes Indonesian again (twice the same text): translated both times
  $('p').textContent = 'Terhubung · 192.168.1.65:45173';
  await tick();
  assert.equal($('p').textContent, 'Connected · 192.168.1.65:45173');
  $('p').textContent = 'Belum terhubung';
  await tick();
  $('p').textContent = 'Belum terhubung';
  await tick();
  assert.equal($('p').textContent, 'Not connected');

  layer.setLanguage('id');
  assert.equal($('b').textContent, 'Muat Daftar');
  assert.equal($('p').textContent, 'Belum terhubung');
  assert.equal($('language').value, 'id');
  assert.equal(dom.window.localStorage.getItem('calvorinthLanguage'), 'id');
  layer.setLanguage('fr');
  assert.equal(layer.language, 'id');
});
