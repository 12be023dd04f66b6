// The web client's bookkeeping, without a browser or service: reply matching as a pure function,
// and the client's connection handling over a scripted WebSocket stand-in.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { ReplyMatcher, TavimoClient, TavimoError, COMMANDS, jpegDataUrl } from '../../../web/tavimo.js';

describe('ReplyMatcher', () => {
  // Each case: requests sent (command, args), then messages from the service, each with the expected
  // classification: 'push', 'unmatched', or the request number (0-based) it answers, plus the
  // request numbers it drops as never to be answered.
  const cases = [
    {
      name: 'pages pushed during a scan are pushes even with a getImageById waiting behind the scan',
      sent: [['startScan', { config: {} }], ['getImageById', { index: 0 }]],
      got: [
        [{ cmd_type: 'getImageById', imageCount: 1, imageIndex: 0 }, 'push'],
        [{ cmd_type: 'getImageById', imageCount: 2, imageIndex: 1 }, 'push'],
        [{ cmd_type: 'scanComplete', imageAfterCount: 2 }, 0],
        [{ cmd_type: 'getImageById', imageCount: 2, imageIndex: 0 }, 1],
      ],
    },
    {
      name: 'a getImageById sent before the scan is answered before the scan pushes',
      sent: [['getImageById', { index: 2 }], ['startScan', { config: {} }]],
      got: [
        [{ cmd_type: 'getImageById', imageCount: 3, imageIndex: 2 }, 0],
        [{ cmd_type: 'getImageById', imageCount: 4, imageIndex: 3 }, 'push'],
        [{ cmd_type: 'scanComplete' }, 1],
      ],
    },
    {
      name: 'with nothing waiting every getImageById is a push; imageEdited and upload always are',
      sent: [['getImageCount', {}]],
      got: [
        [{ cmd_type: 'getImageById', imageCount: 1, imageIndex: 0 }, 'push'],
        [{ cmd_type: 'imageEdited', imageIndex: 0 }, 'push'],
        [{ cmd_type: 'upload', imageCount: 1, imageIndex: 0 }, 'push'],
        [{ cmd_type: 'getImageCount', imageCount: 1 }, 0],
      ],
    },
    {
      name: 'a getImageById whose index is not the requested one is a push',
      sent: [['getImageById', { index: 7.9 }]],
      got: [
        [{ cmd_type: 'getImageById', imageCount: 4, imageIndex: 3 }, 'push'],
        [{ cmd_type: 'getImageById', imageCount: 4, imageIndex: 7 }, 0],
      ],
    },
    {
      name: 'an answer to a later command drops the unanswered ones before it',
      sent: [['openClientLocalfile', {}], ['startScan', { config: { dpi_x: 1 } }], ['getImageCount', {}], ['focus', {}]],
      got: [
        [{ cmd_type: 'getImageCount', imageCount: 0 }, 2, [0, 1]],
        [{ cmd_type: 'focus', success: true }, 3],
      ],
    },
    {
      name: 'same-type replies go to the oldest request; echoed index and angle must fit',
      sent: [['rotateImage', { index: 1, angle: 90 }], ['rotateImage', { index: 1, angle: -90 }], ['getImageSize', { index: 0 }]],
      got: [
        [{ cmd_type: 'rotateImage', imageIndex: 1, angle: 90 }, 0],
        [{ cmd_type: 'rotateImage', imageIndex: 1, angle: 90 }, 'unmatched'],
        [{ cmd_type: 'rotateImage', imageIndex: 1, angle: -90 }, 1],
        [{ cmd_type: 'getImageSize', imageIndex: 0, width: 10, height: 20 }, 2],
      ],
    },
    {
      name: 'page texts answer the request of their index',
      sent: [['getImageText', { index: 0 }], ['getImageText', { index: '1' }], ['setProcessing', { ocr: true }]],
      got: [
        [{ cmd_type: 'getImageText', imageIndex: 5, text: '', words: [] }, 'unmatched'],
        [{ cmd_type: 'getImageText', imageIndex: 0, text: 'a', words: [] }, 0],
        [{ cmd_type: 'getImageText', imageIndex: 1, text: 'b', words: [] }, 1],
        [{ cmd_type: 'setProcessing', ocr: true }, 2],
      ],
    },
    {
      name: 'messages nobody waits for are unmatched',
      sent: [['getImageCount', {}]],
      got: [
        [{ cmd_type: 'scanComplete' }, 'unmatched'],
        [{ imageCount: 3 }, 'unmatched'],
        [[1, 2], 'unmatched'],
        [null, 'unmatched'],
        [{ cmd_type: 'getImageCount' }, 0],
      ],
    },
  ];

  for (const c of cases) {
    test(c.name, () => {
      const matcher = new ReplyMatcher();
      const entries = c.sent.map(([command, args]) => matcher.add(command, args));
      for (const [message, expected, expectedDropped = []] of c.got) {
        const routed = matcher.route(message);
        const label = JSON.stringify(message);
        if (typeof expected === 'number') {
          assert.equal(routed.kind, 'reply', label);
          assert.equal(routed.entry, entries[expected], label);
          assert.deepEqual(routed.dropped, expectedDropped.map((i) => entries[i]), label);
        } else {
          assert.equal(routed.kind, expected, label);
        }
      }
      assert.equal(matcher.pending.length, 0, 'every request was settled');
    });
  }

  test('commands without reply cannot wait for one', () => {
    const matcher = new ReplyMatcher();
    assert.throws(() => matcher.add('clearAll'), TypeError);
    assert.throws(() => matcher.add('setUploadButtonVisible'), TypeError);
    assert.throws(() => matcher.add('noSuchCommand'), TypeError);
  });

  test('the command table holds the 20 commands, the two of page processing and their reply types', () => {
    assert.equal(Object.keys(COMMANDS).length, 22);
    assert.equal(COMMANDS.setProcessing, 'setProcessing');
    assert.equal(COMMANDS.getImageText, 'getImageText');
    assert.equal(COMMANDS.startScan, 'scanComplete');
    assert.equal(COMMANDS.clearAll, null);
    assert.equal(COMMANDS.setUploadButtonVisible, null);
  });
});

