'use strict';
// Page-side steps shared by the end-to-end files: opening an app from the launcher, finding its
// window and the simulated display behind it, and looking at what the window painted.
const { until, phoneSerial } = require('./rig.js');
const { decodePng, hexColour, coverage } = require('./png.js');

// Indonesian is the page's own language; the tests compare its exact texts.
async function useIndonesian(context) {
  await context.addInitScript(() => {
    try { localStorage.setItem('calvorinthLanguage', 'id'); } catch (_) { /* storage refused */ }
  });
}

// The simulated phone's encoder takes sizes in steps of 16 (its default alignment): a display
// asked for `side` pixels has this many.
function phoneSide(side) {
  return Math.floor(side / 16) * 16;
}

// Facts about one window, read in the page.
function windowInfo(page, label) {
  return page.evaluate((wanted) => {
    const w = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === wanted);
    if (!w) return null;
    const r = w.canvas.getBoundingClientRect();
    return {
      id: w.id, link: w.link, width: w.width, height: w.height, minimized: w.minimized, closed: w.closed,
      hidden: w.element.hidden, notice: w.frame.notice.textContent, retryHidden: w.frame.retry.hidden,
      canvas: { x: r.left, y: r.top, w: r.width, h: r.height }, options: w.options, active: Calvorinth['app.js'].sessions.activeId === w.id,
    };
  }, label);
}

// Runs `fn(window)` in the page on the app window with that label; returns its result.
function inWindow(page, label, fn) {
  return page.evaluate(([wanted, source]) => {
    const w = [...Calvorinth['app.js'].sessions.windows.values()].find((x) => x.app.label === wanted);
    return (0, eval)('(' + source + ')')(w);
  }, [label, fn.toString()]);
}

async function openFromLauncher(page, label) {
  if (!await page.evaluate(() => Calvorinth['app.js'].page.desktop.launcherOpen)) await page.click('#dockStart');
  // A list that failed to load is loaded again, as a user would with "Muat daftar".
  if (await page.locator('#launcherApps .launcher-app').count() === 0) await page.click('#refresh');
  await page.locator('.launcher-app', { hasText: label }).first().click();
  return until(async () => {
    const info = await windowInfo(page, label);
    return info && info.link === 'online' ? info : null;
  }, label + ' to connect', 30000);
}

// The simulated phone's virtual display that shows `pkg`, from the simulator's dump.
async function displayOf(rig, pkg) {
  const dump = await rig.dump();
  const phone = dump.phones.find((p) => p.serial === phoneSerial);
  return phone.displays.find((d) => d.virtual && d.tasks.some((t) => t.package === pkg)) || null;
}

async function canvasImage(page, label) {
  const info = await windowInfo(page, label);
  const shot = await page.screenshot({ clip: { x: info.canvas.x, y: info.canvas.y, width: info.canvas.w, height: info.canvas.h } });
  return { info, image: decodePng(shot) };
}

// Waits until the window's canvas shows the app's colour over a good part of its picture.
async function waitForColour(page, label, colour, share = 0.25) {
  const rgb = hexColour(colour);
  return until(async () => {
    const { image } = await canvasImage(page, label);
    const seen = coverage(image, rgb);
    return seen >= share ? seen : null;
  }, label + ' to paint ' + colour, 20000, 250);
}

// The picture's rectangle inside the canvas element (the canvas keeps the video's ratio, centred).
function pictureRect(info) {
  const c = info.canvas;
  const ratio = info.width / info.height;
  if (c.w / c.h > ratio) {
    const w = c.h * ratio;
    return { x: c.x + (c.w - w) / 2, y: c.y, w, h: c.h };
  }
  const h = c.w / ratio;
  return { x: c.x, y: c.y + (c.h - h) / 2, w: c.w, h };
}

module.exports = { useIndonesian, phoneSide, windowInfo, inWindow, openFromLauncher, displayOf, canvasImage, waitForColour, pictureRect };
