// Measurements of the browser build (build/web) in headless Chromium from a plain static server,
// one line each: the weight of the page and all its files, gzipped; the time from the start of
// loading to the first frame on the canvas (median of 5 loads; the goal is 500 ms); and the pace
// of machine time against the wall clock at ?speed=1 over 20 s (the goal: within 1%; the adapter
// draws 11,985 cells a second of machine time, so that is the pace of the cells).
// Usage: node bench/web_bench.mjs [CHROMIUM [WEB_DIR]]   (make web-bench)
import { createRequire } from 'node:module';
import { readdirSync, readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');
const { serve } = await import(join(here, '../tests/browser/static_server.mjs'));
const executablePath = process.argv[2] ?? '/usr/bin/chromium';
const webDir = process.argv[3] ?? join(here, '../build/web');

const files = readdirSync(webDir, { withFileTypes: true }).filter((f) => f.isFile()).map((f) => f.name).sort();
const weights = files.map((name) => [name, gzipSync(readFileSync(join(webDir, name)), { level: 9 }).length]);
const total = weights.reduce((sum, [, n]) => sum + n, 0);
console.log(`page weight: ${weights.map(([name, n]) => `${name} ${n} B`).join(' + ')} gzipped = ` +
            `${(total / 1024).toFixed(1)} KiB (goal: at most 100 KiB)`);

const server = await serve(webDir);
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
const firsts = [];
// Every file a load asks for, so that one asked for twice shows.
let requested = [];
const twice = new Set();
page.on('request', (r) => requested.push(r.url()));
for (let i = 0; i < 5; i++) {
  requested = [];
  // From the navigation's start: the first frame is drawn when the page's ready promise settles,
  // looked for as soon as the page's script has made it (not after the load event).
  await page.goto(`${server.url}index.html?speed=1`, { waitUntil: 'commit' });
  firsts.push(await page.evaluate(() => new Promise((resolve) => {
    const look = () => {
      if (window.kestrel) window.kestrel.ready.then(() => resolve(performance.now()));
      else setTimeout(look, 0);
    };
    look();
  })));
  await page.waitForLoadState('load');
  for (const url of requested) {
    if (requested.indexOf(url) !== requested.lastIndexOf(url)) twice.add(url.replace(server.url, ''));
  }
}
firsts.sort((a, b) => a - b);
console.log(`load to the first frame: median ${firsts[2].toFixed(0)} ms (of 5 loads: ` +
            `${firsts.map((t) => t.toFixed(0)).join(', ')}; goal: within 500 ms); ` +
            `fetched twice in a load: ${twice.size ? [...twice].join(', ') : 'nothing'}`);

await page.waitForTimeout(2000);
const sample = () => page.evaluate(() => [performance.now(), window.kestrel.machineSeconds()]);
const [w0, m0] = await sample();
await page.waitForTimeout(20000);
const [w1, m1] = await sample();
const pace = (m1 - m0) / ((w1 - w0) / 1000);
console.log(`pace at speed 1 over ${((w1 - w0) / 1000).toFixed(1)} s: ${pace.toFixed(4)} s of machine ` +
            `time a second = ${(pace * 11985.1).toFixed(1)} cells a second (${((pace - 1) * 100).toFixed(2)}%; goal: within 1%)`);
await browser.close();
server.close();
