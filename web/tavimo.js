// tavimo web client: talks to the tavimo scanning service on this machine.
//
// Plain ES module, no dependencies, no build step:
//   import { TavimoClient } from './tavimo.js';
//   const client = new TavimoClient();
//   await client.connect();                  // probes ws://127.0.0.1:1001, 2001, 3001, 4001, 5001
//   client.on('getImageById', (page) => …);  // every scanned page, as it arrives
//   const done = await client.startScan({ dpi_x: 200, dpi_y: 200, colorMode: 'RGB' });
//
// The service handles the messages of all its connections one at a time, in arrival order, and
// answers each command (most of them) with one JSON object whose cmd_type is the command's name
// ("startScan" answers "scanComplete"). It answers nothing when a command fails, when
// "openClientLocalfile" is cancelled, and never for "clearAll" and "setUploadButtonVisible".
// Three kinds of messages arrive unasked: "getImageById" (a scanned page), "imageEdited", "upload".

export const HOST = '127.0.0.1';
export const WS_PORTS = Object.freeze([1001, 2001, 3001, 4001, 5001]);
export const HTTP_PORTS = Object.freeze([1034, 1134, 2134, 3134, 4134]);

/** Command name -> cmd_type of its reply (null: the service never answers it). */
export const COMMANDS = Object.freeze({
  getDevicesList: 'getDevicesList',
  selectScanDevice: 'selectScanDevice',
  startScan: 'scanComplete',
  clearAll: null,
  getImageCount: 'getImageCount',
  getAllImage: 'getAllImage',
  getImageById: 'getImageById',
  loadImageFromUrl: 'loadImageFromUrl',
  rotateImage: 'rotateImage',
  getImageSize: 'getImageSize',
  uploadAllImageAsPdfToUrl: 'uploadAllImageAsPdfToUrl',
  uploadAllImageAsTiffToUrl: 'uploadAllImageAsTiffToUrl',
  uploadJpgImageByIndex: 'uploadJpgImageByIndex',
  saveAllImageToLocal: 'saveAllImageToLocal',
  openClientLocalfile: 'openClientLocalfile',
  ftpUploadAllImage: 'ftpUploadAllImage',
  deleteImageByIndex: 'deleteImageByIndex',
  setProcessing: 'setProcessing',
  getImageText: 'getImageText',
  setUploadButtonVisible: null,
  focus: 'focus',
  hidden: 'hidden',
});

/** cmd_type values the service sends without being asked. */
export const PUSH_TYPES = Object.freeze(['getImageById', 'imageEdited', 'upload']);

const SCAN_CONFIG_TRUTHS = ['showUI', 'showDialog', 'autoFeedEnable', 'autoFeed', 'dupxMode', 'autoDeskew',
  'autoBorderDetection'];
const SCAN_CONFIG_NUMBERS = ['dpi_x', 'dpi_y', 'deviceIndex'];

/**
 * Error of this client. `code` tells the cause:
 * NO_SERVICE, PERMISSION_DENIED, NOT_ALLOWED, NOT_CONNECTED, CLOSED, TIMEOUT, NO_REPLY, NO_PAGES,
 * HTTP_ERROR.
 */
export class TavimoError extends Error {
  constructor(code, message, details) {
    super(message);
    this.name = 'TavimoError';
    this.code = code;
    if (details !== undefined) this.details = details;
  }
}

// Whole number the service reads from an index or angle value (integer reading rule), or null
// when it cannot be foreseen.
function expectedInteger(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? Math.trunc(value) : null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'string') {
    const text = value.trim();
    if (text !== value || text === '') return null;
    const n = Number(text);
    return Number.isFinite(n) && /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text) ? Math.trunc(n) : null;
  }
  return null;
}

/**
 * Pairs the service's messages with the requests waiting for them. Pure bookkeeping: no sockets.
 *
 * Replies come back in the order the requests were sent, but a request may never be answered, so
 * a message is matched to the oldest waiting request that expects its cmd_type (and, where the
 * reply echoes them, the same imageIndex / angle). When a reply that only the requester can get
 * arrives, every older waiting request is known to have gone unanswered: those are handed back
 * in `dropped`.
 *
 * "getImageById" is both a reply and the push of a scanned page. While a "startScan" sent before
 * every waiting "getImageById" request is pending, the service is busy scanning and cannot answer
 * them, so each such message is a push; otherwise it answers the oldest waiting "getImageById"
 * request whose index fits, and with none waiting it is a push.
 */
