// The demo page in Chromium against the real service scanning through the real SANE library and
// its "test" backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import {
  Service, serveWeb, launchBrowser, openDemo, downloadThrough, pdfPageCount, decodedThumbnails, scratch,
} from './lib/harness.mjs';

const service = new Service({ sane: { 'dll.conf': 'test\n', 'test.conf': 'geometry_max 300.0\n' } });
const files = scratch('sane');
let web;
let browser;
let demo;

before(async () => {
  await service.start();
  web = await serveWeb();
  service.trust({ approved: [web.origin] }); // the user approved the demo's site
  browser = await launchBrowser();
  demo = await openDemo(browser, web.url);
});

after(async () => {
  await browser?.close();
  await web?.close();
  await service.dispose();
  files.cleanup();
});

async function scan(page, { feeder }) {
  await page.setChecked('#showDialog', false);
  await page.fill('#dpiX', '50');
  await page.fill('#dpiY', '50');
  await page.selectOption('#colorMode', 'GRAY');
  await page.setChecked('#autoFeedEnable', feeder);
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      window.seen.push({ pages: document.querySelectorAll('#thumbs .thumb').length, scanning: document.body.dataset.scanning });
    }).observe(document.getElementById('thumbs'), { childList: true });
  });
  // A one-page scan can start and end between two polls of the page: every change of the flag
  // is recorded, and the scan is over once it has been on and is off again.
  await page.evaluate(() => {
    window.scanStates = [];
    new MutationObserver(() => window.scanStates.push(document.body.dataset.scanning))
      .observe(document.body, { attributes: true, attributeFilter: ['data-scanning'] });
  });
  await page.click('#btnScan');
  await page.waitForFunction(() => window.scanStates.includes('1') && document.body.dataset.scanning === '0',
    null, { timeout: 180000 });
  return { reply: await page.evaluate(() => window.tavimoDemo.lastScan), seen: await page.evaluate(() => window.seen) };
}

test('the SANE test devices are listed and a scan fills the page as the pages come', { timeout: 240000 }, async (t) => {
  const { page } = demo;
  await page.waitForFunction(() => document.querySelectorAll('#device option').length > 0);
  const devices = await page.$$eval('#device option', (o) => o.map((x) => x.textContent));
  assert.equal(devices.length, 2, `the test backend offers two devices: ${devices}`);

  await page.selectOption('#device', { index: 0 });
  await page.waitForFunction(() => [...document.querySelectorAll('#log li')].some((li) => li.textContent.includes('已选择扫描仪')));

  const { reply, seen } = await scan(page, { feeder: true });
  t.diagnostic(`devices ${JSON.stringify(devices)}; feeder scan: ${JSON.stringify(reply)}`);
  assert.equal(reply.imageBeforeCount, 0);
  assert.equal(reply.imageAfterCount, 10, 'the feeder of the test backend holds ten sheets');
  assert.equal(reply.imageCount, reply.imageAfterCount);
  // Every page was on screen before the scan's reply came.
  const counts = seen.filter((s) => s.scanning === '1').map((s) => s.pages);
  assert.deepEqual(counts, Array.from({ length: reply.imageAfterCount }, (_, i) => i + 1), JSON.stringify(seen));
  assert.equal(await decodedThumbnails(page), reply.imageAfterCount);

  const pdf = await downloadThrough(page, '#btnPdf', path.join(files.dir, 'sane.pdf'));
  assert.equal(pdfPageCount(pdf), reply.imageAfterCount);
});

test('a second scan adds to the pages, clearing empties them', { timeout: 240000 }, async () => {
  const { page } = demo;
  const before = Number(await page.evaluate(() => document.body.dataset.pages));
  const { reply } = await scan(page, { feeder: false });
  assert.equal(reply.imageBeforeCount, before);
  assert.equal(reply.imageAfterCount, before + 1, 'the flatbed gives one page');
  assert.equal(await page.evaluate(() => document.body.dataset.pages), String(before + 1));

  await page.click('#btnClear');
  await page.waitForFunction(() => document.body.dataset.pages === '0');
  const count = await page.evaluate(() => window.tavimoDemo.client.getImageCount({ timeout: 10000 }));
  assert.deepEqual(count, { cmd_type: 'getImageCount', imageCount: 0, currentSelected: -1 });
  assert.equal(await page.$eval('#btnPdf', (b) => b.disabled), true);
  assert.deepEqual(demo.problems, []);
});
