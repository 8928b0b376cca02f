// Screenshots of the demo's web page (build/web) at the main menu, in headless Chromium at five
// view sizes, into DIR/web-WIDTHxHEIGHT.png: a phone upright and on its side and a tablet (touch,
// with the on-screen keys), a laptop and a desktop. make docs runs it. A browser's screenshots
// are not byte for byte the same on every machine, so the docs check leaves them out.
// Usage: node scripts/web-gallery.mjs CHROMIUM WEB_DIR DIR
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');
const { serve } = await import(join(here, '../tests/browser/static_server.mjs'));
const [executablePath, webDir, out] = process.argv.slice(2);

const views = [
  { width: 390, height: 844, touch: true },
  { width: 844, height: 390, touch: true },
  { width: 768, height: 1024, touch: true },
  { width: 1280, height: 720, touch: false },
  { width: 1920, height: 1080, touch: false },
];
const server = await serve(webDir);
const browser = await chromium.launch({ executablePath, args: ['--disable-gpu', '--no-first-run'] });
for (const v of views) {
  const context = await browser.newContext({
    viewport: { width: v.width, height: v.height }, hasTouch: v.touch, isMobile: v.touch,
  });
  const page = await context.newPage();
  await page.goto(`${server.url}index.html?speed=50`);
  await page.waitForFunction(() => window.kestrel.screenText().includes('[ MAIN MENU ]'), null,
                             { timeout: 60000 });
  await page.waitForTimeout(200);  // the frame that ends the menu's picture
  const file = join(out, `web-${v.width}x${v.height}.png`);
  await page.screenshot({ path: file });
  console.log(`web-gallery: ${file}`);
  await context.close();
}
await browser.close();
server.close();