export class ReplyMatcher {
  constructor() {
    this.pending = [];
    this._seq = 0;
  }

  /** Registers a request that expects a reply; returns its entry. */
  add(command, request = {}) {
    const replyType = COMMANDS[command];
    if (replyType === undefined) throw new TypeError(`tavimo: unknown command "${command}"`);
    if (replyType === null) throw new TypeError(`tavimo: "${command}" gets no reply`);
    const expect = {};
    if ('index' in request && ['getImageById', 'rotateImage', 'getImageSize', 'uploadJpgImageByIndex', 'getImageText'].includes(command)) {
      const index = expectedInteger(request.index);
      if (index !== null) expect.imageIndex = index;
    }
    if (command === 'rotateImage' && 'angle' in request) {
      const angle = expectedInteger(request.angle);
      if (angle !== null) expect.angle = angle;
    }
    const entry = { id: ++this._seq, command, replyType, expect };
    this.pending.push(entry);
    return entry;
  }

  /** Forgets a waiting request (timed out, given up); true when it was waiting. */
  remove(entry) {
    const at = this.pending.indexOf(entry);
    if (at < 0) return false;
    this.pending.splice(at, 1);
    return true;
  }

  /** Takes every waiting request out (connection lost). */
  clear() {
    const all = this.pending;
    this.pending = [];
    return all;
  }

  /**
   * Classifies one message from the service.
   * @returns {{kind:'reply', entry, dropped:Array}|{kind:'push'}|{kind:'unmatched'}}
   */
  route(message) {
    const type = message && typeof message === 'object' ? message.cmd_type : undefined;
    if (typeof type !== 'string') return { kind: 'unmatched' };
    if (type === 'getImageById') {
      for (const entry of this.pending) {
        if (entry.command === 'startScan') return { kind: 'push' };
        if (entry.replyType === type && this._fits(entry, message)) {
          this.remove(entry);
          return { kind: 'reply', entry, dropped: [] };
        }
      }
      return { kind: 'push' };
    }
    if (PUSH_TYPES.includes(type)) return { kind: 'push' };
    const at = this.pending.findIndex((entry) => entry.replyType === type && this._fits(entry, message));
    if (at < 0) return { kind: 'unmatched' };
    const entry = this.pending[at];
    const dropped = this.pending.splice(0, at + 1);
    dropped.pop();
    return { kind: 'reply', entry, dropped };
  }

  _fits(entry, message) {
    for (const [key, value] of Object.entries(entry.expect)) {
      if (key in message && message[key] !== value) return false;
    }
    return true;
  }
}

/**
 * State of the browser's permission for this page to reach the loopback address:
 * 'granted', 'denied', 'prompt', or 'unknown' when the browser has no such permission (or hides it).
 */
export async function localNetworkPermission() {
  const permissions = globalThis.navigator && globalThis.navigator.permissions;
  if (!permissions || typeof permissions.query !== 'function') return 'unknown';
  // The permission's name has changed between browser versions; ask for each known one.
  for (const name of ['loopback-network', 'local-network-access', 'local-network']) {
    try {
      const status = await permissions.query({ name });
      if (status && typeof status.state === 'string') return status.state;
    } catch (_) {
      // not a permission this browser knows
    }
  }
  return 'unknown';
}

function pageHost() {
  const loc = globalThis.location;
  return loc && loc.hostname ? loc.hostname.replace(/^\[|\]$/g, '') : '';
}

function pageOrigin() {
  const loc = globalThis.location;
  return loc && loc.origin ? loc.origin : 'this page';
}

function pageIsLoopback() {
  const host = pageHost();
  return host === 'localhost' || host === '::1' || /^127\./.test(host) || host.endsWith('.localhost');
}

function pageContextHint() {
  const loc = globalThis.location;
  if (!loc || !loc.protocol) return '';
  const host = pageHost();
  const local = host === 'localhost' || host === '::1' || /^127\./.test(host) || host.endsWith('.localhost')
    || /^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.|169\.254\.)/.test(host) || /^f[cd]/i.test(host);
  if (loc.protocol === 'http:' && !local) {
    return ' This page is served over plain http from a public address: browsers refuse its requests to'
      + ' 127.0.0.1. Serve the page over https.';
  }
  return '';
}

