'use strict';
// Reopening a session that fails: the window stays offline with its message, and the socket the
// page closed on purpose never reconnects, however late its close event comes.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Rig, testCleanStop, until, bridgeOrigin } = require('./helpers/rig.js');
const { useIndonesian, windowInfo, inWindow, openFromLauncher } = require('./helpers/workspace.js');

const MAPS = { label: 'Maps', package: 'org.example.maps' };

describe('a failed reopen', () => {
  let rig, page;

  before(async () => {
    rig = await new Rig('reopen').start();
    page = rig.page;
    await useIndonesian(rig.context);
    // Sockets the page closes end a second later (a slow closing handshake), and every close
    // event is counted.
    await rig.context.addInitScript(() => {
      const Real = WebSocket;
      window.socketsOpened = 0;
      window.socketCloseEvents = 0;
      window.WebSocket = class extends Real {
        constructor(...args) {
          super(...args);
          window.socketsOpened++;
          this.addEventListener('close', () => { window.socketCloseEvents++; });
        }
        close(...args) { setTimeout(() => super.close(...args), 1000); }
      };
    });
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('leaves the closed socket closed', async () => {
    await openFromLauncher(page, MAPS.label);
    const opened = await page.evaluate(() => window.socketsOpened);
    // The bridge refuses to stop the old session: the reopen fails at once.
    await page.route('**/api/sessions/*/stop', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Penghubung sibuk.' }) }));
    await inWindow(page, MAPS.label, (w) => w.reopen());
    const info = await windowInfo(page, MAPS.label);
    assert.equal(info.link, 'offline');
    assert.match(info.notice, /^Tidak dapat membuka ulang: /);
    assert.equal(info.retryHidden, false);

    // Once the old socket's close event has come, the window is still offline with nothing
    // scheduled and no new socket.
    await until(async () => (await page.evaluate(() => window.socketCloseEvents)) >= 1, 'the old socket to close');
    const after = await inWindow(page, MAPS.label, (w) =>
      ({ link: w.link, timer: w.reconnectTimer, retries: w.retries, opened: window.socketsOpened, notice: w.frame.notice.textContent }));
    assert.deepEqual({ link: after.link, timer: after.timer, retries: after.retries, opened: after.opened },
      { link: 'offline', timer: null, retries: 0, opened });
    assert.match(after.notice, /^Tidak dapat membuka ulang: /);
    await page.unroute('**/api/sessions/*/stop');
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
