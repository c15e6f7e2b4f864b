'use strict';
// The app list belongs to the phone that is chosen when it arrives: a list read for a phone
// the user has since left is dropped, and the new phone's own list is shown.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, bridgeOrigin, phoneAt } = require('./helpers/rig.js');
const { useIndonesian } = require('./helpers/workspace.js');

const SECOND = phoneAt(66, 40123);
const SECOND_APPS = [
  { label: 'Camera', package: 'org.example.camera', color: '#8e24aa' },
  { label: 'Wallet', package: 'org.example.wallet', color: '#00897b' },
];

async function launcherLabels(page) {
  return page.locator('#launcherApps .launcher-label').allTextContents();
}

describe('switching phones while the app list loads', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('app-list', {
      scenario: {
        morePhones: [{
          address: SECOND, manufacturer: 'Calvorinth', brand: 'phonesim', model: 'Second Phone',
          device: 'phonesim2', product: 'phonesim_second', android: '13', sdk: 33,
          screen: { width: 1080, height: 2340, density: 420 },
          battery: { level: 40, scale: 100, status: 3, usb: false },
          guid: 'adb-SIMPHONE0002-Ef3Gh4', advertise: false, connected: false, paired: true, audio: 'ok',
          apps: SECOND_APPS,
        }],
      },
    }).start();
    page = rig.page;
    await useIndonesian(rig.context);
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('drops the first phone\'s late list and shows the second phone\'s', async () => {
    assert.ok((await launcherLabels(page)).includes('Maps'), 'the first phone\'s list is shown at start');
    // The first phone's list reaches the page only after the second phone has been chosen.
    let release;
    const chosen = new Promise((resolve) => { release = resolve; });
    let held = 0;
    await page.route('**/api/apps', async (route) => {
      if (held++ > 0) { await route.continue(); return; }
      const answer = await route.fetch();
      await chosen;
      await route.fulfill({ response: answer });
    });
    await page.click('#refresh');
    await until(() => held === 1, 'the first phone\'s list to be asked for');

    // Meanwhile the user connects the second phone by its address.
    await page.click('#dockSettings');
    await page.click('#tabDevice');
    await page.click('#openIP');
    await page.click('#skipIPPair');
    await page.fill('#endpoint', SECOND);
    await page.click('#connect');
    await until(async () => (await page.textContent('#status')) === 'Terhubung · ' + SECOND, 'the second phone to be chosen');
    const late = page.waitForResponse('**/api/apps');
    release();
    await late;

    // The second phone's list is shown, and stays after the late answer has been read.
    await until(async () => (await launcherLabels(page)).includes('Camera'), 'the second phone\'s list');
    await page.waitForTimeout(500);
    const labels = await launcherLabels(page);
    assert.deepEqual([...labels].sort(), ['Camera', 'Wallet']);
    assert.equal(held, 2, 'the second phone\'s list was asked for once');
    await page.unroute('**/api/apps');
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
