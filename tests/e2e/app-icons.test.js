'use strict';
// App icons end to end: the page asks the bridge in chunks of 24, the bridge runs the phone's icon
// program, and the launcher shows each app's own picture; an app without an icon keeps the
// fallback glyph.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Rig, testCleanStop, until, bridgeOrigin, phoneSerial, buildDir, demoApps } = require('./helpers/rig.js');

// The build's scrcpy server version, from the server file it packaged.
const SERVER_VERSION = fs.readdirSync(path.join(buildDir, 'app', 'vendor'))
  .map((name) => /^scrcpy-server-v([0-9.]+)$/.exec(name)).find(Boolean)[1];
const ICON_COMMAND = `CLASSPATH=/data/local/tmp/phone-icons-v3.jar:/data/local/tmp/lumbrook-${SERVER_VERSION}.jar app_process / PhoneIcons`;
// A point inside the rounded square, left of the app's initial: the app's colour.
const PROBE = { x: 12, y: 48 };

// 7 demo apps, 20 more and one without an icon: 28 packages, two requests.
function apps() {
  const list = demoApps();
  for (let i = 0; i < 20; i++) {
    const n = String(i + 1).padStart(2, '0');
    const color = '#' + [40 + i * 9, 200 - i * 7, 90 + i * 5].map((v) => v.toString(16).padStart(2, '0')).join('');
    list.push({ label: 'Extra ' + n, package: 'org.example.extra' + n, color });
  }
  list.push({ label: 'Blank', package: 'org.example.blank', color: '#000000', icon: false });
  return list;
}

function rgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

// What the phone's icon program prints for one package, run through the phone's own adb.
function phoneIcon(rig, pkg) {
  return new Promise((resolve, reject) => {
    execFile(path.join(buildDir, 'phone-sim', 'adb'), ['-s', phoneSerial, 'shell', ICON_COMMAND, pkg],
      { env: rig.env, timeout: 20000, maxBuffer: 1 << 20 }, (error, stdout) => {
        if (error) { reject(error); return; }
        const fields = stdout.trim().split('\t');
        resolve(fields[0] === 'PHONE_ICON' && fields[1] === pkg ? 'data:image/png;base64,' + fields[2] : stdout);
      });
  });
}

describe('app icons in the launcher', () => {
  let rig, page;
  const requested = [];
  const list = apps();

  before(async () => {
    rig = await new Rig('app-icons', { scenario: { apps: list } }).start();
    page = rig.page;
    page.on('request', (r) => {
      if (r.url().endsWith('/api/icons')) requested.push(JSON.parse(r.postData()).packages);
    });
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
  });

  after(async () => {
    if (rig) await rig.stop();
  });

  test('shows every app\'s own icon and the glyph for the app without one', async () => {
    const withIcons = list.filter((a) => a.icon !== false);
    await until(async () => (await page.locator('#launcherApps .launcher-icon img').count()) === withIcons.length,
      'every icon in the launcher', 30000);

    // Chunks of 24 packages, together the whole list once.
    assert.deepEqual(requested.map((chunk) => chunk.length), [24, list.length - 24]);
    assert.deepEqual([...requested.flat()].sort(), list.map((a) => a.package).sort());

    const shown = await page.$$eval('#launcherApps .launcher-icon', (spans, probe) => spans.map((span) => {
      const img = span.querySelector('img');
      if (!img) return { pkg: span.dataset.appIcon, text: span.textContent };
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      return {
        pkg: span.dataset.appIcon, src: img.src, width: img.naturalWidth, height: img.naturalHeight,
        pixel: [...context.getImageData(probe.x, probe.y, 1, 1).data],
        corner: [...context.getImageData(0, 0, 1, 1).data],
      };
    }), PROBE);
    assert.equal(shown.length, list.length);

    for (const app of list) {
      const icon = shown.find((s) => s.pkg === app.package);
      assert.ok(icon, 'a launcher entry for ' + app.package);
      if (app.icon === false) {
        assert.equal(icon.text, '▦', app.package);
        continue;
      }
      assert.equal(icon.src, await phoneIcon(rig, app.package), 'the phone\'s own picture for ' + app.package);
      assert.deepEqual([icon.width, icon.height], [96, 96], app.package);
      assert.deepEqual(icon.pixel, [...rgb(app.color), 255], 'the colour of ' + app.package);
      assert.equal(icon.corner[3], 0, 'a transparent corner for ' + app.package);
    }

    const diagnostics = (await rig.api('GET', 'diagnostics')).json;
    assert.equal(diagnostics.icons.cached, withIcons.length);
    assert.equal(diagnostics.icons.errors['org.example.blank'], 'IllegalStateException: No application icon');
    assert.deepEqual(rig.pageErrors, []);
  });

  testCleanStop(() => rig);
});
