// Site approval in Chromium against the real service: a page from an approved site works, a page
// from a site nobody approved is refused (headless, the service's question takes its default
// answer, deny) and the client says why, and a DNS-rebound host name is refused on both listeners
// even for a site the user approved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Service, serveWeb, launchBrowser, openDemo, demoLog } from './lib/harness.mjs';

const REBIND = 'rebind.test';
const service = new Service({ virtualProfile: { devices: [{ name: 'Virtual Flatbed', flatbed: true, feeder: false }] } });
let web;
let browser;

before(async () => {
  await service.start();
  web = await serveWeb();
  // Both the demo's own address and the rebound name are approved: what refuses the rebound
  // requests is the Host rule, not the site's standing.
  service.trust({ approved: [web.origin, `http://${REBIND}:${web.port}`] });
  browser = await launchBrowser([`--host-resolver-rules=MAP ${REBIND} 127.0.0.1`]);
});

after(async () => {
  await browser?.close();
  await web?.close();
  await service.dispose();
});

test('a page from an approved site connects, scans and fetches the document', { timeout: 120000 }, async () => {
  const demo = await openDemo(browser, web.url);
  const reply = await demo.page.evaluate(() => window.tavimoDemo.client.startScan({ deviceIndex: 0 }, { timeout: 0 }));
  assert.equal(reply.imageAfterCount, 1);
  const size = await demo.page.evaluate(async () => (await window.tavimoDemo.client.fetchDocument('pdf')).size);
  assert.ok(size > 0);
  assert.deepEqual(demo.problems, []);
  await demo.context.close();
});

test('a page from a site nobody approved is refused, and the client says so', { timeout: 120000 }, async () => {
  // The same files from http://localhost:<port>: another origin, not in the trust file.
  const unknown = `http://localhost:${web.port}`;
  const context = await browser.newContext({ locale: 'zh-CN' });
  const page = await context.newPage();
  await page.goto(`${unknown}/demo.html`);
  await page.waitForSelector('body[data-state="failed"]', { timeout: 90000 });
  const [latest] = await demoLog(page);
  assert.match(latest, /没有允许本网站使用扫描仪/);
  assert.match(latest, new RegExp(`has not allowed this site \\(${unknown}\\)`));

  const outcome = await page.evaluate(async () => {
    const { client } = window.tavimoDemo;
    const connect = await client.connect().then(() => 'connected', (err) => err.code);
    const documentFetch = await client.fetchDocument('pdf').then(() => 'fetched', (err) => err.code);
    const direct = await fetch('http://127.0.0.1:1034/pdf').then((r) => r.status, () => 'refused');
    return { connect, documentFetch, direct };
  });
  assert.deepEqual(outcome, { connect: 'NOT_ALLOWED', documentFetch: 'NOT_ALLOWED', direct: 'refused' });

  // Asked once (on stderr, headless). Nobody answered: the refusal lasts for the run and the
  // trust file keeps only what the harness wrote.
  const questions = service.output.split('\n').filter((line) => line.includes('想要使用扫描仪'));
  assert.equal(questions.length, 1, service.output);
  assert.match(questions[0], new RegExp(`^提示: .*${unknown}`));
  assert.deepEqual(service.readTrust().sites.blocked ?? [], []);
  await context.close();
});

test('a rebound host name reaches neither the WebSocket nor the document endpoint', { timeout: 120000 }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`http://${REBIND}:${web.port}/demo.html`);
  const outcome = await page.evaluate(async (rebound) => {
    const socket = (url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onopen = () => { ws.close(); resolve('open'); };
      ws.onerror = () => resolve('refused');
    });
    const get = (url) => fetch(url, { cache: 'no-store' }).then(async (r) => `${r.status} ${(await r.blob()).size > 0}`, () => 'refused');
    return {
      reboundSocket: await socket(`ws://${rebound}:1001`),
      reboundDocument: await get(`http://${rebound}:1034/pdf`),
      // the same page by the loopback address: approved, served
      loopbackSocket: await socket('ws://127.0.0.1:1001'),
      loopbackDocument: await get('http://127.0.0.1:1034/pdf'),
    };
  }, REBIND);
  assert.deepEqual(outcome, {
    reboundSocket: 'refused', reboundDocument: 'refused', loopbackSocket: 'open', loopbackDocument: '200 true',
  });

  // Where the attacker's page shares the endpoint's origin (after rebinding, the page itself comes
  // from http://rebind.test:1034), the status can be read: 403, nothing served.
  for (const port of [1034, 1001]) {
    const response = await page.goto(`http://${REBIND}:${port}/pdf`);
    assert.equal(response.status(), 403, String(port));
    const again = await page.evaluate(() => fetch('/tiff').then((r) => r.status));
    assert.equal(again, 403);
  }
  assert.equal(service.output.split('\n').filter((line) => line.includes(REBIND)).length, 0, 'never asked about');
  await context.close();
});
