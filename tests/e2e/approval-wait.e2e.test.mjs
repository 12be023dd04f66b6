// While the service asks its user whether a new site may use the scanner, the demo page says
// where the question is. The service runs on an X server of its own, so that its question is a
// real window that waits (nobody answers it here).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Service, serveWeb, launchBrowser, virtualDisplay } from './lib/harness.mjs';

let x;
let service;
let web;
let browser;

before(async () => {
  x = await virtualDisplay();
  service = new Service({ virtualProfile: { devices: [{ name: 'Virtual Flatbed', flatbed: true, feeder: false }] } },
    { display: x.display });
  await service.start();
  web = await serveWeb(); // its site is not in the trust file: the service asks
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await web?.close();
  await service?.dispose();
  await x?.stop();
});

const CASES = [
  { locale: 'zh-CN', status: '等待允许', where: /本机桌面.*标题为“提示”的窗口.*浏览器窗口后面.*系统托盘.*“允许”/ },
  { locale: 'en-US', status: 'Waiting for approval', where: /this computer's desktop.*titled "提示".*behind the browser window.*system tray.*"Allow"/ },
];

test('while the question waits, the header says where it is, in sight, in either language', { timeout: 120000 }, async () => {
  for (const { locale, status, where } of CASES) {
    const viewport = { width: 1200, height: 800 };
    const context = await browser.newContext({ viewport, locale });
    const page = await context.newPage();
    await page.goto(web.url);
    await page.waitForFunction(() => !document.getElementById('statusDetail').hidden, null, { timeout: 15000 });
    assert.equal(await page.textContent('#status'), status, locale);
    assert.match(await page.textContent('#statusDetail'), where, locale);
    const box = await page.locator('#statusDetail').boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `${locale}: in sight: ${JSON.stringify(box)}`);
    // The client itself still waits for the answer and says so.
    const client = await page.evaluate(() => ({
      state: window.tavimoDemo.client.state, awaiting: window.tavimoDemo.client.awaitingApproval,
    }));
    assert.deepEqual(client, { state: 'connecting', awaiting: true }, locale);
    assert.equal(await page.isDisabled('#btnConnect'), true, `${locale}: no second attempt while the first waits`);
    await context.close();
  }
});
