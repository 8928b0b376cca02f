// Programs on KESTREL as web pages (build/web, made by make web) in headless Chromium, served by
// a plain static server: at the main menu the canvas equals the headless PNG snapshot of the
// same moment pixel for pixel, in 8- and 9-dot cells, and is scaled with crisp pixels; the menus
// played with keys and clicks, and with the on-screen keys and taps on a phone; Shift+Tab leaves
// the screen, Tab reaches "Run again" after the end and one click on it runs the program again;
// a bad speed is said; the text for screen readers, what they are told at once (the assertive
// region, through the accessibility tree) and "Copy text" (the keyboard back to the
// screen after it); the pointer case by case (the wheel, drags, a release off the canvas, the
// right and middle buttons, chords, the context menu, motion with the cursor shown and with
// buttons only, the first and last pixel columns and rows of the cells in 8- and 9-dot cells),
// by the mouse tokens the run takes and what the menu does; a hidden tab holds the machine; the
// hello page and its title, and its pointer sending nothing; at desktop and phone sizes,
// upright and on its side, a uniform shade looks alike in every cell (whole factor or not) and
// the page is laid out whole, "Copy text" centred; the WebAssembly served as another content
// type, not at all, or cut short; the page opened from a file; and no console error anywhere.
// Usage: node web_test.mjs CHROMIUM WEB_DIR SNAPSHOTS
//   SNAPSHOTS holds the headless run's main menu: menu.txt, menu.bin, menu-8.png and, when the
//   pictures have 9-dot cells, menu-9.png.
import { chromium } from 'playwright-core';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { serve } from './static_server.mjs';

const [executablePath, webDir, snapshots] = process.argv.slice(2);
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
const errors = [];
const warnings = [];
// The CSS pixel at the middle of the PC's cell (row, col) on the canvas, through its scale and
// its ring (two columns at each side, a row at top and bottom).
async function cellPoint(page, r, c) {
  const box = await page.locator('#screen').boundingBox();
  return { x: box.x + ((c - 1 + 2 + 0.5) * box.width) / 84, y: box.y + ((r - 1 + 1 + 0.5) * box.height) / 27 };
}
async function clickCell(page, r, c) {
  const at = await cellPoint(page, r, c);
  await page.mouse.click(at.x, at.y);
}

