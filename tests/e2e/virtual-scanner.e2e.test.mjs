// The demo page in Chromium against the real service with the virtual scanner: pages show up as
// they are scanned, the documents download, the client survives a restart of the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

import {
  Service, serveWeb, launchBrowser, openDemo, downloadThrough, pdfPageCount, tiffPageCount, demoLog,
  decodedThumbnails, scratch, REPO_DIR, WEB_DIR, WS_PORTS,
} from './lib/harness.mjs';

const SHEETS = 5;
const service = new Service({
  virtualProfile: {
    devices: [
      { name: 'Virtual Flatbed', flatbed: true, feeder: false },
      // the delay keeps the scan running long enough to watch the pages arrive one by one
      { name: 'Virtual Feeder', flatbed: false, feeder: true, duplex: false, feederSheets: SHEETS, delayMs: 700 },
    ],
  },
});
const files = scratch('virtual');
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

test('the service hands out the client file as /sgcWebSockets.js', async () => {
  const res = await fetch(`http://127.0.0.1:${WS_PORTS[0]}/sgcWebSockets.js`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/javascript/);
  assert.equal(await res.text(), readFileSync(path.join(WEB_DIR, 'tavimo.js'), 'utf8'));
});

test('the demo lists the scanners and a feeder scan shows each page before the scan ends', { timeout: 120000 }, async () => {
  const { page } = demo;
  await page.waitForFunction(() => document.querySelectorAll('#device option').length === 2);
  assert.deepEqual(await page.$$eval('#device option', (o) => o.map((x) => x.textContent)), ['Virtual Flatbed', 'Virtual Feeder']);

  await page.selectOption('#device', { label: 'Virtual Feeder' });
  await page.waitForFunction(() => [...document.querySelectorAll('#log li')].some((li) => li.textContent.includes('已选择扫描仪：Virtual Feeder')));
  await page.setChecked('#showDialog', false);
  await page.fill('#dpiX', '100');
  await page.fill('#dpiY', '100');
  await page.selectOption('#colorMode', 'RGB');
  await page.check('#autoFeedEnable');

  // Note the page count at every change of the thumbnail strip, with whether the scan was still running.
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      window.seen.push({ pages: document.querySelectorAll('#thumbs .thumb').length, scanning: document.body.dataset.scanning });
    }).observe(document.getElementById('thumbs'), { childList: true });
  });
  await page.click('#btnScan');
  await page.waitForFunction(() => document.body.dataset.scanning === '1');
  // The first two pages are on screen while the scan still runs.
  await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length >= 2, null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.body.dataset.scanning), '1');
  await page.waitForFunction(() => document.body.dataset.scanning === '0', null, { timeout: 60000 });

  const seen = await page.evaluate(() => window.seen);
  const whileScanning = seen.filter((s) => s.scanning === '1').map((s) => s.pages);
  assert.deepEqual(whileScanning, [1, 2, 3, 4, 5], `thumbnail counts during the scan: ${JSON.stringify(seen)}`);
  assert.deepEqual(await page.evaluate(() => window.tavimoDemo.lastScan),
    { imageBeforeCount: 0, cmd_type: 'scanComplete', imageAfterCount: SHEETS, imageCount: SHEETS });
  assert.equal(await page.textContent('#count'), `数量:${SHEETS}`);
  assert.equal(await decodedThumbnails(page), SHEETS, 'every pushed JPEG decodes in the browser');
  assert.deepEqual(demo.problems, []);
});

const large = (page) => page.$eval('#large', (img) => ({ src: img.src, w: img.naturalWidth, h: img.naturalHeight }));

