'use strict';
// The website page: the same client served from a second origin over HTTPS, authorised by the
// desktop hand-over. The test plays the launcher: it writes the ticket for the page's state into
// the bridge's state directory, as the launcher does after the user approved the website.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Rig, testCleanStop, until, phoneSerial } = require('./helpers/rig.js');
const { start: startPageServer } = require('./helpers/page-server.js');

function selfSignedCertificate(folder) {
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

describe('website page hand-over from an HTTPS origin', () => {
  let rig, page, website, origin;
  const linkRequests = [];
  const loads = [];

  before(async () => {
    rig = await new Rig('handover', { launcherMode: true, ignoreHTTPSErrors: true, chromiumArgs: ['--ignore-certificate-errors'] }).start();
    website = await startPageServer({ token: null, tls: selfSignedCertificate(rig.work) });
    origin = 'https://127.0.0.1:' + website.port;
    page = rig.page;
    await rig.context.addInitScript(() => {
      try { localStorage.setItem('calvorinthLanguage', 'id'); } catch (_) { /* storage refused */ }
    });
    page.on('request', (r) => {
      if (r.url() === 'http://127.0.0.1:8766/api/desktop-link' && r.method() === 'POST') linkRequests.push(JSON.parse(r.postData()));
    });
    page.on('load', () => loads.push(Date.now()));
  });

  after(async () => {
    website.server.close();
    if (rig) await rig.stop();
  });

  test('the page without a token waits for the hand-over and calls nothing else', async () => {
    await page.goto(origin + '/');
    assert.equal(await page.evaluate(() => [Calvorinth['app.js'].bridge.hosted, Calvorinth['app.js'].bridge.ready, Calvorinth['app.js'].bridge.token]).then(JSON.stringify), JSON.stringify([true, false, '']));
    assert.equal(await page.evaluate(() => document.getElementById('connectorSetup').hidden), false, 'the connector card is offered');
    const failed = await page.evaluate(() => Calvorinth['app.js'].api('devices').then(() => 'answered', (e) => e.message));
    assert.equal(failed, 'Sambungkan penghubung lokal terlebih dahulu.');
  });

  test('Buka Calvorinth polls, survives a reload, and the ticket completes it with exactly one reload', async () => {
    await page.click('#openCalvorinth');
    const pending = await until(async () => {
      const text = await page.evaluate(() => sessionStorage.getItem('kovanePendingLink'));
      return text ? JSON.parse(text) : null;
    }, 'the pending link');
    assert.match(pending.state, /^[0-9a-f]{64}$/);
    await until(() => linkRequests.length >= 2, 'two polls');
    assert.ok(linkRequests.every((r) => r.state === pending.state));

    // A reload while waiting resumes the same hand-over without a new link.
    await page.reload();
    const pollsBefore = linkRequests.length;
    await until(() => linkRequests.length > pollsBefore, 'the poll to resume');
    const resumed = JSON.parse(await page.evaluate(() => sessionStorage.getItem('kovanePendingLink')));
    assert.equal(resumed.state, pending.state);
    assert.equal(await page.evaluate(() => Calvorinth['app.js'].bridge.ready), false);

    const loadsBefore = loads.length;
    const tickets = path.join(rig.stateDir, 'tickets');
    fs.mkdirSync(tickets, { recursive: true });
    fs.writeFileSync(path.join(tickets, pending.state + '.json'), JSON.stringify({ origin, created: Math.floor(Date.now() / 1000) }));

    await until(async () => page.evaluate(() => Calvorinth['app.js'].bridge.ready && Calvorinth['app.js'].bridge.token.length === 43).catch(() => false), 'the page to hold the token');
    await until(async () => (await page.textContent('#status').catch(() => '')) === 'Terhubung · ' + phoneSerial, 'the phone to connect', 20000);
    await until(async () => (await page.locator('#launcherApps .launcher-app').count()) === 7, 'the app list');
    // The reloaded page has cleared the reload flag and the pending link: from this quiet state
    // no path of the page reloads again, so the count is final.
    await until(async () => page.evaluate(() => sessionStorage.getItem('lumbrookLaunchReload') === null &&
      sessionStorage.getItem('kovanePendingLink') === null && Calvorinth['app.js'].bridge.ready).catch(() => false), 'the page to settle after the hand-over');
    assert.equal(loads.length - loadsBefore, 1, 'exactly one reload after the hand-over');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('phoneBridgeToken')), rig.token);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('kovanePendingLink')), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('lumbrookLaunchReload')), null);
    assert.equal(await page.evaluate(() => document.getElementById('connectorSetup').hidden), true);
    assert.equal(fs.existsSync(path.join(tickets, pending.state + '.json')), false, 'the ticket was consumed');
    assert.deepEqual(rig.pageErrors, []);
  });

  test('the authorised website reaches the bridge across origins', async () => {
    const answer = await page.evaluate(() => Calvorinth['app.js'].api('state'));
    assert.equal(answer.serial, phoneSerial);
    assert.equal(await page.evaluate(() => location.origin), origin);
  });

  testCleanStop(() => rig);
});