test('jpegDataUrl strips the line breaks of the base64 text', () => {
  assert.equal(jpegDataUrl('QUJD\r\nREVG\r\n'), 'data:image/jpeg;base64,QUJDREVG');
});

// ---- client over a scripted socket ----------------------------------------------------------------

// A stand-in for the browser's WebSocket: ports listed in `FakeSocket.listening` accept, others refuse;
// a port in `FakeSocket.holdMs` gives its outcome only after that long (a handshake held while the
// service asks its user).
class FakeSocket {
  static listening = new Set();
  static holdMs = new Map();
  static opened = [];
  static attempts = [];

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.readyState = 0;
    const port = Number(new URL(url).port);
    FakeSocket.attempts.push(port);
    setTimeout(() => {
      if (FakeSocket.listening.has(port)) {
        this.readyState = 1;
        FakeSocket.opened.push(this);
        this.onopen?.({});
      } else {
        this.readyState = 3;
        this.onerror?.({});
        this.onclose?.({ code: 1006 });
      }
    }, FakeSocket.holdMs.get(port) ?? 1);
  }

  send(text) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(JSON.parse(text));
  }

  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    setTimeout(() => this.onclose?.({ code: 1006, reason: '' }), 1);
  }

  // the service's side
  reply(message) { this.onmessage?.({ data: JSON.stringify(message) }); }

  drop() {
    this.readyState = 3;
    this.onclose?.({ code: 1006, reason: '' });
  }
}

function reset(ports, holdMs = {}) {
  FakeSocket.listening = new Set(ports);
  FakeSocket.holdMs = new Map(Object.entries(holdMs).map(([port, ms]) => [Number(port), ms]));
  FakeSocket.opened = [];
  FakeSocket.attempts = [];
}

function setPermission(state) {
  const permissions = state === undefined ? undefined : {
    query: async ({ name }) => {
      if (name !== 'local-network-access') throw new TypeError(`unknown permission ${name}`);
      return { state };
    },
  };
  Object.defineProperty(globalThis, 'navigator', { value: { permissions }, configurable: true, writable: true });
}

const until = async (predicate, what) => {
  for (let i = 0; i < 500; i += 1) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
};