async function open(options, path = 'index.html?speed=50', host = server) {
  const context = await browser.newContext(options);
  // The picture the screen's canvas holds, width x height: the canvas's own pixels, or, where the
  // page draws it at a whole factor to scale it down smoothly, every factor-th of them (each a
  // square of the picture's pixel). Null when the canvas is no whole factor of that size.
  await context.addInitScript(() => {
    // The machine time last shown and the page's clock, in seconds, read at one moment.
    window.machineNow = () => ({ machine: window.kestrel.machineSeconds(), t: performance.now() / 1000 });
    window.pictureOf = (canvas, width, height) => {
      const k = canvas.width / width;
      if (!Number.isInteger(k) || canvas.height !== height * k) return null;
      const all = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      if (k === 1) return all;
      const out = new Uint8ClampedArray(width * height * 4);
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const a = ((y * k) * canvas.width + x * k) * 4, b = (y * width + x) * 4;
          for (let i = 0; i < 4; i++) out[b + i] = all[a + i];
        }
      }
      return out;
    };
  });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
    if (m.type() === 'warning') warnings.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${host.url}${path}`);
  return page;
}
const within = (promise, ms, otherwise) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(otherwise), ms))]);
const waitFor = async (page, test, seconds = 30) => {
  for (let i = 0; i < seconds * 20; i++) {
    if (await test()) return true;
    await page.waitForTimeout(50);
  }
  return false;
};
const text = (page) => page.evaluate(() => window.kestrel.screenText());
// What the page's notice says, or '' while it is hidden.
const noticeOf = (page) => page.evaluate(() => {
  const n = document.getElementById('notice');
  return n.hidden ? '' : n.textContent;
});
const row = async (page, r) => (await text(page)).split('\n')[r - 1] ?? '';

// For the pointer as the PC's mouse: where a cell is on the canvas, the pointer's steps, the mouse
// tokens the run takes (window.kestrel.onMouse), the menu's bar, the mouse cursor.

// The canvas's cells in CSS pixels: the picture's 84x27 cells (the ring of 2 columns at each side
// and a row at top and bottom) over the canvas's box.
async function cellGrid(page) {
  const box = await page.locator('#screen').boundingBox();
  return { x: box.x, y: box.y, w: box.width / 84, h: box.height / 27 };
}
// A point of the cell (r, c) (row 0 or 26, column 0 or 81: the ring beside the screen), across
// and down: 'first' (the start of the cell's first pixel column or row), 'last' (the start of its
// last), 'end' (a quarter pixel short of the next cell), a number of CSS pixels in, or the middle.
function place(g, r, c, across = 'middle', down = 'middle') {
  const at = (start, size, where) =>
    start + ({ first: 0, last: size - 1, end: size - 0.25, middle: size / 2 }[where] ?? where);
  return { x: at(g.x + (c + 1) * g.w, g.w, across), y: at(g.y + r * g.h, g.h, down) };
}
// From here on the page keeps the mouse tokens the run takes, and whether each context menu was
// prevented.
const recordMouse = (page) => page.evaluate(() => {
  window.tokens = [];
  window.kestrel.onMouse = (token) => window.tokens.push(token);
  window.contextMenus = [];
  document.addEventListener('contextmenu', (e) => window.contextMenus.push(e.defaultPrevented));
});
// Plays steps: ['move', point], ['down', button], ['up', button], ['wheel', deltaY],
// ['cancel', point] (the pointer taken from the page), ['save'] (the canvas's picture, for
// changedCells), ['until', test] (waited for).
async function play(page, steps) {
  for (const [what, arg] of steps) {
    if (what === 'move') await page.mouse.move(arg.x, arg.y);
    else if (what === 'down') await page.mouse.down({ button: arg });
    else if (what === 'up') await page.mouse.up({ button: arg });
    else if (what === 'wheel') await page.mouse.wheel(0, arg);
    else if (what === 'until') await waitFor(page, arg, 10);
    else if (what === 'cancel') {
      // The pointer taken by the browser (a pan, a zoom), as it tells the page: a pointercancel,
      // and the canvas no longer holds the pointer, so that no pointerup comes to it.
      await page.evaluate(({ x, y }) => {
        const canvas = document.getElementById('screen');
        canvas.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, isPrimary: true, pointerId: 1,
                                                                 pointerType: 'mouse', button: -1, clientX: x, clientY: y }));
        if (canvas.hasPointerCapture(1)) canvas.releasePointerCapture(1);
      }, arg);
    }
    else if (what === 'save') {
      await page.evaluate(() => {
        const c = document.getElementById('screen');
        window.saved = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      });
    }
  }
}
// The tokens the run has taken since the last call, up to a right click on the fence cell
// (24,5), which the menu leaves alone: once the run has taken that, it has taken all before it.
// The fence's own tokens left out.
async function tokensTaken(page, g) {
  await play(page, [['move', place(g, 24, 5)], ['down', 'right'], ['up', 'right']]);
  const got = [];
  await waitFor(page, async () => {
    got.push(...await page.evaluate(() => window.tokens.splice(0)));
    return got.includes('release:right:24,5');
  }, 10);
  return got.filter((t) => !t.endsWith(':24,5'));
}
// The cells ('ROW,COL', the ring's beyond 1..25 and 1..80) whose pixels differ from the saved
// picture's.
const changedCells = (page) => page.evaluate(() => {
  const c = document.getElementById('screen');
  const now = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const cells = new Set();
  for (let i = 0; i < now.length; i += 4) {
    if (now[i] !== window.saved[i] || now[i + 1] !== window.saved[i + 1] || now[i + 2] !== window.saved[i + 2]) {
      const x = (i / 4) % c.width, y = Math.floor(i / 4 / c.width);
      cells.add(`${Math.floor((y * 27) / c.height)},${Math.floor((x * 84) / c.width) - 1}`);
    }
  }
  return [...cells].sort();
});
// The row of the main menu's item the bar is on (light grey behind the items' blank column 57),
// or 0.
const barRow = (page) => page.evaluate(() => {
  const c = document.getElementById('screen');
  const dots = window.kestrel.cells, k = c.width / (84 * dots);
  for (let r = 6; r <= 10; r++) {
    const p = c.getContext('2d').getImageData(Math.floor((58 * dots + 2) * k), Math.floor((16 * r + 2) * k), 1, 1).data;
    if (p[0] === 0xaa && p[1] === 0xaa && p[2] === 0xaa) return r;
  }
  return 0;
});
const below = (r) => (r === 10 ? 6 : r + 1);
const above = (r) => (r === 6 ? 10 : r - 1);
const barOn = async (page, want) => waitFor(page, async () => (await barRow(page)) === want, 10);
// The moves along row 13 to every cell's first and last pixel columns, and along column 40 to
// every cell's first and last pixel rows (each at its start, half a pixel in, and a quarter pixel
// short of the next cell), the ring's cells at each end among them; right clicks at the screen's
// four corners and just beyond them on the ring. Their steps, and the tokens of the cells under
// the pointer: nothing from the ring.
function edgeSteps(g) {
  const steps = [], tokens = [];
  const on = (r, c) => r >= 1 && r <= 25 && c >= 1 && c <= 80;
  for (const where of ['first', 0.5, 'last', 'end']) {
    for (let c = 0; c <= 81; c++) {
      steps.push(['move', place(g, 13, c, where)]);
      if (on(13, c)) tokens.push(`move:13,${c}`);
    }
    for (let r = 0; r <= 26; r++) {
      steps.push(['move', place(g, r, 40, 'middle', where)]);
      if (on(r, 40)) tokens.push(`move:${r},40`);
    }
  }
  // Each corner cell at its outer corner, and the ring's cell beyond that corner a quarter pixel
  // away.
  for (const [r, c, across, down] of [[1, 1, 'first', 'first'], [1, 80, 'end', 'first'],
                                      [25, 1, 'first', 'end'], [25, 80, 'end', 'end']]) {
    const beyond = (n, low, where) => [n === low ? n - 1 : n + 1, where === 'first' ? 'end' : 'first'];
    const [rr, rd] = beyond(r, 1, down), [cc, ca] = beyond(c, 1, across);
    for (const [pr, pc, pa, pd] of [[r, c, across, down], [rr, cc, ca, rd]]) {
      steps.push(['move', place(g, pr, pc, pa, pd)], ['down', 'right'], ['up', 'right']);
      if (on(pr, pc)) tokens.push(`move:${pr},${pc}`, `press:right:${pr},${pc}`, `release:right:${pr},${pc}`);
    }
  }
  return { steps, tokens };
}
// The first place two lists of tokens part, or null.
function parting(got, want) {
  for (let i = 0; i < Math.max(got.length, want.length); i++) {
    if (got[i] !== want[i]) return `token ${i + 1}: ${got[i] ?? 'none'} for ${want[i] ?? 'none'}`;
  }
  return null;
}
async function edgesLand(page, what) {
  const g = await cellGrid(page);
  const { steps, tokens } = edgeSteps(g);
  await page.evaluate(() => window.tokens.splice(0));
  await play(page, steps);
  const got = await tokensTaken(page, g);
  const part = parting(got, tokens);
  check(part === null, `${what}: each of ${steps.length} steps to the first and last pixel columns and rows of the cells, and to the ring beyond them, lands on the cell under the pointer (${part ?? `${tokens.length} tokens`})`);
}

// The headless run at the main menu: its text, cells and pictures.
const menuText = readFileSync(`${snapshots}/menu.txt`, 'utf8');
const menuBin = readFileSync(`${snapshots}/menu.bin`);
const png = (dots) => {
  const file = `${snapshots}/menu-${dots}.png`;
  return existsSync(file) ? readFileSync(file).toString('base64') : null;
};

// The canvas's own pixels against a picture (a PNG, as base64): how many differ, and the first.
const compare = (page, base64) => page.evaluate(async (b64) => {
  const canvas = document.getElementById('screen');
  const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
  const have = window.pictureOf(canvas, bitmap.width, bitmap.height);
  if (!have) return { size: `${canvas.width}x${canvas.height} for ${bitmap.width}x${bitmap.height}` };
  const off = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
  off.drawImage(bitmap, 0, 0);
  const want = off.getImageData(0, 0, bitmap.width, bitmap.height).data;
  let n = 0, first = null;
  for (let i = 0; i < want.length; i += 4) {
    if (want[i] !== have[i] || want[i + 1] !== have[i + 1] || want[i + 2] !== have[i + 2]) {
      if (!n) first = [(i / 4) % bitmap.width, Math.floor(i / 4 / bitmap.width)];
      n++;
    }
  }
  return { n, first };
}, base64);
const said = (r) => (r.size ? `size ${r.size}` : `${r.n} pixels differ${r.n ? `, first at ${r.first}` : ''}`);

// --- A desktop browser: the picture, keys, the page's controls, the end and a new run.
let page = await open({ viewport: { width: 1400, height: 1000 } });
const ready = await within(page.evaluate(() => window.kestrel.ready.then(() => performance.now())), 20000, null);
check(ready !== null, `the first frame is drawn (${ready?.toFixed(0)} ms after the page began loading)`);
check(await page.evaluate(() => document.activeElement?.id === 'screen'), 'the screen has the keyboard on load');
const canvasInfo = await page.evaluate(() => {
  const c = document.getElementById('screen');
  return { tag: c.tagName, role: c.getAttribute('role'), label: c.getAttribute('aria-label') };
});
check(canvasInfo.tag === 'CANVAS' && canvasInfo.role && canvasInfo.label, `the screen is a canvas with a role and a label (${JSON.stringify(canvasInfo)})`);
// Counts the changes of the screen reader's text from here on.
await page.evaluate(() => {
  window.textChanges = 0;
  new MutationObserver(() => window.textChanges++).observe(document.getElementById('text'),
    { childList: true, characterData: true, subtree: true });
});

const atMenu = await waitFor(page, async () => (await text(page)) === menuText);
check(atMenu, 'at the main menu, screenText() is the text snapshot of the headless run');
let picture = { n: -1 };
await waitFor(page, async () => (picture = await compare(page, png(8))).n === 0, 5);
check(picture.n === 0, `at the main menu the canvas is the headless PNG snapshot, pixel for pixel (${said(picture)})`);
const live = await page.evaluate(() => {
  const t = document.getElementById('text');
  return { polite: t.getAttribute('aria-live'), text: t.textContent, changes: window.textChanges };
});
check(live.polite === 'polite' && live.text === menuText, 'the live region holds the screen\'s 25 rows');
check(live.changes === 1, `the live region changed once in the whole tour, at the menu's key wait, not with every frame (${live.changes})`);

