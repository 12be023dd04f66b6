// What the browser tests stand on: the real service binary in a throw-away home, a static server
// for web/, and Debian's chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const E2E_DIR = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const REPO_DIR = path.resolve(E2E_DIR, '..', '..');
export const WEB_DIR = path.join(REPO_DIR, 'web');
export const WS_PORTS = [1001, 2001, 3001, 4001, 5001];
export const HTTP_PORTS = [1034, 1134, 2134, 3134, 4134];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tavimoBinary() {
  const bin = process.env.TAVIMO_BIN;
  if (!bin) throw new Error('set TAVIMO_BIN to the tavimo binary built by CMake (<build>/src/shell/tavimo)');
  if (!existsSync(bin)) throw new Error(`TAVIMO_BIN ${bin} does not exist`);
  return path.resolve(bin);
}

export function portAnswers(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    const done = (ok) => { socket.destroy(); resolve(ok); };
    socket.setTimeout(1000, () => done(false));
    socket.once('connect', () => done(true));
    socket.once('error', () => done(false));
  });
}

async function portsInUse() {
  const busy = [];
  for (const port of [...WS_PORTS, ...HTTP_PORTS]) if (await portAnswers(port)) busy.push(port);
  return busy;
}

/** A scratch folder removed by cleanup(). */
export function scratch(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `tavimo-e2e-${prefix}-`));
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * An X server of its own (Xvfb) for a service whose questions must really wait for an answer.
 * The server picks a free display number.
 */
