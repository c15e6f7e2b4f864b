'use strict';
// The page in English, as every user who does not choose Indonesian reads it: a walk through
// the panels, dialogs and states a user reaches against the simulated phone, where no text or
// tooltip may still be Indonesian; then the same page in Indonesian, and switching back and
// forth.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, until, bridgeOrigin, phoneAt, phoneSerial } = require('./helpers/rig.js');
const { openFromLauncher, windowInfo } = require('./helpers/workspace.js');
const { stillIndonesian } = require('./helpers/indonesian.js');

const NEW_PHONE = phoneAt(66, 45173);

// Every text node of the page and its title, and the three attributes of every element, with
// where each was found. App names (launcher entries, window titles) are the phone's own.
function pageTexts() {
  const exempt = '.launcher-app, .window-title';
  const where = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
  const out = [{ where: 'title', text: document.title, managed: true }];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.nodeValue.trim() || el.closest('script, style, ' + exempt)) continue;
    out.push({ where: where(el), text: n.nodeValue.trim(), managed: !el.closest('[data-no-i18n], .notice-code, time, svg'), visible: el.checkVisibility() });
  }
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
    if (el.closest(exempt)) continue;
    for (const attr of ['title', 'aria-label', 'placeholder']) {
      const value = el.getAttribute(attr);
      if (value && value.trim()) out.push({ where: where(el) + '@' + attr, text: value.trim(), managed: !el.closest('[data-no-i18n]'), visible: el.checkVisibility() });
    }
  }
  return out;
}