// What a screen reader is told at once, read through the browser's accessibility tree: an
// assertive status whose text is the focus, one announcement for each move of the bar; a key that
// moves nothing says nothing (a typed key is never echoed). The bar ends where it began.
const announced = (page) => page.locator('#said').ariaSnapshot();
const heard = (words) => `- status: ${words}`;
const liveness = await (async () => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Accessibility.enable');
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const node = nodes.find((n) => n.role?.value === 'status' && !n.ignored);
  const property = (name) => node?.properties?.find((p) => p.name === name)?.value.value;
  return { live: property('live'), atomic: property('atomic') };
})();
check(liveness.live === 'assertive' && liveness.atomic === true,
      `the announcements are an assertive, atomic status in the accessibility tree (${JSON.stringify(liveness)})`);
check(await waitFor(page, async () => (await announced(page)) === heard('Pop Screen 1, 1 of 5, MAIN MENU'), 5),
      `at the main menu its first item is announced (${await announced(page)})`);
await page.evaluate(() => {
  window.announcements = 0;
  new MutationObserver(() => window.announcements++).observe(document.getElementById('said'),
    { childList: true, characterData: true, subtree: true });
});
await page.keyboard.press('x');
await page.keyboard.press('ArrowDown');
const second = heard('Pop Screen 2, 2 of 5, MAIN MENU');
check(await waitFor(page, async () => (await announced(page)) === second, 10) &&
      await page.evaluate(() => window.announcements) === 1,
      `x then Down: one announcement, "Pop Screen 2, 2 of 5, MAIN MENU", nothing for the x (${await page.evaluate(() => window.announcements)})`);
await page.keyboard.press('ArrowUp');
check(await waitFor(page, async () => (await announced(page)) === heard('Pop Screen 1, 1 of 5, MAIN MENU'), 10) &&
      await page.evaluate(() => window.announcements) === 2, 'Up: one more, the first item again');
check(await page.evaluate(() => document.getElementById('text').getAttribute('aria-live')) === 'polite' &&
      (await text(page)) === menuText, 'the whole screen stays in its own polite region, unchanged by the bar');

// Crisp pixels: in a 1400x1000 view the 672x432 canvas is shown twice its size, and each of its
// pixels is a 2x2 square of the same colour on the screen.
const shown = await page.evaluate(() => {
  const r = document.getElementById('screen').getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});
check(shown.width === 1344 && shown.height === 864, `the canvas is scaled by a whole factor: ${shown.width}x${shown.height} CSS pixels`);
const shot = (await page.screenshot({ clip: shown })).toString('base64');
const scaled = await page.evaluate(async (b64) => {
  const canvas = document.getElementById('screen');
  const have = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
  const off = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
  off.drawImage(bitmap, 0, 0);
  const seen = off.getImageData(0, 0, bitmap.width, bitmap.height).data;
  let n = 0;
  for (let y = 0; y < bitmap.height; y++) {
    for (let x = 0; x < bitmap.width; x++) {
      const a = (y * bitmap.width + x) * 4, b = ((y >> 1) * canvas.width + (x >> 1)) * 4;
      if (seen[a] !== have[b] || seen[a + 1] !== have[b + 1] || seen[a + 2] !== have[b + 2]) n++;
    }
  }
  return n;
}, shot);
check(scaled === 0, `on the screen every canvas pixel is a sharp 2x2 square, no seams (${scaled} pixels differ)`);

// The menus with the keyboard.
await page.keyboard.press('ArrowDown');
await page.keyboard.press('Enter');
check(await waitFor(page, async () => (await row(page, 11)).includes('Press enter to return to main menu...'), 10) &&
      (await row(page, 10)).includes('This is selection no. 2'), 'Down, Enter opens selection 2 with its text and prompt');
check(await waitFor(page, async () => (await announced(page)) ===
      heard('SELECTION 2, This is selection no. 2 Press enter to return to main menu...'), 5),
      `the selection window is announced by its title and text, not its frame (${await announced(page)})`);
await page.keyboard.press('Space');
await page.keyboard.press('ArrowDown');
await page.keyboard.press('ArrowDown');
await page.keyboard.press('Enter');
check(await waitFor(page, async () => (await row(page, 7)).includes('[ SECOND MENU DEMO ]'), 10), 'Down, Down, Enter opens the second menu');
await page.keyboard.press('Escape');
check(await waitFor(page, async () => !(await row(page, 7)).includes('[ SECOND MENU DEMO ]') &&
      (await row(page, 5)).includes('[ MAIN MENU ]'), 10), 'a lone Escape leaves the second menu at once');

// The menus with the mouse: a click on an item chooses it, a click off the menu does nothing.
// The main menu's items stand on rows 6..10, columns 21..58.
await clickCell(page, 20, 70);
await page.waitForTimeout(300);
check((await row(page, 5)).includes('[ MAIN MENU ]') && !(await text(page)).includes('This is selection'),
      'a click off the menu does nothing');
await clickCell(page, 8, 30);
check(await waitFor(page, async () => (await row(page, 10)).includes('This is selection no. 3'), 10),
      'a click on "Pop Screen 3" opens selection 3');
await page.keyboard.press('Space');
check(await waitFor(page, async () => (await row(page, 5)).includes('[ MAIN MENU ]') &&
      !(await text(page)).includes('This is selection'), 10), 'a key closes it, back at the main menu');

// Shift+Tab leaves the screen while the program runs: keys then stay with the page.
await page.keyboard.press('Shift+Tab');
check(await page.evaluate(() => document.activeElement?.id === 'copy'), 'Shift+Tab leaves the screen for the page\'s controls');
const before = await text(page);
await page.keyboard.press('ArrowDown');  // at the page's button: not the program's
await page.waitForTimeout(300);
check((await text(page)) === before, 'a key pressed off the screen does not reach the program');
check(await page.evaluate(() => document.getElementById('help').textContent.includes('Shift+Tab')), 'the caption says that Shift+Tab leaves the screen');
await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
await page.click('#copy');
const copied = await page.evaluate(() => navigator.clipboard.readText());
check(copied === before, '"Copy text" copies the screen\'s 25 rows');
const barBeforeKey = await barRow(page);
await page.keyboard.press('ArrowDown');
check(await page.evaluate(() => document.activeElement?.id === 'screen') && barBeforeKey !== 0 &&
      await barOn(page, below(barBeforeKey)), '"Copy text" gives the keyboard back to the screen: a key then moves the menu bar');
await page.click('#screen');
check(await page.evaluate(() => document.activeElement?.id === 'screen'), 'a click on the screen gives it the keyboard again');

await page.keyboard.press('Escape');
const status = await within(page.evaluate(() => window.kestrel.ended), 15000, 'none');
check(status === 0, `the end gives status 0 (${status})`);
const ring = await page.evaluate(() => {
  const c = document.getElementById('screen');
  const p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const at = (x, y) => (p[(y * c.width + x) * 4] << 16) | (p[(y * c.width + x) * 4 + 1] << 8) | p[(y * c.width + x) * 4 + 2];
  return [at(0, 0), at(16, 16)];
});
check(ring[0] === palette[0] && ring[1] === palette[1], `the last screen stays: a black ring, the blue screen (${ring.map((c) => c.toString(16))})`);
check(await page.isVisible('#again'), 'a "Run again" button is shown at the end');
await page.focus('#screen');
await page.keyboard.press('Tab');
check(await page.evaluate(() => document.activeElement?.id === 'again'), 'after the end, Tab from the screen reaches "Run again"');
// One key on it runs the program again; the keys typed during the tour wait for the menu, as
// in the terminal: Down, Down, Enter there opens selection 3.
await page.keyboard.press('Enter');
const byKey = await within(page.evaluate(() => window.kestrel.ready.then(() => true)), 10000, false);
check(byKey && await page.evaluate(() => document.activeElement?.id === 'screen'),
      'Enter on "Run again" runs the program afresh, with the keyboard on the screen');