describe('TavimoClient', () => {
  let client;
  afterEach(() => {
    client?.close();
    setPermission(undefined);
  });

  test('probes the ports in order and uses the first that answers', async () => {
    reset([3001, 5001]);
    client = new TavimoClient({ WebSocket: FakeSocket });
    assert.equal(await client.connect(), 3001);
    assert.deepEqual(FakeSocket.attempts, [1001, 2001, 3001]);
    assert.equal(client.state, 'open');
  });

  test('no port answering gives an error that names the ports, the browser permission or the refusal', async () => {
    // scriptPort: the port whose client file answers (the service runs but refused the handshakes)
    const table = [
      [undefined, 'NO_SERVICE', /1001, 2001, 3001, 4001, 5001/, null],
      ['prompt', 'NO_SERVICE', /local network\s+access prompt/, null],
      ['denied', 'PERMISSION_DENIED', /1001.*denies this page access/s, null],
      [undefined, 'NOT_ALLOWED', /the user has not allowed this site.*已批准的网站/s, 2001],
    ];
    for (const [permission, code, text, scriptPort] of table) {
      reset([]);
      setPermission(permission);
      const asked = [];
      const fetch = async (url, init) => {
        asked.push([url, init.method]);
        if (url === `http://127.0.0.1:${scriptPort}/sgcWebSockets.js`) return { ok: true, status: 200 };
        // the service answers a request without Origin (no-cors) and refuses the page's own
        if (scriptPort !== null && url === 'http://127.0.0.1:1034/' && init.mode === 'no-cors') return { ok: false, status: 0 };
        throw new TypeError('Failed to fetch');
      };
      client = new TavimoClient({ WebSocket: FakeSocket, probeTimeout: 50, fetch });
      await assert.rejects(client.connect(), (err) => {
        assert.ok(err instanceof TavimoError);
        assert.equal(err.code, code, String(permission));
        assert.match(err.message, text);
        return true;
      });
      assert.equal(client.state, 'idle');
      assert.deepEqual(asked[0], ['http://127.0.0.1:1001/sgcWebSockets.js', 'HEAD']);
      if (scriptPort !== null) {
        // the document cannot be fetched either, and says why
        await assert.rejects(client.fetchDocument('pdf'), (err) => err.code === 'NOT_ALLOWED');
      }
    }
  });

  test('pushes reach listeners while the scan waits; replies settle their commands', async () => {
    reset([1001]);
    client = new TavimoClient({ WebSocket: FakeSocket });
    await client.connect();
    const socket = FakeSocket.opened[0];
    const pages = [];
    client.on('getImageById', (m) => pages.push(m.imageIndex));
    let scanDone = null;
    const scan = client.startScan({ dpi_x: 200, dpi_y: 200, colorMode: 'GRAY', autoFeedEnable: 1, blankPages: 'remove' })
      .then((r) => { scanDone = r; });
    const page1 = client.getImageById(1);
    await client.clearAll();
    assert.deepEqual(socket.sent, [
      { cmd_type: 'startScan', config: { dpi_x: 200, dpi_y: 200, colorMode: 'GRAY', autoFeedEnable: true, blankPages: 'remove' } },
      { cmd_type: 'getImageById', index: 1 },
      { cmd_type: 'clearAll' },
    ]);
    socket.reply({ cmd_type: 'getImageById', imageCount: 1, imageIndex: 0, imageBase64: 'a' });
    socket.reply({ cmd_type: 'getImageById', imageCount: 2, imageIndex: 1, imageBase64: 'b' });
    await new Promise((r) => setTimeout(r, 5));
    assert.deepEqual(pages, [0, 1]);
    assert.equal(scanDone, null, 'the scan is still running');
    socket.reply({ imageBeforeCount: 0, cmd_type: 'scanComplete', imageAfterCount: 2, imageCount: 2 });
    socket.reply({ cmd_type: 'getImageById', imageCount: 2, imageIndex: 1, imageBase64: 'b' });
    await scan;
    assert.equal(scanDone.imageAfterCount, 2);
    assert.equal((await page1).imageBase64, 'b');
    assert.deepEqual(pages, [0, 1], 'the reply was not taken for a push');
  });

  test('timeouts, unanswered commands and bad arguments reject with a clear error', async () => {
    reset([1001]);
    client = new TavimoClient({ WebSocket: FakeSocket });
    await client.connect();
    const socket = FakeSocket.opened[0];

    await assert.rejects(client.getImageCount({ timeout: 20 }), { code: 'TIMEOUT', message: /getImageCount.*20 ms/ });

    const cancelled = client.openClientLocalfile();
    const count = client.getImageCount();
    socket.reply({ cmd_type: 'getImageCount', imageCount: 0, currentSelected: -1 });
    await assert.rejects(cancelled, { code: 'NO_REPLY', message: /openClientLocalfile/ });
    assert.equal((await count).imageCount, 0);

    const sentBefore = socket.sent.length;
    await assert.rejects(client.getImageById('two'), TypeError);
    await assert.rejects(client.startScan({ dpi_x: null }), TypeError);
    for (const blankPages of ['drop', 'KEEP', true, 1]) {
      await assert.rejects(client.startScan({ blankPages }), TypeError, String(blankPages));
    }
    await assert.rejects(client.documentUrl('png'), TypeError);
    assert.equal(socket.sent.length, sentBefore, 'nothing the service would drop silently was sent');
  });

  test('a lost connection rejects waiting commands and the client reconnects on any port', async () => {
    reset([1001]);
    client = new TavimoClient({ WebSocket: FakeSocket });
    await client.connect();
    const events = [];
    client.on('close', (e) => events.push(['close', e.willReconnect]));
    client.on('open', (e) => events.push(['open', e.port, e.reconnected]));

    const waiting = client.getAllImage();
    FakeSocket.listening = new Set([4001]); // the service comes back, 1001 now taken by someone else
    FakeSocket.opened[0].drop();
    await assert.rejects(waiting, { code: 'CLOSED' });
    await assert.rejects(client.getImageCount(), { code: 'NOT_CONNECTED', message: /reconnecting/ });
    assert.equal(client.state, 'reconnecting');

    await until(() => client.state === 'open', 'the reconnection');
    assert.equal(client.port, 4001);
    assert.deepEqual(events, [['close', true], ['open', 4001, true]]);
    const socket = FakeSocket.opened.at(-1);
    const count = client.getImageCount();
    socket.reply({ cmd_type: 'getImageCount', imageCount: 0, currentSelected: -1 });
    assert.equal((await count).imageCount, 0);

    client.close();
    assert.equal(client.state, 'closed');
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(client.state, 'closed', 'no reconnection after close()');
  });

  test('a first attempt held for the user\'s answer is reported with where the question is', async () => {
    // [what, listening ports, held ms of port 1001, browser permission, reported?, connect outcome]
    const table = [
      ['approved at once', [1001], 1, undefined, false, 1001],
      ['held, then allowed', [1001], 200, undefined, true, 1001],
      ['held, then refused', [], 200, undefined, true, 'NO_SERVICE'],
      ['held with a browser prompt pending', [1001], 200, 'prompt', true, 1001],
    ];
    for (const [what, listening, held, permission, reported, outcome] of table) {
      reset(listening, { 1001: held });
      setPermission(permission);
      client = new TavimoClient({ WebSocket: FakeSocket, probeTimeout: 50, approvalNoticeDelay: 60, fetch: async () => { throw new TypeError('Failed to fetch'); } });
      const events = [];
      client.on('approvalWait', (e) => events.push({ ...e, waiting: client.awaitingApproval, state: client.state }));
      const result = await client.connect().then((port) => port, (err) => err.code);
      assert.equal(result, outcome, what);
      assert.equal(client.awaitingApproval, false, `${what}: the wait is over`);
      if (!reported) {
        assert.deepEqual(events, [], what);
        continue;
      }
      assert.equal(events.length, 1, what);
      const [e] = events;
      assert.deepEqual([e.port, e.waiting, e.state, e.permission], [1001, true, 'connecting', permission ?? 'unknown'], what);
      assert.match(e.message, /window titled "提示".*behind the browser window.*system tray/s, what);
      assert.equal(/local network/.test(e.message), permission === 'prompt', `${what}: the browser's prompt named only when pending`);
      client.close();
    }
  });
});