export async function virtualDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x1024x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => server.once('exit', resolve));
  const number = await Promise.race([
    new Promise((resolve) => server.stdio[3].once('data', (d) => resolve(String(d).trim()))),
    exited.then(() => null),
  ]);
  if (number === null) throw new Error('Xvfb did not start');
  return {
    display: `:${number}`,
    stop: async () => {
      if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * The service binary with its own HOME / XDG folders: headless, or on `display` (e.g. from
 * virtualDisplay()), where its questions are real windows that wait. `scanner` is either
 * { virtualProfile: object } or { sane: { 'dll.conf': text, 'test.conf': text } }.
 */
export class Service {
  constructor(scanner, { display } = {}) {
    this.scanner = scanner;
    this.work = scratch('service');
    this.child = null;
    this.output = '';
    const home = path.join(this.work.dir, 'home');
    const runtime = path.join(this.work.dir, 'runtime');
    const sane = path.join(this.work.dir, 'sane');
    for (const dir of [home, path.join(home, '.config'), sane]) mkdirSync(dir, { recursive: true });
    mkdirSync(runtime, { mode: 0o700 });
    this.env = {
      ...process.env,
      QT_QPA_PLATFORM: display ? 'xcb' : 'offscreen',
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_RUNTIME_DIR: runtime,
      TMPDIR: this.work.dir,
      SANE_CONFIG_DIR: sane,
      LANG: 'C.UTF-8', // the window's texts as written (the tests read its questions)
    };
    for (const key of ['TAVIMO_VIRTUAL_SCANNER', 'LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'DISPLAY', 'WAYLAND_DISPLAY']) delete this.env[key];
    if (display) this.env.DISPLAY = display;
    const saneFiles = scanner.sane || { 'dll.conf': '' }; // no SANE backend unless asked for
    for (const [name, text] of Object.entries(saneFiles)) writeFileSync(path.join(sane, name), text);
    if (scanner.virtualProfile) {
      const profile = path.join(this.work.dir, 'virtual-scanner.json');
      writeFileSync(profile, JSON.stringify(scanner.virtualProfile, null, 2));
      this.env.TAVIMO_VIRTUAL_SCANNER = profile;
    }
  }

  /**
   * Writes the user's trust file: the sites (origins, e.g. 'http://127.0.0.1:8000') that may use
   * the service, and those refused. The service reads it again when it changes.
   */
  trust({ approved = [], blocked = [] } = {}) {
    const dir = path.join(this.env.XDG_CONFIG_HOME, 'tavimo');
    mkdirSync(dir, { recursive: true });
    this.trustFile = path.join(dir, 'trust.json');
    writeFileSync(this.trustFile, JSON.stringify({ sites: { approved, blocked }, tls: { unverifiedHosts: [] } }, null, 2));
  }

  /** The trust file as the service left it. */
  readTrust() {
    return JSON.parse(readFileSync(path.join(this.env.XDG_CONFIG_HOME, 'tavimo', 'trust.json'), 'utf8'));
  }

  /** Starts the binary and waits until both listeners answer on their first port. */
  async start() {
    // Only one service can hold the fixed ports; wait for another test run's service to go away.
    for (let i = 0; ; i += 1) {
      const busy = await portsInUse();
      if (busy.length === 0) break;
      if (i >= 60) throw new Error(`ports ${busy.join(', ')} are taken by another program: stop it first`);
      await sleep(1000);
    }
    const child = spawn(tavimoBinary(), [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const keep = (chunk) => { this.output = (this.output + chunk).slice(-20000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    let gone = null;
    this.exited.then((how) => { gone = how; });
    for (let i = 0; i < 300; i += 1) {
      if (gone) throw new Error(`tavimo exited at start (${JSON.stringify(gone)}):\n${this.output}`);
      if (await portAnswers(WS_PORTS[0]) && await portAnswers(HTTP_PORTS[0])) return;
      await sleep(100);
    }
    throw new Error(`tavimo did not open ports ${WS_PORTS[0]} and ${HTTP_PORTS[0]}:\n${this.output}`);
  }

  /** Ends the binary (SIGTERM, then SIGKILL) and waits until its ports are free. */
  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(killer);
    }
    for (let i = 0; i < 100 && await portAnswers(WS_PORTS[0]); i += 1) await sleep(100);
  }

  async dispose() {
    await this.stop();
    this.work.cleanup();
  }
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ts': 'text/plain; charset=utf-8',
};

/** Serves web/ on 127.0.0.1 on a free port, like `python3 -m http.server` would. */
export async function serveWeb() {
  const server = createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(WEB_DIR, path.normalize(urlPath === '/' ? '/demo.html' : urlPath));
    if (!file.startsWith(WEB_DIR + path.sep) || !existsSync(file)) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`, // the origin to approve (Service.trust)
    url: `http://127.0.0.1:${port}/demo.html`,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

/** extraArgs: more Chromium switches, e.g. '--host-resolver-rules=MAP rebind.test 127.0.0.1'. */
export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', ...extraArgs],
  });
}

/**
 * Opens the demo page and waits until it is connected and has loaded the service's pages once.
 * The page speaks the browser's language: Chinese unless `locale` says otherwise.
 */
export async function openDemo(browser, url, { locale = 'zh-CN' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  await page.goto(url);
  await page.waitForSelector('body[data-state="open"]', { timeout: 20000 });
  await page.waitForFunction(() => Number(document.body.dataset.loads || 0) >= 1, null, { timeout: 20000 });
  return { page, context, problems };
}

/** Clicks a download button of the demo and saves what the browser downloaded. */
export async function downloadThrough(page, selector, file) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click(selector)]);
  await download.saveAs(file);
  return file;
}

export function pdfPageCount(file) {
  execFileSync('qpdf', ['--check', file], { stdio: 'pipe' });
  return Number(execFileSync('qpdf', ['--show-npages', file]).toString().trim());
}

export function tiffPageCount(file) {
  const info = execFileSync('tiffinfo', [file], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  return (info.match(/^TIFF Directory at offset/gm) || []).length;
}

/** The log lines the demo shows, newest first. */
export function demoLog(page) {
  return page.$$eval('#log li', (items) => items.map((li) => li.textContent));
}

/** Number of thumbnails whose JPEG the browser decoded. */
export function decodedThumbnails(page) {
  return page.$$eval('#thumbs .thumb img', (imgs) => imgs.filter((img) => img.complete && img.naturalWidth > 0).length);
}