await page.waitForTimeout(300);
check(!(await text(page)).includes('[ MAIN MENU ]'), 'the keys below are typed during the tour');
for (const key of ['ArrowDown', 'ArrowDown', 'Enter']) await page.keyboard.press(key);
check(await waitFor(page, async () => (await row(page, 10)).includes('This is selection no. 3'), 30),
      'Down, Down, Enter typed during the tour open selection 3 once the menu comes');
await page.keyboard.press('x');
await page.keyboard.press('Escape');
check(await within(page.evaluate(() => window.kestrel.ended), 15000, 'none') === 0, 'the second run ends with status 0');
await page.click('#again');
const againReady = await within(page.evaluate(() => window.kestrel.ready.then(() => true)), 10000, false);
const restarted = await waitFor(page, async () => (await page.evaluate(() => window.kestrel.machineSeconds())) > 0.5 &&
  !(await page.isVisible('#again')), 10);
check(againReady && restarted && await page.evaluate(() => document.activeElement?.id === 'screen'),
      'one click on "Run again" runs the program afresh, with the keyboard on the screen');
await page.context().close();

// --- 9-dot cells: the same picture with the ninth dot of each cell (the eighth repeated for the
// line-drawing codes C0h..DFh, else the background).
page = await open({ viewport: { width: 1400, height: 1000 } }, 'index.html?speed=50&cells=9');
await waitFor(page, async () => (await text(page)) === menuText);
if (png(9)) {
  await waitFor(page, async () => (picture = await compare(page, png(9))).n === 0, 5);
  check(picture.n === 0, `with ?cells=9 the canvas is the headless 9-dot PNG snapshot, pixel for pixel (${said(picture)})`);
}
// The 9-dot picture made here from the 8-dot one by that rule, from the cells' codes.
await waitFor(page, async () => (picture = await page.evaluate(async ([b64, cells]) => {
  const canvas = document.getElementById('screen');
  const have = window.pictureOf(canvas, 756, 432);
  if (!have) return { size: `${canvas.width}x${canvas.height} for 756x432` };
  const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
  const off = new OffscreenCanvas(672, 432).getContext('2d');
  off.drawImage(bitmap, 0, 0);
  const eight = off.getImageData(0, 0, 672, 432).data;
  let n = 0, first = null;
  for (let y = 0; y < 432; y++) {
    for (let x = 0; x < 756; x++) {
      const col = Math.floor(x / 9), dot = x % 9, r = Math.floor(y / 16) - 1, c = col - 2;
      let from = col * 8 + Math.min(dot, 7);
      let want;
      if (dot === 8 && r >= 0 && r < 25 && c >= 0 && c < 80) {
        const code = cells[(r * 80 + c) * 2];
        if (code < 0xc0 || code > 0xdf) want = cells[(r * 80 + c) * 2 + 1] >> 4 & 7;
      }
      const a = (y * 756 + x) * 4;
      const ok = want === undefined
        ? eight[(y * 672 + from) * 4] === have[a] && eight[(y * 672 + from) * 4 + 1] === have[a + 1] && eight[(y * 672 + from) * 4 + 2] === have[a + 2]
        : ((have[a] << 16) | (have[a + 1] << 8) | have[a + 2]) === [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa][want];
      if (!ok) { if (!n) first = [x, y]; n++; }
    }
  }
  return { n, first };
}, [png(8), [...menuBin]])).n === 0, 5);
check(picture.n === 0, `with ?cells=9 the canvas is the 8-dot picture with each cell's ninth dot by the rule (${said(picture)})`);
await page.context().close();

// --- The page's keys: every key of its table by the name a key script gives the same PC key,
// worked out here from the key names, not from the page's table. Ctrl or Alt with a letter is
// that letter's control or Alt key by its place; AltGr (Ctrl and Alt at once, as the browser
// reports it on many layouts) types its character, never a control key; the Meta key and a
// modifier alone type nothing.
page = await open({ viewport: { width: 800, height: 600 } });
await page.evaluate(() => window.kestrel.ready);
const keyCases = [
  [{ key: 'ArrowUp' }, 'up'], [{ key: 'ArrowDown' }, 'down'], [{ key: 'ArrowLeft' }, 'left'],
  [{ key: 'ArrowRight' }, 'right'], [{ key: 'Home' }, 'home'], [{ key: 'End' }, 'end'],
  [{ key: 'PageUp' }, 'pgup'], [{ key: 'PageDown' }, 'pgdn'], [{ key: 'Insert' }, 'ins'],
  [{ key: 'Delete' }, 'del'], [{ key: 'Enter' }, 'enter'], [{ key: 'Escape' }, 'esc'],
  [{ key: 'Tab' }, 'tab'], [{ key: 'Backspace' }, 'backspace'],
  ...Array.from({ length: 10 }, (_, k) => [{ key: `F${k + 1}` }, `f${k + 1}`]),
  [{ key: 'a', code: 'KeyA', ctrlKey: true }, 'ctrl-a'], [{ key: 'Z', code: 'KeyZ', ctrlKey: true }, 'ctrl-z'],
  [{ key: 'x', code: 'KeyX', altKey: true }, 'alt-x'], [{ key: 'q', code: 'KeyQ', altKey: true }, 'alt-q'],
  [{ key: '@', code: 'KeyQ', ctrlKey: true, altKey: true }, '@'],
  [{ key: '{', code: 'Digit7', ctrlKey: true, altKey: true }, '{'],
  [{ key: '[', code: 'Digit8', ctrlKey: true, altKey: true }, '['],
  [{ key: 'é', code: 'Digit2' }, 'é'], [{ key: 'q', code: 'KeyQ' }, 'q'], [{ key: '7', code: 'Digit7' }, '7'],
  [{ key: 'c', code: 'KeyC', metaKey: true }, null], [{ key: 'Shift', code: 'ShiftLeft' }, null],
  [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, null], [{ key: 'F11' }, null],
];
const wrongKeys = [];
for (const [init, want] of keyCases) {
  const got = await page.evaluate((i) => window.kestrel.keyName(i), init);
  if (got !== want) wrongKeys.push(`${JSON.stringify(init)}: ${got} for ${want}`);
}
check(wrongKeys.length === 0, `every key of the page types the PC key of its name, AltGr its character (${wrongKeys.join('; ') || keyCases.length + ' keys'})`);
await page.context().close();