function permissionHint(state) {
  if (state === 'denied') {
    return ' The browser denies this page access to the local network / loopback address: allow local'
      + ' network access in the site settings and reload.';
  }
  if (state === 'prompt' && !pageIsLoopback()) {
    return ' The browser may ask the user before this page reaches 127.0.0.1: if it shows a local network'
      + ' access prompt, accept it (connect from a user action such as a click) and try again.';
  }
  return '';
}

// What a page can tell its user while the first connection attempt waits: where the service's
// question is, and that the browser may ask first.
function approvalWaitMessage(permission) {
  const browser = permission === 'prompt' && !pageIsLoopback()
    ? ' If the browser asks whether this page may access the local network, allow that first.'
    : '';
  return `tavimo: waiting for the user to allow this site (${pageOrigin()}) to use the scanner.${browser}`
    + ' The question appears on this computer\'s desktop in a window titled "提示" ("Note" when tavimo runs'
    + ' in English) from tavimo, possibly behind the browser window; tavimo\'s icon in the system tray'
    + ' shows that a question waits. The answer is awaited for up to a minute.';
}

const BACKOFF_MS = [250, 500, 1000, 2000, 4000, 8000];

/**
 * Client of the tavimo service. One WebSocket connection; reconnects by itself after the service
 * went away (backoff, all ports probed again).
 */
export class TavimoClient {
  /**
   * @param {object} [options]
   * @param {string} [options.host] default '127.0.0.1'
   * @param {number[]} [options.ports] WebSocket ports, tried in order
   * @param {number[]} [options.httpPorts] document endpoint ports, tried in order
   * @param {number} [options.timeout] default time limit of every command in ms (0: wait for ever)
   * @param {number} [options.probeTimeout] time limit of one port's connection attempt (ms)
   * @param {number} [options.approvalTimeout] time limit of the first port's attempt, which waits
   *   while the service asks its user whether this site may use the scanner (ms, default 65000)
   * @param {number} [options.approvalNoticeDelay] how long the first port's attempt may take before
   *   the client reports it as waiting for the user's approval ('approvalWait' event; ms, default 1000)
   * @param {boolean} [options.reconnect] reconnect after a lost connection (default true)
   * @param {number} [options.maxReconnectDelay] longest pause between reconnect rounds (ms)
   * @param {Function} [options.WebSocket] WebSocket constructor (default: the browser's)
   * @param {Function} [options.fetch] fetch function (default: the browser's)
   */
  constructor(options = {}) {
    this.host = options.host || HOST;
    this.ports = [...(options.ports || WS_PORTS)];
    this.httpPorts = [...(options.httpPorts || HTTP_PORTS)];
    this.timeout = options.timeout || 0;
    this.probeTimeout = options.probeTimeout || 3000;
    this.approvalTimeout = options.approvalTimeout || 65000;
    this.approvalNoticeDelay = options.approvalNoticeDelay || 1000;
    this.reconnect = options.reconnect !== false;
    this.maxReconnectDelay = options.maxReconnectDelay || 10000;
    this._WebSocket = options.WebSocket || globalThis.WebSocket;
    this._fetch = options.fetch || (globalThis.fetch ? globalThis.fetch.bind(globalThis) : null);
    this._listeners = new Map();
    this._matcher = new ReplyMatcher();
    this._socket = null;
    this._port = null;
    this._httpPort = null;
    this._state = 'idle';
    this._connecting = null;
    this._reconnectTimer = null;
    this._attempt = 0;
    this._waiters = new Map(); // entry -> { resolve, reject, timer }
    this._everOpened = false;
    this._refused = false; // the service runs but refused this site at the last connect
    this._awaitingApproval = false;
  }

  /** 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed' */
  get state() { return this._state; }
  /** WebSocket port in use, or null. */
  get port() { return this._port; }
  get connected() { return this._state === 'open'; }
  /** True while a connection attempt waits longer than approvalNoticeDelay (see 'approvalWait'). */
  get awaitingApproval() { return this._awaitingApproval; }

  // ---- events ---------------------------------------------------------------------------------

  /**
   * Listens to an event; returns a function that stops listening.
   * Events: 'getImageById', 'imageEdited', 'upload' (pushes, with the message), 'push' (any push),
   * 'open' ({port, reconnected}), 'close' ({code, reason, willReconnect}),
   * 'reconnecting' ({attempt, delay}), 'unmatched' (a message nobody waited for), 'error',
   * 'approvalWait' ({port, permission, message}: the first port's attempt has waited
   * approvalNoticeDelay, most likely for the user's answer; it ends with 'open' or a failed connect).
   */
  on(event, fn) {
    if (typeof fn !== 'function') throw new TypeError('tavimo: listener must be a function');
    if (!this._listeners.has(event)) this._listeners.set(event, new Set());
    this._listeners.get(event).add(fn);
    return () => this.off(event, fn);
  }

