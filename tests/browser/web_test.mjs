// The demo in headless Chromium, from build/web served by a plain static server: the first
// frame, the main menu cell for cell against the headless snapshot of the same moment, keys,
// the second menu, the end, and a hidden tab that does not make the machine catch up.
// Usage: node web_test.mjs CHROMIUM WEB_DIR MENU_SNAPSHOT_PREFIX   (PREFIX.bin and PREFIX.txt)
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { serve } from './static_server.mjs';

const [executablePath, webDir, menuSnapshot] = process.argv.slice(2);
const palette = [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                 0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff];
let passed = 0, failed = 0;
const check = (ok, what) => {
  if (ok) { passed++; console.log(`ok   ${what}`); } else { failed++; console.log(`FAIL ${what}`); }
};

const server = await serve(webDir);
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
const errors = [];
page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
page.on('pageerror', (e) => errors.push(String(e)));

// The screen as the terminal holds it: 25 rows of 80 cells inside the border ring.
const screenCells = () => page.evaluate(() => {
  const buffer = window.kestrel.terminal.buffer.active;
  const rows = [];
  for (let r = 0; r < 25; r++) {
    const line = buffer.getLine(r + 1);
    const cells = [];
    for (let c = 0; c < 80; c++) {
      const cell = line.getCell(c + 2);
      cells.push([cell.getChars() || ' ', cell.isFgRGB() ? cell.getFgColor() : -1,
                  cell.isBgRGB() ? cell.getBgColor() : -1]);
    }
    rows.push(cells);
  }
  return rows;
});
const rowText = async (r) => (await screenCells())[r - 1].map((c) => c[0]).join('');
const waitFor = async (what, test, seconds = 30) => {
  for (let i = 0; i < seconds * 20; i++) {
    if (await test()) return true;
    await page.waitForTimeout(50);
  }
  return false;
};

// The headless snapshot of the main menu: glyphs from the text, colours from the attributes.
const text = readFileSync(`${menuSnapshot}.txt`, 'utf8').split('\n').slice(0, 25).map((l) => [...l]);
const bin = readFileSync(`${menuSnapshot}.bin`);
const expected = text.map((row, r) => row.map((ch, c) => {
  const attr = bin[(r * 80 + c) * 2 + 1];
  return [ch, palette[attr & 15], palette[(attr >> 4) & 7]];
}));
// Cells that differ; a blank shows no ink, so its foreground does not count.
let firstDifference = '';
const differences = (cells) => {
  let n = 0;
  firstDifference = '';
  cells.forEach((row, r) => row.forEach((cell, c) => {
    const want = expected[r][c];
    const same = cell[0] === want[0] && cell[2] === want[2] && (cell[0] === ' ' || cell[1] === want[1]);
    if (!same) {
      if (!n) firstDifference = ` first at row ${r + 1} column ${c + 1}: ${JSON.stringify(cell)} for ${JSON.stringify(want)}`;
      n++;
    }
  }));
  return n;
};

const start = Date.now();
await page.goto(`${server.url}index.html?speed=50`);
const ready = await Promise.race([
  page.evaluate(() => window.kestrel.ready.then(() => true)),
  new Promise((resolve) => setTimeout(() => resolve(false), 20000)),
]);
check(ready, `the first frame is drawn (${Date.now() - start} ms after loading)`);
check(errors.length === 0, `no console error${errors.length ? ': ' + errors.join('; ') : ''}`);

let last = -1;
const atMenu = await waitFor('the main menu', async () => (last = differences(await screenCells())) === 0);
check(atMenu, `at the main menu the 80x25 cells equal the headless snapshot${atMenu ? '' : ` (${last} cells differ,${firstDifference})`}`);

await page.click('#screen');
check(await page.evaluate(() => document.getElementById('hint').hidden), 'clicking focuses the terminal ("click to type" goes)');
await page.keyboard.press('ArrowDown');
await page.keyboard.press('Enter');
const selection = await waitFor('selection 2', async () =>
  (await rowText(11)).includes('Press enter to return to main menu...'), 10);
check(selection, 'Down, Enter opens selection 2 with its prompt');
check((await rowText(10)).includes('This is selection no. 2'), 'selection 2 shows its text');
await page.keyboard.press('Space');
await page.keyboard.press('ArrowDown');
await page.keyboard.press('ArrowDown');
await page.keyboard.press('Enter');
const second = await waitFor('the second menu', async () =>
  (await rowText(7)).includes('[ SECOND MENU DEMO ]'), 10);
check(second, 'Down, Down, Enter opens the second menu');
await page.keyboard.press('Escape');
const back = await waitFor('back in the main menu', async () =>
  !(await rowText(7)).includes('[ SECOND MENU DEMO ]') && (await rowText(5)).includes('[ MAIN MENU ]'), 10);
check(back, 'a lone Escape leaves the second menu');
await page.keyboard.press('Escape');
const status = await Promise.race([
  page.evaluate(() => window.kestrel.ended),
  new Promise((resolve) => setTimeout(() => resolve('none'), 15000)),
]);
check(status === 0, `the end gives status 0 (${status})`);
const end = await screenCells();
check(end.every((row) => row.every((c) => c[2] === palette[1])), 'the last screen stays: blue to the edges');
check(await page.isVisible('#again'), 'a "Run again" button is shown');
await page.click('#again');
const againReady = await Promise.race([
  page.evaluate(() => window.kestrel.ready.then(() => true)),
  new Promise((resolve) => setTimeout(() => resolve(false), 10000)),
]);
const restarted = await waitFor('the tour again', async () => (await page.evaluate(() => window.kestrel.machineSeconds())) > 0.5 &&
  !(await page.isVisible('#again')), 10);
check(againReady && restarted, '"Run again" starts the program afresh');

// A hidden tab holds the machine; shown again, it goes on from there, without catching up.
await page.goto(`${server.url}index.html?speed=50`);
await page.evaluate(() => window.kestrel.ready);
await page.waitForTimeout(500);
const setHidden = (hidden) => page.evaluate((h) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);
const machine = () => page.evaluate(() => window.kestrel.machineSeconds());
const m0 = await machine();
await setHidden(true);
await page.waitForTimeout(2000);
const m1 = await machine();
await setHidden(false);
await page.waitForTimeout(500);
const m2 = await machine();
check(m1 - m0 < 5, `hidden for 2 s, the machine held (${(m1 - m0).toFixed(2)} s of machine time)`);
check(m2 - m1 > 5 && m2 - m1 < 40, `shown again it goes on at its pace, no catch-up of 100 s (${(m2 - m1).toFixed(2)} s in 0.5 s)`);

await browser.close();
server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