// --- The pointer as the PC's mouse, case by case: the mouse tokens the run takes (through the
// page's window.kestrel.onMouse) and what the program does with them (the menu's bar and
// choices, its mouse cursor on the canvas). At the demo's main menu the program has the mouse on
// with its cursor shown, so the page sends the buttons, the wheel and every motion; told through
// its bridge what a program with its cursor hidden has it send (buttons and the wheel: reports
// 1), the page sends motion only with a button down. The main menu's items stand on rows 6..10,
// columns 21..58; the bar is light grey.
{
  page = await open({ viewport: { width: 1400, height: 1000 } });
  await recordMouse(page);
  const g = await cellGrid(page);
  check(await waitFor(page, async () => (await text(page)) === menuText) && g.w === 16 && g.h === 32,
        `the pointer's cases at the main menu, in cells of ${g.w}x${g.h} CSS pixels`);
  const p = (r, c, across, down) => place(g, r, c, across, down);
  const selection = (n) => async () => {
    const opened = await waitFor(page, async () => (await row(page, 10)).includes(`This is selection no. ${n}`), 10);
    await page.keyboard.press('Space');
    return opened && await waitFor(page, async () => (await row(page, 5)).includes('[ MAIN MENU ]') &&
                                          !(await text(page)).includes('This is selection'), 10);
  };
  // Nothing chosen and no button left down: a turn of the wheel down after the case moves the bar
  // one row down from where it was (the wheel comes after the case's events, so its move shows
  // once they are all done), and no selection opened.
  const nothing = (from) => async (before) => {
    await play(page, [['wheel', 100]]);
    return await barOn(page, below(from ?? before)) && !(await text(page)).includes('This is selection');
  };
  const prevented = async () => {
    const menus = await page.evaluate(() => window.contextMenus.splice(0));
    return menus.length > 0 && menus.every((m) => m);
  };
  const click = (r, c, across, down, button = 'left') => [['move', p(r, c, across, down)], ['down', button], ['up', button]];
  const clicked = (r, c, button = '') => [`move:${r},${c}`, `press:${button}${r},${c}`, `release:${button}${r},${c}`];
  const cases = [
    { what: 'a move with no button down moves the shown cursor: the cell it leaves and the one it reaches change, nothing else',
      steps: [['save'], ['move', p(20, 70)], ['until', async () => (await changedCells(page)).includes('20,70')],
              ['save'], ['move', p(21, 72)]],
      tokens: ['move:20,70', 'move:21,72'],
      sees: async () => waitFor(page, async () => (await changedCells(page)).join(' ') === '20,70 21,72', 10) },
    { what: 'the wheel turned down moves the bar down',
      steps: [['move', p(15, 70)], ['wheel', 100]], tokens: ['move:15,70', 'wheel:down'],
      sees: async (before) => barOn(page, below(before)) },
    { what: 'the wheel turned up moves the bar up',
      steps: [['move', p(15, 70)], ['wheel', -100]], tokens: ['move:15,70', 'wheel:up'],
      sees: async (before) => barOn(page, above(before)) },
    { what: 'a press on "Pop Screen 1" dragged to "Pop Screen 3" and released there chooses it',
      steps: [['move', p(6, 30)], ['down', 'left'], ['move', p(8, 30)], ['up', 'left']],
      tokens: ['move:6,30', 'press:6,30', 'move:8,30', 'release:8,30'], sees: selection(3) },
    { what: 'a press on "Pop Screen 2" released off the canvas comes up: a move then over "Second Menu Demo" is no drag',
      steps: [['move', p(7, 30)], ['down', 'left'], ['move', { x: g.x - 20, y: p(7, 30).y }], ['up', 'left'],
              ['move', p(9, 30)]],
      tokens: ['move:7,30', 'press:7,30', 'release:7,1', 'move:9,30', 'wheel:down'], sees: nothing(7) },
    { what: 'a right click on an item arrives as right, chooses nothing, and the context menu is prevented',
      steps: click(8, 30, 'middle', 'middle', 'right'), tokens: [...clicked(8, 30, 'right:'), 'wheel:down'],
      sees: async (before) => (await prevented()) && nothing()(before) },
    { what: 'a middle click on an item arrives as middle and chooses nothing',
      steps: click(8, 30, 'middle', 'middle', 'middle'), tokens: [...clicked(8, 30, 'middle:'), 'wheel:down'],
      sees: nothing() },
    { what: 'left and right down together, left up first: each comes up, and a move then over an item is no drag',
      steps: (before) => [['move', p(20, 70)], ['down', 'left'], ['down', 'right'], ['up', 'left'], ['up', 'right'],
                          ['move', p(before === 9 ? 7 : 9, 30)]],
      tokens: (before) => ['move:20,70', 'press:20,70', 'press:right:20,70', 'release:20,70', 'release:right:20,70',
                           `move:${before === 9 ? 7 : 9},30`, 'wheel:down'],
      sees: nothing() },
    { what: 'a press taken from the page by the browser comes up, and a move then over an item is no drag',
      steps: (before) => [['move', p(20, 70)], ['down', 'left'], ['cancel', p(20, 71)],
                          ['move', { x: g.x - 20, y: p(20, 70).y }], ['up', 'left'], ['move', p(before === 9 ? 7 : 9, 30)]],
      tokens: (before) => ['move:20,70', 'press:20,70', 'release:20,71', `move:${before === 9 ? 7 : 9},30`, 'wheel:down'],
      sees: nothing() },
    { what: 'a press on the ring goes nowhere, and its release on the screen neither',
      steps: [['move', p(0, 30)], ['down', 'left'], ['move', p(3, 30)], ['up', 'left']],
      tokens: ['move:3,30', 'wheel:down'], sees: nothing() },
    // The edges of the items' cells: the first and last pixel of their columns and rows.
    { what: 'a click on the first pixel column of "Pop Screen 3"\'s first cell chooses it',
      steps: click(8, 21, 'first'), tokens: clicked(8, 21), sees: selection(3) },
    { what: 'a click on the last pixel column of its last cell chooses it',
      steps: click(8, 58, 'end'), tokens: clicked(8, 58), sees: selection(3) },
    { what: 'a click on the first pixel row of "Pop Screen 1" chooses it',
      steps: click(6, 30, 'middle', 'first'), tokens: clicked(6, 30), sees: selection(1) },
    { what: 'a click on the last pixel column of the cell before "Pop Screen 3" chooses nothing',
      steps: click(8, 20, 'end'), tokens: [...clicked(8, 20), 'wheel:down'], sees: nothing() },
    { what: 'a click on the first pixel column of the cell after it chooses nothing',
      steps: click(8, 59, 'first'), tokens: [...clicked(8, 59), 'wheel:down'], sees: nothing() },
    { what: 'a click on the last pixel row of the title\'s row chooses nothing',
      steps: click(5, 30, 'middle', 'end'), tokens: [...clicked(5, 30), 'wheel:down'], sees: nothing() },
    { what: 'a click on the first pixel row of the row under "Exit" chooses nothing',
      steps: click(11, 30, 'middle', 'first'), tokens: [...clicked(11, 30), 'wheel:down'], sees: nothing() },
    // As a program with the mouse on and its cursor hidden has it: buttons and the wheel only.
    { what: 'with buttons only, a move with no button down is not sent', reports: 1,
      steps: [['move', p(20, 70)]], tokens: [] },
    { what: 'with buttons only, a drag is sent as moves',
      reports: 1, steps: [['move', p(20, 70)], ['down', 'left'], ['move', p(21, 72)], ['up', 'left']],
      tokens: ['press:20,70', 'move:21,72', 'release:21,72'] },
    { what: 'with buttons only, the wheel turned down moves the bar down', reports: 1,
      steps: [['move', p(15, 70)], ['wheel', 100]], tokens: ['wheel:down'], sees: async (before) => barOn(page, below(before)) },
  ];
  // Each case from the bar's row before it, with the page told the case's reports (the demo's 2
  // unless it says) and put back to 2 after it: the program tells the page only of a change.
  for (const c of cases) {
    const before = await barRow(page);
    await page.evaluate(() => { window.tokens.length = 0; window.contextMenus.length = 0; });
    await page.evaluate((n) => window.Module.kestrel.mouse(n), c.reports ?? 2);
    await play(page, typeof c.steps === 'function' ? c.steps(before) : c.steps);
    const seen = c.sees ? await c.sees(before) : true;
    const got = await tokensTaken(page, g);
    await page.evaluate(() => window.Module.kestrel.mouse(2));
    const want = typeof c.tokens === 'function' ? c.tokens(before) : c.tokens;
    const part = parting(got, want);
    check(before !== 0 && seen && part === null, `the pointer: ${c.what} (${got.join(' ') || 'nothing'}${part ? `; ${part}` : ''})`);
  }
  await edgesLand(page, 'in 8-dot cells, 16x32 CSS pixels each');
  await page.context().close();

  // 9-dot cells, 18x32 CSS pixels each.
  page = await open({ viewport: { width: 1600, height: 1000 } }, 'index.html?speed=50&cells=9');
  await recordMouse(page);
  const g9 = await cellGrid(page);
  check(await waitFor(page, async () => (await text(page)) === menuText) && g9.w === 18 && g9.h === 32,
        `with ?cells=9 at the main menu, cells of ${g9.w}x${g9.h} CSS pixels`);
  await edgesLand(page, 'in 9-dot cells, 18x32 CSS pixels each');
  await page.context().close();
}

