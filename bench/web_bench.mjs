// Measurements of the browser build (build/web) in headless Chromium from a plain static server,
// one line each: the weight of the page and all its files, gzipped; the time from the start of
// loading to the first frame on the canvas (window.kestrel.ready settling; the median of 5 loads,
// or of KESTREL_WEB_BENCH_LOADS; the goal is 500 ms), the part of it from the page's document
// being made, and the time to the next rendering of the page after the frame; and the pace of
// machine time against the wall clock at ?speed=1 over 20 s (the goal: within 1%; the adapter
// draws 11,985 cells a second of machine time, so that is the pace of the cells).
// With more than one page folder, each is weighed and timed in the same run, the loads taken by
// turns (one of each folder, then one of each in the other order, ...), so that pages are
// compared under the same load of the machine, and each folder's median is also given as a ratio
// of the first folder's; the pace is the first folder's.
// Usage: node bench/web_bench.mjs [CHROMIUM [WEB_DIR...]]   (make web-bench)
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
const webDirs = process.argv.length > 3 ? process.argv.slice(3) : [join(here, '../build/web')];
const several = webDirs.length > 1;
const named = (line, dir) => (several ? `${dir}: ${line}` : line);
const loads = Number(process.env.KESTREL_WEB_BENCH_LOADS ?? 5);
if (!Number.isInteger(loads) || loads < 1) {
  throw new Error('KESTREL_WEB_BENCH_LOADS: give a whole number of loads, 1 or more');
}

for (const webDir of webDirs) {
  const files = readdirSync(webDir, { withFileTypes: true }).filter((f) => f.isFile()).map((f) => f.name).sort();
  const weights = files.map((name) => [name, gzipSync(readFileSync(join(webDir, name)), { level: 9 }).length]);
  const total = weights.reduce((sum, [, n]) => sum + n, 0);
  console.log(named(`page weight: ${weights.map(([name, n]) => `${name} ${n} B`).join(' + ')} gzipped = ` +
                    `${(total / 1024).toFixed(1)} KiB (goal: at most 100 KiB)`, webDir));
}

// A server for each folder (each its own origin, so no page's files are in another's cache).
const servers = await Promise.all(webDirs.map((dir) => serve(dir)));
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
// The moment the page's ready promise settles, taken in the page itself from its first moment:
// window.kestrel and its ready are caught as the page's script sets them, so that the time is
// the page's own and not when a look from here got its turn. Then the moment of the next
// rendering of the page after it (a requestAnimationFrame), the first that can show the frame;
// and the moment the page's document was made (this script's start), before which the time is
// the browser's own (the request, the old page let go, the new one set up).
await page.addInitScript(() => {
  const made = performance.now();
  window.kestrelBenchFirst = new Promise((resolve) => {
    const caught = (ready) => ready.then(() => {
      const drawn = performance.now();
      requestAnimationFrame(() => resolve([drawn, performance.now(), made]));
    });
    let kestrel;
    Object.defineProperty(window, 'kestrel', {
      configurable: true,
      get: () => kestrel,
      set(value) {
        kestrel = value;
        if (value.ready) return void caught(value.ready);
        let ready;
        Object.defineProperty(value, 'ready', {
          configurable: true,
          get: () => ready,
          set(promise) {
            if (ready === undefined) caught(promise);
            ready = promise;
          },
        });
      },
    });
  });
});
const firsts = webDirs.map(() => []);
const renders = webDirs.map(() => []);
const own = webDirs.map(() => []);
// Every file a load asks for, so that one asked for twice shows.
let requested = [];
const twice = webDirs.map(() => new Set());
page.on('request', (r) => requested.push(r.url()));
for (let i = 0; i < loads; i++) {
  // By turns, the order reversed every other round, so that no folder always comes first.
  const order = webDirs.map((_, k) => k);
  if (i % 2) order.reverse();
  for (const k of order) {
    const server = servers[k];
    requested = [];
    // From the navigation's start (the page's time origin) to the first frame.
    await page.goto(`${server.url}index.html?speed=1`, { waitUntil: 'commit' });
    const [drawn, rendered, made] = await page.evaluate(() => window.kestrelBenchFirst);
    firsts[k].push(drawn);
    renders[k].push(rendered);
    own[k].push(drawn - made);
    await page.waitForLoadState('load');
    for (const url of requested) {
      if (requested.indexOf(url) !== requested.lastIndexOf(url)) twice[k].add(url.replace(server.url, ''));
    }
  }
}
const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
for (const [k, webDir] of webDirs.entries()) {
  const times = firsts[k].map((t) => t.toFixed(0)).join(', ');
  const ratio = k > 0 ? `, ${(median(firsts[k]) / median(firsts[0])).toFixed(2)}x the first folder's` : '';
  console.log(named(`load to the first frame: median ${median(firsts[k]).toFixed(0)} ms${ratio} (of ` +
                    `${loads} loads, in order: ${times}; goal: within 500 ms), from the page's ` +
                    `document made: median ` +
                    `${median(own[k]).toFixed(0)} ms; the next rendering after it: median ` +
                    `${median(renders[k]).toFixed(0)} ms; fetched twice in a load: ` +
                    `${twice[k].size ? [...twice[k]].join(', ') : 'nothing'}`, webDir));
}

// The pace: the first folder's page, loaded again if another was loaded last.
if (several) await page.goto(`${servers[0].url}index.html?speed=1`);
await page.waitForTimeout(2000);
const sample = () => page.evaluate(() => [performance.now(), window.kestrel.machineSeconds()]);
const [w0, m0] = await sample();
await page.waitForTimeout(20000);
const [w1, m1] = await sample();
const pace = (m1 - m0) / ((w1 - w0) / 1000);
console.log(named(`pace at speed 1 over ${((w1 - w0) / 1000).toFixed(1)} s: ${pace.toFixed(4)} s of machine ` +
            `time a second = ${(pace * 11985.1).toFixed(1)} cells a second (${((pace - 1) * 100).toFixed(2)}%; goal: within 1%)`, webDirs[0]));
await browser.close();
for (const server of servers) server.close();
