// The demo page in Chromium has the service load a two-page PDF from a web address and shows
// its pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { Service, serveWeb, launchBrowser, openDemo, decodedThumbnails, demoLog, scratch } from './lib/harness.mjs';

const service = new Service({ virtualProfile: { devices: [] } });
const files = scratch('files');
let web;
let documents;
let browser;
let demo;

// Two pages of different sizes as a PDF, made with libtiff's tools.
function twoPagePdf() {
  const pages = [[120, 80, [200, 40, 40]], [90, 140, [40, 40, 200]]].map(([w, h, rgb], i) => {
    const ppm = path.join(files.dir, `p${i}.ppm`);
    const pixel = Buffer.from(rgb);
    writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), Buffer.concat(Array(w * h).fill(pixel))]));
    const tif = path.join(files.dir, `p${i}.tif`);
    execFileSync('ppm2tiff', [ppm, tif]);
    return tif;
  });
  const both = path.join(files.dir, 'both.tif');
  const pdf = path.join(files.dir, 'two.pdf');
  execFileSync('tiffcp', [...pages, both]);
  execFileSync('tiff2pdf', ['-o', pdf, both]);
  return readFileSync(pdf);
}

before(async () => {
  await service.start();
  web = await serveWeb();
  service.trust({ approved: [web.origin] });
  const pdf = twoPagePdf();
  documents = createServer((req, res) => {
    if (req.url === '/docs/two.pdf') res.writeHead(200, { 'content-type': 'application/pdf' }).end(pdf);
    else res.writeHead(404).end('not found');
  });
  await new Promise((resolve) => documents.listen(0, '127.0.0.1', resolve));
  browser = await launchBrowser();
  demo = await openDemo(browser, web.url);
});

after(async () => {
  await browser?.close();
  await web?.close();
  await new Promise((resolve) => (documents ? documents.close(resolve) : resolve()));
  await service.dispose();
  files.cleanup();
});

test('the demo loads a PDF by its address and shows its pages', { timeout: 120000 }, async () => {
  const { page, problems } = demo;
  const url = `http://127.0.0.1:${documents.address().port}/docs/two.pdf`;
  await page.fill('#loadUrl', url);
  await page.click('#btnLoadUrl');
  await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 2, null, { timeout: 60000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#thumbs .thumb img')].every((i) => i.complete && i.naturalWidth > 0));
  assert.equal(await decodedThumbnails(page), 2);
  assert.equal(await page.textContent('#count'), '数量:2');
  // The pages keep their own pixel sizes.
  const sizes = await page.$$eval('#thumbs .thumb img', (imgs) => imgs.map((i) => [i.naturalWidth, i.naturalHeight]));
  assert.deepEqual(sizes, [[120, 80], [90, 140]]);
  assert.ok((await demoLog(page)).some((line) => line.includes('已装载 2 张图像')));

  // A missing document empties the list.
  await page.fill('#loadUrl', url.replace('two.pdf', 'none.pdf'));
  await page.click('#btnLoadUrl');
  await page.waitForFunction(() => document.querySelectorAll('#thumbs .thumb').length === 0, null, { timeout: 60000 });
  assert.deepEqual(problems, []);
});
