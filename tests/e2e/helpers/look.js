'use strict';
// Screenshots of the page against the fake API, for checking the look by eye.
// Usage: node tests/e2e/helpers/look.js OUTDIR
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { chromium } = require('playwright-core');
const { start } = require('./page-server.js');

(async () => {
  const out = process.argv[2] || path.join(os.tmpdir(), 'calvorinth-look');
  fs.mkdirSync(out, { recursive: true });
  const { server, port } = await start({ fake: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1440, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForTimeout(1500);
  await page.screenshot({ path: path.join(out, '1-start.png') });
  await page.click('#refresh').catch(() => {});
  await page.waitForTimeout(600);
  await page.screenshot({ path: path.join(out, '2-launcher.png') });
  await page.click('.launcher-app >> nth=3');
  await page.waitForTimeout(800);
  await page.click('#dockStart');
  await page.waitForTimeout(400);
  await page.click('.launcher-app >> nth=8');
  await page.waitForTimeout(800);
  await page.screenshot({ path: path.join(out, '3-two-windows.png') });
  await page.click('#dockSettings');
  await page.waitForTimeout(500);
  await page.screenshot({ path: path.join(out, '4-settings.png') });
  await page.click('#drawerClose');
  await page.click('#audioToggle');
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(out, '5-audio.png') });
  console.log(JSON.stringify({ out, errors }, null, 1));
  await context.close();
  server.close();
})();
