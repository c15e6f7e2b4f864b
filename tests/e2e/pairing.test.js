'use strict';
// Pairing a new phone in Chromium: by the QR code the simulated phone really scans from the
// page's picture, and by the six-digit code; an expired code and a closed dialog end the
// pairing on the bridge too.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Rig, testCleanStop, until, bridgeOrigin, phoneAt } = require('./helpers/rig.js');
const { useIndonesian, openFromLauncher, waitForColour } = require('./helpers/workspace.js');

const BY_QR = { serial: phoneAt(66, 45173), pairing: phoneAt(66, 37101) };
const BY_CODE = { serial: phoneAt(67, 45173), pairing: phoneAt(67, 37102), code: '975310' };

function unpairedPhone(address, pairing, code, n) {
  return {
    address, manufacturer: 'Calvorinth', brand: 'phonesim', model: 'New Phone ' + n, device: 'phonesim' + n,
    product: 'phonesim_new', android: '13', sdk: 33, screen: { width: 1080, height: 2340, density: 420 },
    battery: { level: 40, scale: 100, status: 3, usb: false }, guid: 'adb-NEWPHONE000' + n + '-Xy1Zw2',
    advertise: true, connected: false, paired: false, audio: 'ok',
    pairing: { address: pairing, code, advertise: true },
  };
}