  off(event, fn) {
    const set = this._listeners.get(event);
    if (set) set.delete(fn);
  }

  once(event, fn) {
    const off = this.on(event, (value) => { off(); fn(value); });
    return off;
  }

  _emit(event, value) {
    const set = this._listeners.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(value);
      } catch (err) {
        // A failing listener must not stop the others nor the reply matching.
        setTimeout(() => { throw err; }, 0);
      }
    }
  }

  // ---- connection -----------------------------------------------------------------------------

  /** Connects (if not connected yet); resolves with the port. */
  connect() {
    if (this._state === 'open') return Promise.resolve(this._port);
    if (this._connecting) return this._connecting;
    this._clearReconnect();
    if (this._state === 'reconnecting') {
      // Try at once instead of waiting for the next round; keep reconnecting if it fails.
      this._connecting = this._probeAll(true).finally(() => { this._connecting = null; });
      this._connecting.catch(() => { if (this._state === 'reconnecting') this._scheduleReconnect(); });
      return this._connecting;
    }
    this._state = 'connecting';
    this._connecting = this._probeAll(false).finally(() => { this._connecting = null; });
    return this._connecting;
  }

  /** Closes the connection and stops reconnecting. Waiting commands are rejected. */
  close() {
    this._state = 'closed';
    this._clearReconnect();
    const socket = this._socket;
    this._socket = null;
    this._port = null;
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.onerror = null;
      try { socket.close(1000, 'client closed'); } catch (_) { /* already closed */ }
    }
    this._failAll('CLOSED', 'tavimo: the connection was closed by the page');
  }

  async _probeAll(reconnecting) {
    // The permission's state only explains a failure: browsers report 'prompt' (or even 'denied')
    // for pages that reach the loopback address without asking anybody, so the ports are always tried.
    const permission = await localNetworkPermission();
    if (typeof this._WebSocket !== 'function') {
      if (!reconnecting) this._state = 'idle';
      throw new TavimoError('NO_SERVICE', 'tavimo: this browser has no WebSocket support');
    }
    const failures = [];
    for (const [i, port] of this.ports.entries()) {
      if (this._state === 'closed') throw new TavimoError('CLOSED', 'tavimo: the connection was closed by the page');
      // A pending permission prompt, or the service asking its user whether this site may use
      // the scanner, holds the first attempt until the user has answered. A port where nothing
      // listens fails at once, so the long limit costs nothing when the service is not running.
      const asking = permission === 'prompt' && i === 0 && !pageIsLoopback();
      const limit = i === 0 ? Math.max(this.probeTimeout, this.approvalTimeout, asking ? 60000 : 0) : this.probeTimeout;
      // An approved site's handshake completes at once; one that is still held after a moment is
      // most likely waiting for the user, who has to be told where the question is.
      const notice = i === 0 ? setTimeout(() => {
        this._awaitingApproval = true;
        this._emit('approvalWait', { port, permission, message: approvalWaitMessage(permission) });
      }, this.approvalNoticeDelay) : null;
      try {
        const socket = await this._open(port, limit).finally(() => {
          clearTimeout(notice);
          this._awaitingApproval = false;
        });
        if (this._state === 'closed') {
          socket.close();
          throw new TavimoError('CLOSED', 'tavimo: the connection was closed by the page');
        }
        this._refused = false;
        this._attach(socket, port);
        return port;
      } catch (err) {
        if (err instanceof TavimoError && err.code === 'CLOSED') throw err;
        failures.push({ port, error: String(err && err.message ? err.message : err) });
      }
    }
    if (!reconnecting) this._state = 'idle';
    // A browser shows a refused handshake (403) like a port where nothing listens. The client
    // file is served to pages of every origin: when it answers, the service runs and has
    // refused this site.
    const running = await this._serviceRuns();
    this._refused = running !== null;
    if (running !== null) {
      throw new TavimoError('NOT_ALLOWED', `tavimo: the user has not allowed this site (${pageOrigin()}) to use`
        + ' the scanner. The scanning service on this computer asks its user once per site; to ask again,'
        + ' the user removes the site in the tray menu "已批准的网站…" of tavimo (or an administrator'
        + ' approves it in trust.json).', { port: running, failures });
    }
    const url = `ws://${this.host}`;
    throw new TavimoError(permission === 'denied' ? 'PERMISSION_DENIED' : 'NO_SERVICE',
      `tavimo: the scanning service does not answer on ${url} ports `
      + `${this.ports.join(', ')}. Is tavimo running?` + permissionHint(permission) + pageContextHint(),
    { permission, failures });
  }

  // The first WebSocket port whose client file answers (any origin may read it), or null.
  async _serviceRuns() {
    if (!this._fetch) return null;
    for (const port of this.ports) {
      const controller = typeof AbortController === 'function' ? new AbortController() : null;
      const timer = controller ? setTimeout(() => controller.abort(), this.probeTimeout) : null;
      try {
        const response = await this._fetch(`http://${this.host}:${port}/sgcWebSockets.js`, {
          method: 'HEAD', cache: 'no-store', signal: controller ? controller.signal : undefined,
        });
        if (response.ok) return port;
      } catch (_) {
        // nothing there, or refused
      } finally {
        if (timer) clearTimeout(timer);
      }
    }
    return null;
  }

  _open(port, limit) {
    return new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new this._WebSocket(`ws://${this.host}:${port}`);
      } catch (err) {
        reject(err);
        return;
      }
      let settled = false;
      const finish = (ok, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        socket.onopen = socket.onerror = socket.onclose = null;
        if (ok) {
          resolve(socket);
        } else {
          try { socket.close(); } catch (_) { /* not open */ }
          reject(value);
        }
      };
      const timer = setTimeout(() => finish(false, new Error(`no answer within ${limit} ms`)), limit);
      socket.onopen = () => finish(true);
      socket.onerror = () => finish(false, new Error('connection refused'));
      socket.onclose = (ev) => finish(false, new Error(`closed (${ev && ev.code})`));
    });
  }

  _attach(socket, port) {
    const reconnected = this._everOpened;
    this._socket = socket;
    this._port = port;
    this._state = 'open';
    this._attempt = 0;
    this._everOpened = true;
    socket.onmessage = (ev) => this._onMessage(ev.data);
    socket.onerror = () => {};
    socket.onclose = (ev) => this._onClose(socket, ev);
    this._emit('open', { port, reconnected });
  }

  _onClose(socket, ev) {
    if (socket !== this._socket) return;
    this._socket = null;
    this._port = null;
    this._failAll('CLOSED', 'tavimo: the connection to the scanning service was lost before the reply came'
      + ' (the service stopped or restarted; the command may or may not have run)');
    const willReconnect = this.reconnect && this._state !== 'closed';
    this._emit('close', { code: ev && ev.code, reason: ev && ev.reason, willReconnect });
    if (willReconnect) {
      this._state = 'reconnecting';
      this._scheduleReconnect();
    } else if (this._state !== 'closed') {
      this._state = 'idle';
    }
  }

  _scheduleReconnect() {
    const delay = Math.min(BACKOFF_MS[Math.min(this._attempt, BACKOFF_MS.length - 1)], this.maxReconnectDelay);
    this._attempt += 1;
    this._emit('reconnecting', { attempt: this._attempt, delay });
    this._reconnectTimer = setTimeout(() => {
      this._reconnectTimer = null;
      if (this._state !== 'reconnecting') return;
      this._connecting = this._probeAll(true).finally(() => { this._connecting = null; });
      this._connecting.catch((err) => {
        if (this._state !== 'reconnecting') return;
        this._emit('error', err);
        this._scheduleReconnect();
      });
    }, delay);
  }

  _clearReconnect() {
    if (this._reconnectTimer !== null) clearTimeout(this._reconnectTimer);
    this._reconnectTimer = null;
  }

  _failAll(code, message) {
    for (const entry of this._matcher.clear()) this._settle(entry, new TavimoError(code, message, { command: entry.command }));
  }

  _onMessage(data) {
    if (typeof data !== 'string') return;
    let message;
    try {
      message = JSON.parse(data);
    } catch (_) {
      this._emit('unmatched', data);
      return;
    }
    const routed = this._matcher.route(message);
    if (routed.kind === 'reply') {
      for (const entry of routed.dropped) {
        this._settle(entry, new TavimoError('NO_REPLY', `tavimo: the service answered a later command, so "${entry.command}"`
          + ' will not be answered (it failed on the service side or was cancelled)', { command: entry.command }));
      }
      this._settle(routed.entry, null, message);
    } else if (routed.kind === 'push') {
      this._emit(message.cmd_type, message);
      this._emit('push', message);
    } else {
      this._emit('unmatched', message);
    }
  }

  _settle(entry, error, value) {
    const waiter = this._waiters.get(entry);
    if (!waiter) return;
    this._waiters.delete(entry);
    clearTimeout(waiter.timer);
    if (error) waiter.reject(error);
    else waiter.resolve(value);
  }

  // ---- commands -------------------------------------------------------------------------------

  /**
   * Sends any command. Resolves with the reply object, or with undefined once sent for the
   * commands the service never answers. options.timeout (ms) overrides the client's default.
   */
  send(command, args = {}, options = {}) {
    if (!(command in COMMANDS)) return Promise.reject(new TypeError(`tavimo: unknown command "${command}"`));
    if (this._state !== 'open' || !this._socket) {
      const why = this._state === 'reconnecting' ? ' (reconnecting to the service)' : ' (call connect() first)';
      return Promise.reject(new TavimoError('NOT_CONNECTED', `tavimo: not connected to the scanning service${why}`,
        { command }));
    }
    const { cmd_type: ignored, ...rest } = args; // eslint-disable-line no-unused-vars
    const text = JSON.stringify({ cmd_type: command, ...rest });
    if (COMMANDS[command] === null) {
      try {
        this._socket.send(text);
      } catch (err) {
        return Promise.reject(new TavimoError('NOT_CONNECTED', `tavimo: could not send "${command}": ${err.message}`));
      }
      return Promise.resolve(undefined);
    }
    const entry = this._matcher.add(command, args);
    const timeout = options.timeout !== undefined ? options.timeout : this.timeout;
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject, timer: null };
      this._waiters.set(entry, waiter);
      if (timeout > 0) {
        waiter.timer = setTimeout(() => {
          this._matcher.remove(entry);
          this._settle(entry, new TavimoError('TIMEOUT', `tavimo: no reply to "${command}" within ${timeout} ms`
            + ' (the service answers nothing when a command fails, and only after the commands before it)',
          { command }));
        }, timeout);
      }
      try {
        this._socket.send(text);
      } catch (err) {
        this._matcher.remove(entry);
        this._settle(entry, new TavimoError('NOT_CONNECTED', `tavimo: could not send "${command}": ${err.message}`));
      }
    });
  }

  /** Scanner names and the selected position: {cmd_type, devices, currentIndex}. */
  async getDevicesList(options) { return this.send('getDevicesList', {}, options); }

  /** Selects a scanner; answers its name, colour mode and option states. */
  async selectScanDevice(deviceIndex, options) {
    return this.send('selectScanDevice', { deviceIndex: integerArg('deviceIndex', deviceIndex) }, options);
  }

  /**
   * Scans. Missing config members have the service's defaults (resolutions 0, black-and-white,
   * first scanner, options off), so pass every one you care about. Pages arrive as
   * 'getImageById' events while this waits; resolves with
   * {imageBeforeCount, cmd_type:'scanComplete', imageAfterCount, imageCount}.
   */
  async startScan(config = {}, options) {
    return this.send('startScan', { config: scanConfig(config) }, options);
  }

  /** Removes every page. No reply: resolves once sent. */
  async clearAll(options) { return this.send('clearAll', {}, options); }

  async getImageCount(options) { return this.send('getImageCount', {}, options); }

  /** All pages as base64 JPEG texts in `images` (absent when there is no page). */
  async getAllImage(options) { return this.send('getAllImage', {}, options); }

  /** One page as base64 JPEG text; empty text for a position outside the list. */
  async getImageById(index, options) {
    return this.send('getImageById', { index: integerArg('index', index) }, options);
  }

  /** Replaces all pages by the image / PDF / TIFF document at url. */
  async loadImageFromUrl(url, options) { return this.send('loadImageFromUrl', { url: textArg('url', url) }, options); }

  /** Rotates a page by angle degrees (counter-clockwise when positive); answers the rotated page. */
  async rotateImage(index, angle, options) {
    return this.send('rotateImage', { index: integerArg('index', index), angle: integerArg('angle', angle) }, options);
  }

  async getImageSize(index, options) {
    return this.send('getImageSize', { index: integerArg('index', index) }, options);
  }

  async uploadAllImageAsPdfToUrl(url, id = '', desc = '', options) {
    return this.send('uploadAllImageAsPdfToUrl', uploadArgs(url, id, desc), options);
  }

  async uploadAllImageAsTiffToUrl(url, id = '', desc = '', options) {
    return this.send('uploadAllImageAsTiffToUrl', uploadArgs(url, id, desc), options);
  }

  async uploadJpgImageByIndex(url, index, id = '', desc = '', options) {
    return this.send('uploadJpgImageByIndex', { ...uploadArgs(url, id, desc), index: integerArg('index', index) },
      options);
  }

  /** Writes all pages into one file on this machine; the extension chooses the format. */
  async saveAllImageToLocal(filename, options) {
    return this.send('saveAllImageToLocal', { filename: textArg('filename', filename) }, options);
  }

  /**
   * Lets the user pick a file on this machine and loads its pages. The service answers only when a
   * file was chosen: a cancelled dialog is never answered, so pass a timeout, or the promise
   * rejects with NO_REPLY once a later command is answered.
   */
  async openClientLocalfile(options) { return this.send('openClientLocalfile', {}, options); }

  /** Stores all pages as one PDF on an FTP server: {serverIp, port, username, password, serverPath, filename}. */
  async ftpUploadAllImage(target, options) {
    const t = target || {};
    return this.send('ftpUploadAllImage', {
      serverIp: textArg('serverIp', t.serverIp),
      port: integerArg('port', t.port === undefined ? 21 : t.port),
      username: textArg('username', t.username === undefined ? '' : t.username),
      password: textArg('password', t.password === undefined ? '' : t.password),
      serverPath: textArg('serverPath', t.serverPath === undefined ? '' : t.serverPath),
      filename: textArg('filename', t.filename),
    }, options);
  }

  async deleteImageByIndex(index, options) {
    return this.send('deleteImageByIndex', { index: integerArg('index', index) }, options);
  }

  /**
   * Changes page processing settings: any of `ocr`, `ocrLanguages` (e.g. "chi_sim+eng"),
   * `autoRotate`, `pdfA` (true/false) and `blankPages` ("keep", "mark", "remove"). Resolves with
   * every setting; a refused value changes nothing and the reply carries `error` (English text).
   */
  async setProcessing(settings = {}, options) {
    const args = {};
    for (const key of ['ocr', 'ocrLanguages', 'autoRotate', 'pdfA', 'blankPages']) {
      if (settings[key] !== undefined) args[key] = settings[key];
    }
    return this.send('setProcessing', args, options);
  }

  /**
   * The recognised text of the page at index: `text` (lines separated by "\n") and `words`
   * ({text, x, y, w, h, conf} in page pixels). Waits for the recognition (seconds per page).
   */
  async getImageText(index, options) {
    return this.send('getImageText', { index: integerArg('index', index) }, options);
  }

  /** Shows or hides the upload button of the service's window. No reply: resolves once sent. */
  async setUploadButtonVisible(visible, options) {
    return this.send('setUploadButtonVisible', { visible: Boolean(visible) }, options);
  }

  /** Brings the service's window to the front. */
  async focus(options) { return this.send('focus', {}, options); }

  /** Hides the service's window (the service keeps running). */
  async hidden(options) { return this.send('hidden', {}, options); }

  // ---- document endpoint ----------------------------------------------------------------------

  /** Address of all pages as one document: kind 'pdf' or 'tiff'. Probes the HTTP ports once. */
  async documentUrl(kind) {
    if (kind !== 'pdf' && kind !== 'tiff') throw new TypeError('tavimo: document kind must be "pdf" or "tiff"');
    const port = await this._httpEndpoint();
    return `http://${this.host}:${port}/${kind}`;
  }

  /** All pages as one PDF or TIFF document (Blob). */
  async fetchDocument(kind, options = {}) {
    const url = await this.documentUrl(kind);
    const timeout = options.timeout !== undefined ? options.timeout : this.timeout;
    const controller = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = timeout > 0 && controller ? setTimeout(() => controller.abort(), timeout) : null;
    let response;
    try {
      response = await this._fetch(url, { cache: 'no-store', signal: controller ? controller.signal : undefined });
    } catch (err) {
      if (controller && controller.signal.aborted) {
        throw new TavimoError('TIMEOUT', `tavimo: the ${kind.toUpperCase()} document did not arrive within ${timeout} ms`);
      }
      // A refused connection and a refused cross-origin answer look alike; ask the port again.
      // With no pages the service answers without CORS headers, which the browser refuses; a
      // site the user has not allowed gets a 403 without them, which looks the same here: the
      // WebSocket's last connect tells them apart.
      if (this._refused && this._state !== 'open') {
        throw new TavimoError('NOT_ALLOWED', `tavimo: the user has not allowed this site (${pageOrigin()}) to use`
          + ' the scanner, so the document cannot be fetched.');
      }
      if (await this._httpAnswers(this._httpPort)) {
        throw new TavimoError('NO_PAGES', 'tavimo: the service holds no pages, so there is no document'
          + ' (an empty page list is answered without CORS headers, which the browser refuses)');
      }
      this._httpPort = null;
      throw new TavimoError('NO_SERVICE', `tavimo: the document endpoint stopped answering (${err.message})`);
    } finally {
      if (timer) clearTimeout(timer);
    }
    if (!response.ok) {
      throw new TavimoError('HTTP_ERROR', `tavimo: the document endpoint answered ${response.status}: `
        + (await response.text().catch(() => '')));
    }
    const blob = await response.blob();
    if (blob.size === 0) throw new TavimoError('NO_PAGES', 'tavimo: the service holds no pages, so there is no document');
    return blob;
  }

  async _httpEndpoint() {
    if (this._httpPort !== null) return this._httpPort;
    if (!this._fetch) throw new TavimoError('NO_SERVICE', 'tavimo: this browser has no fetch support');
    for (const port of this.httpPorts) {
      if (await this._httpAnswers(port)) {
        this._httpPort = port;
        return port;
      }
    }
    const permission = await localNetworkPermission();
    throw new TavimoError('NO_SERVICE', `tavimo: the document endpoint does not answer on http://${this.host} ports `
      + `${this.httpPorts.join(', ')}. Is tavimo running?` + permissionHint(permission) + pageContextHint(),
    { permission });
  }

  // A path that is neither "/pdf" nor "/tiff" is answered at once with an empty 200; "no-cors"
  // lets that opaque answer count without CORS headers, while a refused connection still throws.
  async _httpAnswers(port) {
    if (port === null || port === undefined) return false;
    const controller = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = controller ? setTimeout(() => controller.abort(), this.probeTimeout) : null;
    try {
      await this._fetch(`http://${this.host}:${port}/`, {
        mode: 'no-cors', cache: 'no-store', signal: controller ? controller.signal : undefined,
      });
      return true;
    } catch (_) {
      return false;
    } finally {
      if (timer) clearTimeout(timer);
    }
  }
}