describe('the page in English and in Indonesian', () => {
  let rig, page, sources, english;
  const seen = new Map(); // text -> the state where it was first seen
  const states = [];

  before(async () => {
    ({ entries: english } = await import('../../client/src/i18n/dictionary.js'));
    sources = new Map(english.map(([id, en]) => [id.replace(/\s+/g, ' ').trim().toLowerCase(), en]));
    rig = await new Rig('localisation', {
      viewerApk: true,
      scenario: {
        // The paired phone is on adb already, so the page connects to it though two are nearby.
        phone: { connected: true },
        morePhones: [{
          address: NEW_PHONE, manufacturer: 'Calvorinth', brand: 'phonesim', model: 'New Phone', device: 'phonesim2',
          product: 'phonesim_new', android: '13', sdk: 33, screen: { width: 1080, height: 2340, density: 420 },
          battery: { level: 40, scale: 100, status: 3, usb: false }, guid: 'adb-NEWPHONE0002-Xy1Zw2',
          advertise: true, connected: false, paired: false, audio: 'ok',
          pairing: { address: phoneAt(66, 37101), code: '135790', advertise: true },
        }],
      },
    }).start();
    page = rig.page;
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  // Reads the page in one state and keeps every text not seen before.
  async function look(state) {
    states.push(state);
    for (const item of await page.evaluate(pageTexts)) {
      if (!seen.has(item.text)) seen.set(item.text, { ...item, state });
    }
  }

  // The terminal's lines, as the user reads them.
  function terminalLines() {
    return page.evaluate(() => {
      const buffer = Calvorinth['terminal.js'].terminal.emulator.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines.filter((l) => l.trim());
    });
  }

  async function openDrawer(tab) {
    if (!await page.evaluate(() => Calvorinth['app.js'].page.desktop.drawerOpen)) await page.click('#dockSettings');
    await page.click(tab);
  }

  test('walks every panel, dialog and state in English', async () => {
    assert.equal(await page.evaluate(() => window.CalvorinthI18n.language), 'en', 'English without a stored choice');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await until(async () => (await page.textContent('#status')) === 'Connected · ' + phoneSerial, 'the connected status');
    await look('connected, launcher open');
    await page.fill('#launcherSearch', 'notes');
    await until(async () => (await page.textContent('#launcherHint')) === '1 app · running on phone', 'the filtered count');
    await look('launcher search');
    await page.fill('#launcherSearch', '');

    await openDrawer('#tabDevice');
    await page.click('#discoverDevices');
    await until(async () => (await page.$$eval('#detectedDevices option', (o) => o.map((x) => x.textContent))).some((t) => t.includes(NEW_PHONE)), 'the advertised phone');
    await until(async () => !(await page.textContent('#discoveryStatus')).startsWith('Searching'), 'the search to end');
    await look('device panel after a search');

    await page.click('#pairWithQR');
    await until(async () => (await page.getAttribute('#pairQrImage', 'src') || '').startsWith('data:image/svg+xml'), 'the QR picture');
    await look('QR pairing dialog');
    await page.click('#qrClose');

    await openDrawer('#tabDevice');
    await page.click('#openIP');
    await look('IP pairing dialog');
    await page.fill('#pairCode', '12');
    await page.fill('#pairEndpoint', '192.168.1.66:37101');
    await page.click('#pairIP');
    await until(async () => (await page.textContent('#ipStatus')).trim() !== '', 'the code check');
    await look('IP pairing dialog, bad code');
    await page.click('#skipIPPair');
    await look('IP pairing dialog, connect step');
    await page.click('#closeIP');

    await openDrawer('#tabSettings');
    await look('settings panel');
    await page.selectOption('#resolution', 'custom');
    await page.fill('#sourceWidth', '7');
    await page.dispatchEvent('#sourceWidth', 'change');
    await until(async () => (await page.textContent('#message')).startsWith('Invalid value'), 'the invalid value message');
    await look('settings, invalid value');
    await page.selectOption('#resolution', { index: 0 });
    await page.click('#panelSettings [data-open-guide]');
    await look('installation guide');
    await page.click('#closeInstallGuide');
    await openDrawer('#tabSettings');
    await page.click('#panelSettings [data-open-privacy]');
    await look('privacy dialog');
    await page.click('#closePrivacy');

    await openFromLauncher(page, 'Maps');
    await look('a session window');
    // The start notice goes once the picture is there, in English as in Indonesian, and no
    // notice takes a touch meant for the phone.
    await until(async () => (await windowInfo(page, 'Maps')).notice === '', 'the start notice to clear', 15000);
    assert.equal(await page.$eval('.window .notice', (n) => getComputedStyle(n).pointerEvents), 'none');
    await page.click('#audioToggle');
    await look('audio panel');
    await page.click('#audioToggle');
    await rig.ctl('fault', 'stream-break', 30);
    await openFromLauncher(page, 'Notes');
    await until(async () => (await windowInfo(page, 'Notes')).link === 'offline', 'the window to go offline', 30000);
    await rig.ctl('fault', 'clear');
    await look('a session window cut off');
    await page.click('#arrangeWindows');
    await until(async () => (await page.getAttribute('#arrangeWindows', 'title')) === 'Restore Window Layout', 'the arranged windows');
    await look('windows arranged');
    await page.click('#arrangeWindows');
    // The phone mirroring window carries the page's own label, which English translates.
    await page.click('#dockMirror');
    const mirrorTitle = page.locator('.window .window-title.own-title');
    await until(async () => (await mirrorTitle.count()) === 1, 'the mirroring window');
    await until(async () => (await mirrorTitle.textContent()) === 'Phone mirroring', 'its English title', 5000);

    await page.click('#dockTerminal');
    await until(async () => await page.textContent('#terminalStatus') === phoneSerial, 'the shell to be ready');
    await until(async () => (await terminalLines()).some((l) => l.startsWith('android$')), 'the prompt');
    await page.keyboard.type('/help');
    await page.keyboard.press('Enter');
    await until(async () => (await terminalLines()).length > 8, 'the guide');
    await look('terminal');
    await page.click('#terminalUninstall');
    await look('terminal, uninstall form');
    await page.click('#terminalCancelUninstall');
    await page.click('#terminalClose');

    await page.click('#dockDesktopMirror');
    await until(async () => !(await page.textContent('#desktopMirrorMessage')).startsWith('Checking'), 'the viewer check');
    await look('desktop mirror dialog');
    await page.click('#desktopMirrorClose');

    const left = [];
    for (const [text, item] of seen) {
      const why = stillIndonesian(text, sources);
      if (why) left.push(`${item.state} · ${item.where}: "${text}" (${why})`);
    }
    for (const line of await terminalLines()) {
      const why = stillIndonesian(line, sources);
      if (why) left.push(`terminal screen: "${line}" (${why})`);
    }
    assert.deepEqual(left, [], 'Indonesian left in English');
    // The walk did reach what it claims: a sample of each state's texts.
    for (const text of ['Pair with QR', 'Connection IP:Port', 'Source Resolution', 'Getting started with Calvorinth', 'Privacy Policy',
      'Desktop Sound', 'The phone channel was cut. Use Reopen session. The phone stream ended.',
      'Recent Apps', 'Share Desktop to Phone', NEW_PHONE + ' · not connected yet']) {
      const near = [...seen.keys()].filter((t) => t.includes(text.split(' ')[0]) || t.includes(NEW_PHONE)).slice(0, 5);
      assert.ok(seen.has(text), `"${text}" seen (similar: ${near.join(' | ')}); states: ${states.join(', ')}`);
    }
  });

  // The page's own texts (not the phone's, the clock's or the terminal's), as a user sees them.
  async function managedTexts() {
    return (await page.evaluate(pageTexts)).filter((t) => t.managed).map((t) => t.where + ': ' + t.text);
  }

  test('in Indonesian the page shows its own texts, title-cased the Indonesian way', async () => {
    const inEnglish = await managedTexts();
    await openDrawer('#tabSettings');
    await page.selectOption('#language', 'id');
    assert.equal(await page.evaluate(() => localStorage.getItem('calvorinthLanguage')), 'id');
    assert.equal(await page.getAttribute('html', 'lang'), 'id');
    const inIndonesian = await managedTexts();
    assert.notDeepEqual(inIndonesian, inEnglish);

    // No English translation is left, apart from texts English and Indonesian share.
    const shared = new Set(english.map(([id]) => id.toLowerCase()));
    const englishOnly = new Set(english.map(([, en]) => en.toLowerCase()).filter((en) => !shared.has(en)));
    const left = inIndonesian.filter((line) => englishOnly.has(line.slice(line.indexOf(': ') + 2).toLowerCase()));
    assert.deepEqual(left, [], 'English left in Indonesian');

    const titles = await page.$$eval('#dockSessionControls [title]', (els) => els.map((e) => e.getAttribute('title')));
    for (const override of ['Kembali', 'Beranda', 'Aplikasi Terkini']) assert.ok(titles.includes(override), override + ' among ' + titles.join(', '));
    assert.equal((await page.textContent('#refresh')).trim(), 'Muat Daftar');
    assert.equal((await page.textContent('#pairWithQR')).trim(), 'Sandingkan lewat QR');
    assert.equal((await page.textContent('#status')).trim(), 'Terhubung · ' + phoneSerial);
    assert.equal(await page.title(), 'Calvorinth — Ruang kerja Android');

    // Back and forth twice: each language looks the same every time.
    for (let round = 0; round < 2; round++) {
      await page.selectOption('#language', 'en');
      assert.deepEqual(await managedTexts(), inEnglish, 'English, round ' + round);
      await page.selectOption('#language', 'id');
      assert.deepEqual(await managedTexts(), inIndonesian, 'Indonesian, round ' + round);
    }
    await page.selectOption('#language', 'en');
  });

  test('the connection-lost dialog is English too', async () => {
    await page.evaluate(() => window.CalvorinthI18n.setLanguage('en'));
    await rig.stopBridge();
    await page.locator('#connectionLostDialog').waitFor({ state: 'visible', timeout: 30000 });
    const dialog = await page.evaluate(pageTexts);
    const shown = dialog.filter((t) => t.visible && t.managed);
    const left = shown.map((t) => [t, stillIndonesian(t.text, sources)]).filter(([, why]) => why).map(([t, why]) => `${t.where}: "${t.text}" (${why})`);
    assert.deepEqual(left, []);
    assert.equal((await page.textContent('#connectionLostTitle')).trim(), 'Connection Lost');
  });
});
