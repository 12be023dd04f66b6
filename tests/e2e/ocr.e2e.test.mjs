// The demo page's "识别文字" button in Chromium against the real service: the selected page's
// recognised text shows under the preview, the same text the client's getImageText gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Service, serveWeb, launchBrowser, openDemo } from './lib/harness.mjs';

const service = new Service({
  virtualProfile: { devices: [{ name: 'Virtual Flatbed', flatbed: true, feeder: false }] },
});
let web;
let browser;
let demo;

before(async () => {
  await service.start();
  web = await serveWeb();
  service.trust({ approved: [web.origin] });
  browser = await launchBrowser();
  demo = await openDemo(browser, web.url);
});

after(async () => {
  await browser?.close();
  await web?.close();
  await service.dispose();
});

test('the selected page\'s text shows under the preview', { timeout: 180000 }, async () => {
  const { page } = demo;
  await page.waitForFunction(() => document.querySelectorAll('#device option').length === 1);
  await page.setChecked('#showDialog', false);
  await page.fill('#dpiX', '150');
  await page.fill('#dpiY', '150');
  await page.click('#btnScan');
  await page.waitForFunction(() => document.body.dataset.pages === '1', null, { timeout: 60000 });
  await page.click('#thumbs .thumb[data-index="0"]');
  assert.equal(await page.isHidden('#pageText'), true);

  await page.click('#btnText');
  await page.waitForFunction(() => [...document.querySelectorAll('#log li')].some((li) => li.textContent.includes('第 1 页识别出')),
    null, { timeout: 150000 });
  assert.equal(await page.isVisible('#pageText'), true);
  const reply = await page.evaluate(() => window.tavimoDemo.client.getImageText(0, { timeout: 150000 }));
  assert.equal(reply.cmd_type, 'getImageText');
  assert.equal(await page.textContent('#pageText'), reply.text);
  const logged = await page.$$eval('#log li', (items) => items.map((li) => li.textContent).find((t) => t.includes('识别出')));
  assert.ok(logged.includes(`识别出 ${reply.words.length} 个词`), logged);
  // another page chosen: the text shown no longer belongs to it
  await page.click('#thumbs .thumb[data-index="0"]');
  assert.equal(await page.isHidden('#pageText'), true);
  assert.deepEqual(demo.problems, []);
});
