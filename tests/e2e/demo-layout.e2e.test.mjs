// The demo page in the browser's language (Chinese for zh*, English otherwise) and at the window
// sizes people use: the reason of a refusal is in sight without scrolling, the English page has
// no Chinese left, no button wraps and no placeholder is cut off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Service, serveWeb, launchBrowser } from './lib/harness.mjs';

const service = new Service({ virtualProfile: { devices: [{ name: 'Virtual Feeder', flatbed: false, feeder: true, feederSheets: 2 }] } });
let web;
let browser;

before(async () => {
  await service.start();
  web = await serveWeb();
  service.trust({ approved: [web.origin] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await web?.close();
  await service.dispose();
});

const LANGUAGES = [
  { locale: 'zh-CN', refusal: /没有允许本网站使用扫描仪.*已批准的网站…/, connect: '连接' },
  { locale: 'en-US', refusal: /has not allowed this site to use the scanner.*Approved sites…/, connect: 'Connect' },
];
const WINDOWS = [[1200, 800], [1440, 900], [800, 700]];

async function open(url, locale, [width, height]) {
  const context = await browser.newContext({ viewport: { width, height }, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  await page.goto(url);
  return { context, page, problems };
}

test('after a refusal the reason is in the header, in sight without scrolling, in either language', { timeout: 180000 }, async () => {
  // http://localhost:<port> is another site than the approved 127.0.0.1 one: refused (headless,
  // the service's question takes its default answer, and the refusal is remembered).
  const refused = `http://localhost:${web.port}/demo.html`;
  for (const { locale, refusal, connect } of LANGUAGES) {
    for (const size of WINDOWS) {
      const what = `${locale} ${size.join('×')}`;
      const { context, page, problems } = await open(refused, locale, size);
      await page.waitForSelector('body[data-state="failed"]', { timeout: 90000 });
      const detail = page.locator('#statusDetail');
      assert.match(await detail.innerText(), refusal, what);
      const box = await detail.boundingBox();
      assert.ok(box && box.height > 0, `${what}: the reason is shown`);
      assert.ok(box.y >= 0 && box.y + box.height <= size[1] && box.x >= 0 && box.x + box.width <= size[0],
        `${what}: the reason lies within the ${size.join('×')} window: ${JSON.stringify(box)}`);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
      assert.equal(await page.textContent('#btnConnect'), connect, what);
      assert.deepEqual(problems, [], what);
      await context.close();
    }
  }
});

// Every visible button's text on one line and inside the button; every placeholder no wider than
// its field. The FTP part is opened and the panel scrolled through, so that all of them are laid out.
function layoutFaults() {
  document.querySelector('#upload details').open = true;
  const faults = [];
  for (const button of document.querySelectorAll('button')) {
    const rect = button.getBoundingClientRect();
    if (rect.width === 0) continue;
    const range = document.createRange();
    range.selectNodeContents(button);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (lines.size !== 1) faults.push(`button "${button.textContent}" on ${lines.size} lines`);
    if (button.scrollWidth > button.clientWidth) faults.push(`button "${button.textContent}" overflows`);
  }
  const canvas = document.createElement('canvas').getContext('2d');
  for (const input of document.querySelectorAll('input[placeholder]')) {
    const style = getComputedStyle(input);
    canvas.font = `${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const needed = canvas.measureText(input.placeholder).width;
    if (needed > room) faults.push(`placeholder "${input.placeholder}" needs ${Math.ceil(needed)} px, has ${Math.floor(room)}`);
  }
  return faults;
}

test('no button wraps and no placeholder is cut off, in either language and at any of the window sizes', { timeout: 180000 }, async () => {
  for (const { locale } of LANGUAGES) {
    for (const size of WINDOWS) {
      const what = `${locale} ${size.join('×')}`;
      const { context, page, problems } = await open(web.url, locale, size);
      await page.waitForSelector('body[data-state="open"]', { timeout: 20000 });
      await page.waitForFunction(() => Number(document.body.dataset.loads || 0) >= 1);
      assert.deepEqual(await page.evaluate(layoutFaults), [], what);
      assert.deepEqual(problems, [], what);
      await context.close();
    }
  }
});

// Names of tavimo's own desktop windows and menus, which the English page quotes as they may
// appear on a Chinese desktop.
const DESKTOP_NAMES = ['提示', '已批准的网站…', '允许'];
const CJK = /[\u3000-\u303f\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]/u;

test('the English page has no Chinese left: texts, placeholders, labels, the log and the refusal', { timeout: 180000 }, async () => {
  const visibleText = (page) => page.evaluate(() => {
    document.querySelector('#upload details').open = true;
    const attrs = [...document.querySelectorAll('[placeholder], [aria-label], [title], img[alt]')]
      .flatMap((el) => [el.getAttribute('placeholder'), el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('alt')]);
    return [document.title, document.body.innerText, ...attrs].filter(Boolean).join('\n');
  });
  const chineseIn = (text) => {
    let rest = text;
    for (const name of DESKTOP_NAMES) rest = rest.split(name).join('');
    return rest.split('\n').filter((line) => CJK.test(line));
  };

  // Connected, after a scan, with a page chosen: log lines, counts, the viewer's caption.
  const { context, page, problems } = await open(web.url, 'en-GB', [1200, 800]);
  await page.waitForSelector('body[data-state="open"]', { timeout: 20000 });
  await page.check('#autoFeedEnable');
  await page.click('#btnScan');
  await page.waitForFunction(() => document.body.dataset.scanning === '0' && Number(document.body.dataset.pages) >= 2, null, { timeout: 60000 });
  await page.click('#thumbs .thumb[data-index="1"]');
  await page.waitForFunction(() => /pixels/.test(document.getElementById('viewerInfo').textContent));
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  const connected = await visibleText(page);
  assert.match(connected, /Pages: \d/);
  assert.deepEqual(chineseIn(connected), []);
  assert.deepEqual(problems, []);
  await context.close();

  // Refused: the header and the log.
  const refused = await open(`http://localhost:${web.port}/demo.html`, 'fr-FR', [1200, 800]);
  await refused.page.waitForSelector('body[data-state="failed"]', { timeout: 90000 });
  const text = await visibleText(refused.page);
  assert.match(text, /Connection failed/);
  assert.deepEqual(chineseIn(text), []);
  await refused.context.close();
});