// ---- argument checks: the service drops a command silently on a value it cannot read -------------

function integerArg(name, value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`tavimo: ${name} must be a finite number`);
  }
  return value;
}

function textArg(name, value) {
  if (typeof value !== 'string') throw new TypeError(`tavimo: ${name} must be a string`);
  return value;
}

function uploadArgs(url, id, desc) {
  return { url: textArg('url', url), id: textArg('id', String(id)), desc: textArg('desc', String(desc)) };
}

/** What a scan does with blank pages: 'keep' (as scanned), 'mark' (kept, marked in the window's
 * strip) or 'remove' (neither pushed nor counted). */
export const BLANK_PAGES = Object.freeze(['keep', 'mark', 'remove']);

function blankPagesArg(value) {
  if (!BLANK_PAGES.includes(value)) {
    throw new TypeError("tavimo: blankPages must be 'keep', 'mark' or 'remove'");
  }
  return value;
}

function scanConfig(config) {
  if (config === null || typeof config !== 'object' || Array.isArray(config)) {
    throw new TypeError('tavimo: startScan config must be an object');
  }
  const out = {};
  for (const [key, value] of Object.entries(config)) {
    if (value === undefined) continue;
    if (SCAN_CONFIG_TRUTHS.includes(key)) out[key] = Boolean(value);
    else if (SCAN_CONFIG_NUMBERS.includes(key)) out[key] = integerArg(key, value);
    else if (key === 'colorMode') out[key] = textArg(key, value);
    else if (key === 'blankPages') out[key] = blankPagesArg(value);
    else out[key] = value;
  }
  return out;
}

/** data: URL of a base64 JPEG text as the service sends it (line breaks removed). */
export function jpegDataUrl(imageBase64) {
  return 'data:image/jpeg;base64,' + String(imageBase64 || '').replace(/[\r\n]/g, '');
}

/** Blob of a base64 JPEG text as the service sends it. */
export function jpegBlob(imageBase64) {
  const binary = atob(String(imageBase64 || '').replace(/[\r\n]/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: 'image/jpeg' });
}

export default TavimoClient;
