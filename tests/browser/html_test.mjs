// Opens HTML screenshots in the system's Chromium and checks that each page shows the same 25
// lines of text as the text screenshot of the same moment, with the border colour around it
// and the blinking cells animated at the adapter's rate.
// Usage: node html_test.mjs CHROMIUM DIR SEQ...   (DIR holds NNNN.html and NNNN.txt)
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const [executablePath, dir, ...seqs] = process.argv.slice(2);
const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
const browser = await chromium.launch({ executablePath, args });
const page = await browser.newPage();
let passed = 0, failed = 0;
const check = (ok, what) => {
  if (ok) { passed++; console.log(`ok   ${what}`); } else { failed++; console.log(`FAIL ${what}`); }
};
for (const seq of seqs) {
  const name = String(seq).padStart(4, '0');
  await page.goto('file://' + resolve(dir, `${name}.html`));
  const shown = (await page.$eval('pre', el => el.innerText)).replaceAll('\u00a0', ' ').split('\n');
  const text = readFileSync(resolve(dir, `${name}.txt`), 'utf8').replaceAll('\u00a0', ' ').split('\n');
  text.pop();  // the last line feed
  check(shown.length === 25, `${name}: 25 lines shown`);
  check(JSON.stringify(shown) === JSON.stringify(text), `${name}: the same text as ${name}.txt`);
  const border = await page.$eval('.screen', el => getComputedStyle(el).backgroundColor);
  check(/^rgb\(\d+, \d+, \d+\)$/.test(border), `${name}: border colour ${border}`);
  const blink = await page.$$eval('.b', els => els.map(e => getComputedStyle(e).animationDuration));
  check(blink.every(d => d === '0.534s'), `${name}: ${blink.length} blinking runs at 0.534 s`);
}
await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