test('a chosen page is shown large and can be deleted', { timeout: 60000 }, async () => {
  const { page } = demo;
  await page.click('#thumbs .thumb[data-index="2"]');
  await page.waitForFunction(() => /第 3 页，共 5 页，\d+ × \d+ 像素/.test(document.getElementById('viewerInfo').textContent));
  const shown = await large(page);
  assert.equal(shown.src, await page.$eval('#thumbs .thumb[data-index="2"] img', (img) => img.src));
  assert.ok(shown.w > 0 && shown.h > shown.w, `an upright A4 page: ${shown.w}×${shown.h}`);

  await page.click('#btnDelete');
  await page.waitForFunction(() => document.body.dataset.pages === '4');
  const count = await page.evaluate(() => window.tavimoDemo.client.getImageCount({ timeout: 10000 }));
  assert.equal(count.imageCount, 4);
  assert.equal(await page.textContent('#count'), '数量:4');
});

test('the page downloads all pages as one PDF and one TIFF', { timeout: 120000 }, async () => {
  const { page } = demo;
  const pdf = await downloadThrough(page, '#btnPdf', path.join(files.dir, 'pages.pdf'));
  assert.equal(pdfPageCount(pdf), 4);
  const tiff = await downloadThrough(page, '#btnTiff', path.join(files.dir, 'pages.tif'));
  assert.equal(tiffPageCount(tiff), 4);

  if (process.env.TAVIMO_SCREENSHOT === '1') {
    await page.click('#thumbs .thumb[data-index="1"]');
    await page.waitForFunction(() => document.getElementById('large').naturalWidth > 0);
    await page.waitForTimeout(300);
    mkdirSync(path.join(REPO_DIR, 'docs'), { recursive: true });
    await page.screenshot({ path: path.join(REPO_DIR, 'docs', 'demo.png') });
  }
});

test('rotating the chosen page shows it turned a quarter', { timeout: 60000 }, async () => {
  const { page } = demo;
  await page.click('#thumbs .thumb[data-index="0"]');
  await page.waitForFunction(() => document.getElementById('large').naturalWidth > 0);
  const shown = await large(page);
  const errors = () => page.$$eval('#log li.error', (items) => items.map((li) => li.textContent));
  const errorsBefore = (await errors()).length;
  await page.click('#btnRotateLeft');
  // Either the rotation is logged or the page reports that the service did not answer.
  await page.waitForFunction((n) => [...document.querySelectorAll('#log li')].some((li) => li.textContent.includes('已旋转'))
    || document.querySelectorAll('#log li.error').length > n, errorsBefore, { timeout: 40000 });
  const now = await errors();
  assert.deepEqual(now.slice(0, now.length - errorsBefore), [], 'the rotation failed');
  await page.waitForFunction((old) => document.getElementById('large').src !== old
    && document.getElementById('large').naturalWidth > 0, shown.src);
  const turned = await large(page);
  assert.deepEqual([turned.w, turned.h], [shown.h, shown.w], 'the page came back turned a quarter');
});

test('the client reconnects after the service restarts', { timeout: 120000 }, async () => {
  const { page } = demo;
  await service.stop();
  await page.waitForSelector('body[data-state="reconnecting"]', { timeout: 20000 });
  const loads = Number(await page.evaluate(() => document.body.dataset.loads));

  await service.start();
  await page.waitForSelector('body[data-state="open"]', { timeout: 30000 });
  // Any of the ports will do: while the service starts, its ports open one by one.
  assert.match(await page.textContent('#status'), /已重新连接（端口 (1001|2001|3001|4001|5001)）/);
  // After reconnecting the page reloads what the new service holds: nothing.
  await page.waitForFunction((n) => Number(document.body.dataset.loads) > n, loads, { timeout: 20000 });
  assert.equal(await page.evaluate(() => document.body.dataset.pages), '0');
  assert.equal(await page.$$eval('#device option', (o) => o.length), 2);

  // With no pages the endpoint answers without CORS headers; the client says so.
  await page.evaluate(() => document.getElementById('btnPdf').removeAttribute('disabled'));
  await page.click('#btnPdf');
  await page.waitForFunction(() => document.querySelector('#log li').textContent.includes('没有图像'));
  const [latest] = await demoLog(page);
  assert.match(latest, /holds no pages/);
});