// --- The documented limits of ?speed are taken as they are.
for (const given of ['0.1', '1000']) {
  page = await open({ viewport: { width: 800, height: 600 } }, `index.html?speed=${given}`);
  await page.evaluate(() => window.kestrel.ready);
  const taken = await page.evaluate(() => [window.kestrel.speed, document.getElementById('notice').hidden]);
  check(taken[0] === Number(given) && taken[1], `?speed=${given} is taken, with no notice (${taken[0]})`);
  await page.context().close();
}

// --- A bad speed is said on the page and in the console, and speed 1 is used.
for (const given of ['abc', '0', '-5', '100000', '0.09', '1000.5']) {
  page = await open({ viewport: { width: 800, height: 600 } }, `index.html?speed=${given}`);
  await page.evaluate(() => window.kestrel.ready);
  const message = `speed '${given}' is not a number from 0.1 to 1000; using 1`;
  const notice = await noticeOf(page);
  check(notice === message && warnings.some((w) => w.includes(message)) &&
        (await page.evaluate(() => window.kestrel.speed)) === 1, `?speed=${given}: "${message}" on the page and in the console`);
  await page.context().close();
}

// --- ?aspect=4:3: the screen shown 4:3 within 1%; where no whole factors fit, the canvas holds
// the picture at the next whole factor up on each axis, each pixel of the headless PNG a block
// of its own colour, for the browser to scale smoothly.
for (const dots of [8, 9]) {
  page = await open({ viewport: { width: 1400, height: 1000 } }, `index.html?speed=50&cells=${dots}&aspect=4:3`);
  await waitFor(page, async () => (await text(page)) === menuText);
  const box = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { width: r.width, height: r.height };
  });
  check(Math.abs(box.width / box.height / (4 / 3) - 1) <= 0.01,
        `with ?aspect=4:3 in ${dots}-dot cells the screen is 4:3 within 1% (${box.width.toFixed(1)}x${box.height.toFixed(1)} CSS pixels)`);
  if (png(dots)) {
    let r = {};
    await waitFor(page, async () => (r = await page.evaluate(async (b64) => {
      const canvas = document.getElementById('screen');
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const kx = canvas.width / bitmap.width, ky = canvas.height / bitmap.height;
      if (!Number.isInteger(kx) || !Number.isInteger(ky)) return { n: -1, kx, ky };
      const have = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const off = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      off.drawImage(bitmap, 0, 0);
      const want = off.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let n = 0;
      for (let y = 0; y < canvas.height; y++) {
        for (let x = 0; x < canvas.width; x++) {
          const a = (y * canvas.width + x) * 4;
          const b = (Math.floor(y / ky) * bitmap.width + Math.floor(x / kx)) * 4;
          if (have[a] !== want[b] || have[a + 1] !== want[b + 1] || have[a + 2] !== want[b + 2]) n++;
        }
      }
      return { n, kx, ky, smooth: getComputedStyle(canvas).imageRendering };
    }, png(dots))).n === 0, 5);
    check(r.n === 0 && r.ky > r.kx && r.smooth === 'auto',
          `with ?aspect=4:3 in ${dots}-dot cells each pixel of the headless PNG is a ${r.kx}x${r.ky} block on the canvas, scaled smoothly (${r.n} pixels differ, ${r.smooth})`);
  }
  await page.context().close();
}
// Where whole factors fit (six device pixels a CSS pixel), the canvas is the picture itself,
// each pixel shown 6 device pixels across and 7 down, crisp: 672x504 CSS pixels.
page = await open({ viewport: { width: 800, height: 1000 }, deviceScaleFactor: 6 }, 'index.html?speed=50&aspect=4:3');
await page.evaluate(() => window.kestrel.ready);
const crispShape = await page.evaluate(() => {
  const c = document.getElementById('screen');
  const r = c.getBoundingClientRect();
  return `${c.width}x${c.height} ${r.width}x${r.height} ${getComputedStyle(c).imageRendering}`;
});
check(crispShape === '672x432 672x504 pixelated',
      `with ?aspect=4:3 where 6 x 7 device pixels a pixel fit, the canvas is shown crisp at them (${crispShape})`);
await page.context().close();
// A shape the page does not take is said, and square pixels used.
page = await open({ viewport: { width: 800, height: 600 } }, 'index.html?aspect=16:9');
await page.evaluate(() => window.kestrel.ready);
{
  const message = "aspect '16:9' is not square or 4:3; using square";
  const notice = await noticeOf(page);
  const size = await page.evaluate(() => {
    const c = document.getElementById('screen');
    return c.width / c.height;
  });
  check(notice === message && size === 672 / 432, `?aspect=16:9: "${message}" on the page (${notice})`);
}
await page.context().close();

// --- A hidden tab holds the machine; shown again, it goes on from there, without catching up.
page = await open({ viewport: { width: 1000, height: 700 } });
await page.evaluate(() => window.kestrel.ready);
await page.waitForTimeout(500);
// The machine time shown and the page's clock are read in the page at the moment it is hidden
// or shown (window.machineNow), so that no round trip to the page, however slow, counts.
const setHidden = (hidden) => page.evaluate((h) => {
  const at = window.machineNow();
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
  return at;
}, hidden);
const now = () => page.evaluate(() => window.machineNow());
// At speed 50 the machine goes on by no more than 50 s a second the page is shown, and 1 s
// (20 ms of the page's clock) for where in its frame the machine stood when it was read.
const atMost = (from, to) => 50 * (to.t - from.t) + 1;
const m0 = await setHidden(true);
await page.waitForTimeout(2000);
const m1 = await setHidden(false);
await page.waitForTimeout(500);
const m2 = await now();
check(m1.machine - m0.machine < 5, `hidden for 2 s, the machine held (${(m1.machine - m0.machine).toFixed(2)} s of machine time)`);
check(m2.machine - m1.machine > 5 && m2.machine - m1.machine <= atMost(m1, m2),
      `shown again it goes on at its pace, no catch-up of 100 s (${(m2.machine - m1.machine).toFixed(2)} s in ${(m2.t - m1.t).toFixed(2)} s)`);
