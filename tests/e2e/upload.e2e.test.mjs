// Uploads from the demo page in Chromium: the pages go to a real HTTP server (Python's
// http.server, forms read by the email parser) and a real FTP server (pyftpdlib).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { Service, serveWeb, launchBrowser, openDemo, pdfPageCount, demoLog, scratch, REPO_DIR } from './lib/harness.mjs';

const SHEETS = 2;
const service = new Service({
  virtualProfile: { devices: [{ name: 'Virtual Feeder', flatbed: false, feeder: true, feederSheets: SHEETS, pageSizeMm: [60, 80] }] },
});
const files = scratch('upload');
const peers = [];
let web;
let browser;
let demo;

// Starts a peer of tests/peers; resolves with its port (the first line it prints).
function startPeer(script, args) {
  const child = spawn('/usr/bin/python3', [path.join(REPO_DIR, 'tests', 'peers', script), ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  peers.push(child);
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
    child.once('exit', (code) => reject(new Error(`${script} ended (${code})`)));
  });
}

const httpLog = path.join(files.dir, 'http.log');
const ftpRoot = path.join(files.dir, 'ftp');
let httpPort;
let ftpPort;

const lastRequest = () => readFileSync(httpLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).at(-1);
const partText = (part) => Buffer.from(part.content, 'base64').toString('utf8');
const waitForLog = (page, pattern) => page.waitForFunction(
  (source) => [...document.querySelectorAll('#log li')].some((li) => new RegExp(source).test(li.textContent)),
  pattern.source, { timeout: 60000 });

before(async () => {
  mkdirSync(path.join(ftpRoot, 'in'), { recursive: true });
  httpPort = await startPeer('http_peer.py', ['--log', httpLog]);
  ftpPort = await startPeer('ftp_peer.py', ['--root', ftpRoot, '--log', path.join(files.dir, 'ftp.log'), '--password', 'pw']);
  await service.start();
  web = await serveWeb();
  service.trust({ approved: [web.origin] });
  browser = await launchBrowser();
  demo = await openDemo(browser, web.url);
  const { page } = demo;
  await page.waitForFunction(() => document.querySelectorAll('#device option').length === 1);
  await page.setChecked('#showDialog', false);
  await page.fill('#dpiX', '50');
  await page.fill('#dpiY', '50');
  await page.check('#autoFeedEnable');
  await page.click('#btnScan');
  await page.waitForFunction((n) => document.body.dataset.pages === String(n) && document.body.dataset.scanning === '0',
    SHEETS, { timeout: 60000 });
});

after(async () => {
  await browser?.close();
  await web?.close();
  await service.dispose();
  for (const child of peers) child.kill();
  files.cleanup();
});

test('the demo uploads all pages as a PDF and shows the server\'s JSON answer', { timeout: 60000 }, async () => {
  const { page } = demo;
  await page.fill('#uploadUrl', `http://127.0.0.1:${httpPort}/json`);
  await page.fill('#uploadId', 'a b/c');
  await page.fill('#uploadDesc', '中文');
  await page.click('#btnUploadPdf');
  await waitForLog(page, /PDF 文档已上传（2 张），服务器答复：\{"ok":true,"text":"完成"\}/);

  const request = lastRequest();
  const parts = request.form.parts;
  assert.deepEqual(parts.map((p) => p.name), ['imageCount', 'id', 'desc', 'image']);
  assert.deepEqual(parts.slice(0, 3).map(partText), ['2', 'a+b%2Fc', '%E4%B8%AD%E6%96%87']);
  assert.match(parts[3].filename, /^~~[0-9A-F]{1,4}\.pdf$/);
  const pdf = path.join(files.dir, 'sent.pdf');
  writeFileSync(pdf, Buffer.from(parts[3].content, 'base64'));
  assert.equal(pdfPageCount(pdf), SHEETS);
});

test('the selected page goes up as a JPEG; a failing server is reported', { timeout: 60000 }, async () => {
  const { page } = demo;
  await page.click('#thumbs .thumb[data-index="1"]');
  await page.fill('#uploadUrl', `http://127.0.0.1:${httpPort}/plain`);
  await page.click('#btnUploadJpg');
  await waitForLog(page, /第 2 页已上传（2 张），服务器答复：ok/);
  const parts = lastRequest().form.parts;
  assert.deepEqual(parts.map((p) => p.name), ['imageCount', 'id', 'desc', 'imageIndex', 'image']);
  assert.equal(partText(parts[3]), '1');
  assert.match(parts[4].filename, /^~~[0-9A-F]{1,4}\.jpg$/);

  await page.fill('#uploadUrl', `http://127.0.0.1:${httpPort}/status/500`);
  await page.click('#btnUploadTiff');
  await waitForLog(page, /TIFF 文档已上传（2 张），服务器答复：\{"network":false,"msg":"upload failed!"\}/);
});

test('the demo stores the PDF on an FTP server', { timeout: 60000 }, async () => {
  const { page } = demo;
  await page.click('#upload summary');
  await page.fill('#ftpServer', '127.0.0.1');
  await page.fill('#ftpPort', String(ftpPort));
  await page.fill('#ftpUser', 'scan');
  await page.fill('#ftpPassword', 'pw');
  await page.fill('#ftpPath', 'in');
  await page.fill('#ftpFile', 'demo.pdf');
  await page.click('#btnFtp');
  await waitForLog(page, /FTP 上传成功（2 张）/);
  assert.equal(pdfPageCount(path.join(ftpRoot, 'in', 'demo.pdf')), SHEETS);

  await page.fill('#ftpPassword', 'wrong');
  await page.click('#btnFtp');
  await waitForLog(page, /FTP 上传失败/);
  assert.deepEqual(demo.problems, []);
  assert.ok(!(await demoLog(page)).some((line) => line.includes('wrong')), 'the password is not shown');
});
