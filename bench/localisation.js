'use strict';
// The localisation layer's full pass (every text node and the three attributes) on the busiest
// page a user makes: five app windows, the launcher and the control panel's settings open. The
// pass runs after every change of the page (a status line, a notice, typing in a field), so it
// has to stay within a few milliseconds. Printed for English (dictionary and pattern lookups)
// and Indonesian, with the cost of one status-line change through the observer.
const { Rig, until, bridgeOrigin } = require('../tests/e2e/helpers/rig.js');
const { openFromLauncher } = require('../tests/e2e/helpers/workspace.js');

const runs = Number(process.env.CALVORINTH_BENCH_APPLIES || 300);

// In the page: `runs` full passes, and `runs` status changes each followed by the observer's
// pass; the times in ms, and the size of the page.
const measure = (count) => new Promise((resolve) => {
  const layer = window.CalvorinthI18n;
  const full = [];
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    layer.apply();
    full.push(performance.now() - t);
  }
  const status = document.getElementById('message');
  const changed = [];
  let i = 0;
  const next = () => {
    if (i === count) {
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      let nodes = 0;
      while (walker.nextNode()) nodes++;
      resolve({ full, changed, nodes, attributes: document.querySelectorAll('[title], [aria-label], [placeholder]').length });
      return;
    }
    const t = performance.now();
    status.textContent = i++ % 2 ? 'Hubungkan HP dahulu.' : 'Membaca aplikasi yang terpasang di HP…';
    // The observer's pass runs in the next microtask; this one is queued after it.
    queueMicrotask(() => queueMicrotask(() => { changed.push(performance.now() - t); setTimeout(next, 0); }));
  };
  next();
});

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p / 100))];
}

const figures = (values) => `median ${percentile(values, 50).toFixed(2)} ms, p95 ${percentile(values, 95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms`;

async function main() {
  const rig = await new Rig('bench-localisation').start();
  const { page } = rig;
  try {
    await page.goto(bridgeOrigin + '/');
    await page.waitForSelector('#launcherApps .launcher-app');
    for (const label of ['Calendar', 'Maps', 'Notes', 'Weather', 'Chat']) await openFromLauncher(page, label);
    if (!await page.evaluate(() => Calvorinth['app.js'].page.desktop.launcherOpen)) await page.click('#dockStart');
    await page.click('#dockSettings');
    await page.click('#tabSettings');
    await until(() => page.isVisible('#panelSettings'), 'the settings panel');
    for (const language of ['en', 'id']) {
      await page.evaluate((l) => window.CalvorinthI18n.setLanguage(l), language);
      const m = await page.evaluate(measure, runs);
      console.log(`localisation, full pass in ${language === 'en' ? 'English' : 'Indonesian'} over 5 windows, launcher and settings `
        + `(${m.nodes} text nodes, ${m.attributes} elements with attributes), ${runs} passes: ${figures(m.full)}; `
        + `one status-line change through the observer: ${figures(m.changed)}`);
    }
    await page.evaluate(() => window.CalvorinthI18n.setLanguage('en'));
  } finally {
    await rig.stop();
  }
}

main().catch((error) => { console.error('localisation benchmark failed: ' + error.message); process.exit(1); });