// Hidden while the program waits for a key with nothing to do: shown again, its time goes on
// from where it stood, not by the 2 s (100 s of machine time) away.
if (await waitFor(page, async () => (await text(page)) === menuText, 30)) {
  const w0 = await setHidden(true);
  await page.waitForTimeout(2000);
  const shown = await setHidden(false);
  await page.waitForTimeout(300);
  await page.keyboard.press('ArrowDown');
  await page.waitForTimeout(300);
  const w1 = await now();
  check(w1.machine - w0.machine <= 5 + atMost(shown, w1),
        `hidden during a key wait, the time away is not machine time (${(w1.machine - w0.machine).toFixed(2)} s in ${(w1.t - shown.t).toFixed(2)} s shown)`);
} else {
  check(false, 'the tour reaches the main menu for the key-wait case');
}
await page.context().close();

// --- A phone: the screen the full width, on-screen keys below it, the caption whole.
page = await open({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
await page.evaluate(() => window.kestrel.ready);
const phone = await page.evaluate(() => {
  const r = (id) => document.getElementById(id).getBoundingClientRect();
  const caption = document.getElementById('caption');
  return { screen: r('screen'), keys: r('keys'), caption: r('caption'),
           wide: document.documentElement.scrollWidth, clipped: caption.scrollWidth > caption.clientWidth,
           tall: document.documentElement.scrollHeight };
});
check(phone.screen.width === 390 && phone.screen.x === 0, `on a phone the screen takes the full width (${phone.screen.width} CSS pixels at ${phone.screen.x})`);
check(phone.keys.top >= phone.screen.bottom && phone.caption.top >= phone.keys.bottom, 'the keys are below the screen, the caption below them');
check(phone.wide <= 390 && !phone.clipped && phone.caption.bottom <= Math.max(844, phone.tall), 'the caption wraps and is never clipped');
const names = ['Up', 'Down', 'Left', 'Right', 'Enter', 'Esc', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
const visible = [];
for (const name of names) {
  if (await page.getByRole('button', { name, exact: true }).isVisible()) visible.push(name);
}
check(visible.length === names.length, `on-screen keys named ${visible.join(', ')}`);
check(await page.locator('#touch-help').isVisible() && !(await page.locator('#help').isVisible()),
      'on a touch screen the caption speaks of the keys below the screen, not of Shift+Tab and clicks');
check(await waitFor(page, async () => (await text(page)) === menuText), 'the tour reaches the main menu on the phone');
await page.getByRole('button', { name: 'Down', exact: true }).tap();
check(await page.evaluate(() => document.activeElement?.id === 'screen'), 'a tapped on-screen key leaves the keyboard with the screen');
await page.getByRole('button', { name: 'Down', exact: true }).click();
check(await page.evaluate(() => document.activeElement?.id === 'screen'), 'so does one clicked with a mouse');
await page.keyboard.press('ArrowUp');  // typed on the screen: the bar back on the second item
await page.getByRole('button', { name: 'Enter', exact: true }).tap();
check(await waitFor(page, async () => (await row(page, 10)).includes('This is selection no. 2'), 10), 'tapping Down then Enter opens selection 2');
await page.getByRole('button', { name: '5', exact: true }).tap();  // any key closes it
check(await waitFor(page, async () => (await text(page)) === menuText, 10), 'back at the main menu');
const tapAt = await cellPoint(page, 6, 40);
await page.touchscreen.tap(tapAt.x, tapAt.y);
check(await waitFor(page, async () => (await row(page, 10)).includes('This is selection no. 1'), 10),
      'tapping "Pop Screen 1" on the screen opens selection 1');
await page.getByRole('button', { name: '5', exact: true }).tap();
await page.getByRole('button', { name: 'Esc', exact: true }).tap();
check(await within(page.evaluate(() => window.kestrel.ended), 15000, 'none') === 0, 'a key, then Esc on the screen keys, end the program');
await page.context().close();

// --- Any program as a page: examples/hello, titled by its CMake call.
// Keys typed the moment the page opens, before its program has drawn anything, are not lost.
// In hello's menu of three (Red first) Right, +, 6, 2, Down move down and Left, -, 8, 4 up, with
// wrap-around: these nine end on Green, and any one of them lost or mistaken ends elsewhere.
page = await open({ viewport: { width: 1000, height: 700 } }, 'hello/?speed=50');
for (const key of ['ArrowRight', '+', '6', '2', 'ArrowLeft', '-', '8', '4', 'ArrowDown', 'Enter']) {
  await page.keyboard.press(key);
}
check(await within(page.evaluate(() => window.kestrel.ready.then(() => true)), 20000, false), 'the hello page draws its first frame');
check(await waitFor(page, async () => (await text(page)).includes('You chose Green'), 10) &&
      (await row(page, 1)).includes(' Hello from KESTREL '),
      'hello: Right + 6 2 Left - 8 4 Down Enter, typed as the page opened, choose Green');
// hello's ProgramInfo gives the page its title (its name and description) and caption (the
// description) in place of its CMake TITLE.
const helloInfo = 'A menu of colours, and the choice.';
check((await page.title()) === `hello: ${helloInfo}` && (await page.textContent('#about')) === helloInfo,
      `the hello page's title is its ProgramInfo's name and description, the caption the description (${await page.title()})`);
// hello has no mouse on: the pointer sends the run nothing.
await recordMouse(page);
await clickCell(page, 13, 40);
await page.mouse.wheel(0, 100);
await page.keyboard.press('x');
check(await within(page.evaluate(() => window.kestrel.ended), 10000, 'none') === 0, 'hello ends with status 0');
const helloTokens = await page.evaluate(() => window.tokens);
check(helloTokens.length === 0, `hello, with no mouse on: a click and the wheel send the run nothing (${helloTokens.join(' ') || 'nothing'})`);
await page.context().close();

// --- Every size: the screen crisp and even, the page laid out. hello's backdrop is one shade
// (code 177, light blue on blue) over most of the screen: on the screen as shown, each of its
// cells away from anything else must look alike, their mean colours (each device pixel weighted
// by how much of it lies in the cell) within a small tolerance of each other, at whole factors
// and between them. Pixels one or two device pixels wide by turns would make stripes of cells
// with more ink than others.
async function evenness(page) {
  const clip = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const shot = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(async ([b64, rows]) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const off = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    off.drawImage(bitmap, 0, 0);
    const p = off.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const grid = rows.split('\n').map((line) => [...line]);
    const shade = (r, c) => grid[r]?.[c] === '\u2592';
    // The picture is 84x27 cells (the ring of 2 columns and 1 row); each cell's share of the shot.
    const fx = bitmap.width / 84, fy = bitmap.height / 27;
    const means = [];
    for (let r = 1; r < 24; r++) {
      for (let c = 1; c < 79; c++) {
        let all = true;
        for (let dr = -1; dr <= 1; dr++) for (let dc = -1; dc <= 1; dc++) all &&= shade(r + dr, c + dc);
        if (!all) continue;
        const x0 = (c + 2) * fx, x1 = x0 + fx, y0 = (r + 1) * fy, y1 = y0 + fy;
        const sum = [0, 0, 0];
        let weights = 0;
        for (let y = Math.floor(y0); y < Math.ceil(y1); y++) {
          const wy = Math.min(y + 1, y1) - Math.max(y, y0);
          for (let x = Math.floor(x0); x < Math.ceil(x1); x++) {
            const w = wy * (Math.min(x + 1, x1) - Math.max(x, x0));
            const a = (y * bitmap.width + x) * 4;
            for (let k = 0; k < 3; k++) sum[k] += w * p[a + k];
            weights += w;
          }
        }
        means.push(sum.map((v) => v / weights));
      }
    }
    const spread = Math.max(...[0, 1, 2].map((k) => Math.max(...means.map((m) => m[k])) - Math.min(...means.map((m) => m[k]))));
    return { cells: means.length, spread, width: bitmap.width };
  }, [shot, await text(page)]);
}
// The page's parts as laid out, in CSS pixels.
const boxes = (page) => page.evaluate(() => {
  const box = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width }; };
  const keys = [...document.querySelectorAll('#keys button')].map(box);
  return { screen: box(document.getElementById('screen')), keys, caption: box(document.getElementById('caption')),
           copy: box(document.getElementById('copy')), controls: box(document.getElementById('controls')),
           wide: document.documentElement.scrollWidth, keysShown: document.getElementById('keys').offsetParent !== null };
});
const sizes = [
  { name: 'a 1280x720 view', viewport: { width: 1280, height: 720 } },
  { name: 'a 1366x768 view at 1.25', viewport: { width: 1366, height: 768 }, deviceScaleFactor: 1.25 },
  { name: 'a 1920x1080 view', viewport: { width: 1920, height: 1080 } },
  { name: 'a phone upright, 390x844', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, upright: true },
  { name: 'a phone on its side, 844x390', viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, side: true },
];
for (const size of sizes) {
  const { name, upright, side, ...options } = size;
  page = await open(options, 'hello/?speed=50');
  await page.evaluate(() => window.kestrel.ready);
  await waitFor(page, async () => (await text(page)).includes('Pick a colour'), 10);
  const even = await evenness(page);
  check(even.cells > 500 && even.spread <= 1, `${name}: the shade's ${even.cells} cells look alike on the screen (means within ${even.spread.toFixed(2)} of each other, ${even.width} device pixels wide)`);
  const b = await boxes(page);
  const { width, height } = options.viewport;
  const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= width + 0.5 && r.bottom <= height + 0.5;
  // "Copy text" alone in the middle of the controls while "Run again" is hidden.
  const middle = (b.copy.left + b.copy.right) / 2 - (b.controls.left + b.controls.right) / 2;
  check(Math.abs(middle) < 1, `${name}: "Copy text" is centred (${middle.toFixed(1)} px off)`);
  check(b.wide <= width && inView(b.screen), `${name}: the screen is whole in the view, nothing wider than it`);
  if (upright) {
    check(b.screen.top <= 10 && b.keys.every((k) => k.top >= b.screen.bottom && inView(k)),
          `${name}: the screen at the top (${b.screen.top} px), every key under it and in view`);
  }
  if (side) {
    const beside = b.keys.every((k) => k.left >= b.screen.right);
    check((beside || b.screen.width >= 0.6 * width) && b.screen.width >= 0.6 * width,
          `${name}: the keys beside the screen (${beside}), the screen ${(b.screen.width / width * 100).toFixed(0)}% of the width`);
    check(b.keysShown && b.keys.length === 16 && b.keys.every(inView) && inView(b.caption),
          `${name}: every key and the caption in view, nothing below the fold`);
  }
  await page.context().close();
}

