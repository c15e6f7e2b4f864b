'use strict';
// Test APKs: a ZIP whose manifest names the package (and the app's label), with a dex entry or
// other entries of the test's own, stored uncompressed when asked.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function testApk(work, name, { pkg, label, entries = { 'classes.dex': 'dex\n035' }, stored = false }) {
  const dir = fs.mkdtempSync(path.join(work, 'apk-'));
  const application = label ? `<application android:label="${label}"/>` : '';
  fs.writeFileSync(path.join(dir, 'AndroidManifest.xml'), `<manifest package="${pkg}">${application}</manifest>`);
  for (const [entry, content] of Object.entries(entries)) fs.writeFileSync(path.join(dir, entry), content);
  const apk = path.join(work, name);
  execFileSync('zip', ['-q', ...(stored ? ['-0'] : []), '-j', apk, ...['AndroidManifest.xml', ...Object.keys(entries)].map((e) => path.join(dir, e))]);
  return apk;
}

module.exports = { testApk };