describe('pairing a new phone', () => {
  let rig, page;
  const requests = [];

  before(async () => {
    rig = await new Rig('pairing', {
      scenario: {
        connect_timeout_ms: 500,
        morePhones: [unpairedPhone(BY_QR.serial, BY_QR.pairing, '135790', 2),
          unpairedPhone(BY_CODE.serial, BY_CODE.pairing, BY_CODE.code, 3)],
      },
    }).start();
    page = rig.page;
    await useIndonesian(rig.context);
    page.on('request', (r) => {
      if (r.url().includes('/api/pair')) requests.push({ url: new URL(r.url()).pathname, body: r.postData() });
    });
    await page.clock.install();
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#pairWithQR', { state: 'attached' });
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  // Connecting a phone opens the launcher in place of the drawer (which fades out): ask the
  // workspace, not the picture, whether the drawer is open.
  async function deviceTab() {
    if (await page.evaluate(() => Calvorinth['app.js'].page.desktop.drawerOpen)) return;
    await page.click('#dockSettings');
    await page.click('#tabDevice');
    await page.locator('#pairWithQR').waitFor();
  }

  // Opens the QR dialog (or makes a new code) and returns the id of the code shown.
  async function showQr(button) {
    const started = page.waitForResponse((r) => r.url().endsWith('/api/pairing/start'));
    await page.click(button);
    const answer = await (await started).json();
    await page.locator('#pairQrImage').waitFor();
    assert.equal(await page.getAttribute('#pairQrImage', 'src'), answer.qr);
    assert.equal(await page.textContent('#pairQrStatus'), 'Pindai QR dari menu Wireless debugging di HP. Menunggu penyandingan…');
    return answer.id;
  }

  async function bridgeState(id) {
    return (await rig.api('POST', 'pairing/status', { id })).json.state;
  }

  test('closing the QR dialog cancels the code on the bridge', async () => {
    await deviceTab();
    const id = await showQr('#pairWithQR');
    assert.equal(await bridgeState(id), 'waiting');
    const cancelled = page.waitForRequest((r) => r.url().endsWith('/api/pairing/cancel'));
    await page.keyboard.press('Escape');
    assert.deepEqual(JSON.parse((await cancelled).postData()), { id });
    await until(async () => await bridgeState(id) === 'expired', 'the bridge to forget the code');
    assert.equal(await page.locator('#pairQrDialog').evaluate((d) => d.open), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pairWithQR');
  });

  test('an expired QR code offers a new one', async () => {
    await deviceTab();
    const first = await showQr('#pairWithQR');
    // Two minutes pass on the page's wall clock only: its timers stay where they were, so a
    // status request on its way keeps its own time limit and only the code runs out.
    await page.clock.setSystemTime(await page.evaluate(() => Date.now()) + 120_000);
    await until(async () => await page.textContent('#pairQrStatus') === 'QR kedaluwarsa. Buat QR baru untuk mencoba lagi.',
      'the code to run out');
    assert.equal(await page.locator('#pairQrImage').isHidden(), true);
    assert.equal(await page.locator('#qrNew').isVisible(), true);
    await until(async () => await bridgeState(first) === 'expired', 'the bridge to drop the old code');

    const second = await showQr('#qrNew');
    assert.notEqual(second, first);
    assert.equal(await bridgeState(second), 'waiting');
    await page.click('#qrClose');
    await until(async () => await bridgeState(second) === 'expired', 'the new code to be cancelled');
  });

  test('pairing by code, then connecting by the connection address', async () => {
    await deviceTab();
    await page.click('#openIP');
    assert.equal(await page.textContent('#ipStepLabel'), '1. Sandingkan → 2. Hubungkan');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pairCode');

    // A five-digit code is refused on the page; nothing reaches the bridge.
    const before = requests.length;
    await page.fill('#pairCode', '97531');
    await page.fill('#pairEndpoint', BY_CODE.pairing);
    await page.press('#pairEndpoint', 'Enter');
    assert.equal(await page.textContent('#ipStatus'), 'Kode penyandingan harus 6 digit.');
    assert.equal(requests.length, before);

    // A wrong code: the bridge's one text, and the field is empty again.
    await page.fill('#pairCode', '111111');
    await page.click('#pairIP');
    await until(async () => await page.textContent('#ipStatus') === 'Penyandingan gagal. Periksa kode dan IP:Port penyandingan.',
      'the wrong code to be refused');
    assert.equal(await page.inputValue('#pairCode'), '');

    await page.fill('#pairCode', BY_CODE.code);
    await page.click('#pairIP');
    await until(async () => await page.textContent('#ipStatus') === 'Tersanding.', 'the phone to be paired');
    assert.equal(await page.locator('#ipConnectStep').isVisible(), true);
    assert.equal(await page.locator('#ipPairedNotice').isVisible(), true);
    assert.equal(await page.inputValue('#pairCode'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'endpoint');

    await page.fill('#endpoint', BY_CODE.serial);
    await page.press('#endpoint', 'Enter');
    await until(async () => await page.textContent('#status') === 'Terhubung · ' + BY_CODE.serial, 'the paired phone to connect');
    await until(async () => !await page.locator('#ipDialog').evaluate((d) => d.open), 'the dialog to close');
    // Codes reach only the pairing request and are kept nowhere on the page.
    const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.equal(kept.includes(BY_CODE.code), false);
    assert.equal(rig.bridgeLog.includes(BY_CODE.code), false);
  });

  test('QR pairing of a new phone through to an app window', async () => {
    await deviceTab();
    const id = await showQr('#pairWithQR');
    // The user saves the picture; the phone scans it.
    const picture = path.join(rig.work, 'pairing-qr.txt');
    fs.writeFileSync(picture, await page.getAttribute('#pairQrImage', 'src'));
    assert.equal((await rig.ctl('scan-qr', picture, BY_QR.serial)).trim(), BY_QR.pairing);

    await until(async () => await page.textContent('#status') === 'Terhubung · ' + BY_QR.serial, 'the new phone to connect', 20000);
    assert.equal(await page.locator('#pairQrDialog').evaluate((d) => d.open), false);
    assert.equal(await bridgeState(id), 'expired');
    const phone = (await rig.dump()).phones.find((p) => p.serial === BY_QR.serial);
    assert.equal(phone.config.paired, true);

    const info = await openFromLauncher(page, 'Maps');
    assert.equal(info.link, 'online');
    await waitForColour(page, 'Maps', '#34a853');
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