// --- Hosts that serve the WebAssembly otherwise. As another content type (which compiling it
// as it streams refuses): the page runs all the same, and the console says why it is slower.
// Not at all: the page says it could not load the program, not a blank screen and nothing said.
{
  const octets = await serve(webDir, { '.wasm': 'application/octet-stream' });
  page = await open({ viewport: { width: 800, height: 600 } }, 'index.html?speed=50', octets);
  const ran = await within(page.evaluate(() => window.kestrel.ready).then(() => true), 20000, false);
  const why = 'kestrel-demo.wasm is served as application/octet-stream, not application/wasm';
  check(ran && warnings.some((w) => w.includes(why)),
        `WebAssembly served as application/octet-stream: the program runs, and the console says "${why}"`);
  await page.context().close();
  octets.close();

  const none = await serve(webDir, { '.wasm': null });
  const before = errors.length;
  page = await open({ viewport: { width: 800, height: 600 } }, 'index.html?speed=50', none);
  const message = 'the program could not be loaded (kestrel-demo.wasm: 404 Not Found)';
  await waitFor(page, async () => (await noticeOf(page)) !== '', 10);
  const said = await noticeOf(page);
  const logged = errors.splice(before);
  check(said === message && logged.some((e) => e.includes(message)) &&
        logged.every((e) => e.includes(message) || e.includes('404')),
        `WebAssembly not found: "${message}" on the page (${said || 'nothing'}) and in the console, nothing else`);
  await page.context().close();
  none.close();

  // Served as it should be but cut short: said on the page, and not blamed on its content type.
  const cut = mkdtempSync(join(tmpdir(), 'kestrel-cut-'));
  for (const f of ['index.html', 'kestrel-demo.js']) copyFileSync(join(webDir, f), join(cut, f));
  writeFileSync(join(cut, 'kestrel-demo.wasm'), readFileSync(join(webDir, 'kestrel-demo.wasm')).subarray(0, 5000));
  const damaged = await serve(cut);
  const beforeCut = errors.length, warned = warnings.length;
  page = await open({ viewport: { width: 800, height: 600 } }, 'index.html?speed=50', damaged);
  await waitFor(page, async () => (await noticeOf(page)) !== '', 10);
  const told = await noticeOf(page);
  const loggedCut = errors.splice(beforeCut);
  check(told.startsWith('the program could not be loaded (') && !told.includes('404') &&
        loggedCut.length === 1 && loggedCut[0].includes(told) &&
        !warnings.slice(warned).some((w) => w.includes('is served as')),
        `a WebAssembly cut short: "${told}" on the page and in the console, its content type not blamed`);
  await page.context().close();
  damaged.close();
  rmSync(cut, { recursive: true });

  // Opened from a file (a file: address, whose fetches the browser refuses): the page says that it
  // has to be served over http, and the command that serves its folder, quoted for the shell
  // where the folder's name needs it; in the console only that and the browser's refusal.
  const odd = mkdtempSync(join(tmpdir(), "kestrel page's "));
  for (const f of ['index.html', 'kestrel-demo.js']) copyFileSync(join(webDir, f), join(odd, f));
  for (const [folder, written] of [[resolve(webDir), resolve(webDir)], [odd, `'${odd.replaceAll("'", "'\\''")}'`]]) {
    const beforeFile = errors.length;
    page = await open({ viewport: { width: 800, height: 600 } }, pathToFileURL(join(folder, 'index.html')).href, { url: '' });
    await waitFor(page, async () => (await noticeOf(page)) !== '', 10);
    const told = await noticeOf(page);
    const logged = errors.splice(beforeFile);
    const command = `python3 -m http.server -d ${written} 8000`;
    check(told.startsWith('the program could not be loaded') && told.includes('has to be served over http') &&
          told.includes(command) && told.includes('http://localhost:8000/') && logged.some((e) => e.includes(told)) &&
          logged.every((e) => e.includes(told) || e.includes('kestrel-demo.wasm') || e.includes('net::ERR_FAILED')),
          `opened as a file from ${folder}: "${told}" on the page and in the console`);
    await page.context().close();
  }
  rmSync(odd, { recursive: true });
}

check(errors.length === 0, `no console error on any page${errors.length ? ': ' + errors.join('; ') : ''}`);
await browser.close();
server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
