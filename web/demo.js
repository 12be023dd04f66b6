// Demo page of the tavimo web client, in Chinese or English after the browser's language.
import { TavimoClient, TavimoError, jpegBlob } from './tavimo.js';
import { T, TIME_LOCALE, translatePage } from './demo-texts.js';

const $ = (id) => document.getElementById(id);
const QUICK = { timeout: 30000 };

const client = new TavimoClient();
// Pages as the service holds them: { b64, url } (url: object URL of the JPEG, null for an empty text).
let pages = [];
let selected = -1;
let lastScan = null;

// ---- status and log ---------------------------------------------------------------------------------

// `detail` is shown under the status, in the header, so that the reason of a failure (or what the
// user has to do) is in sight whatever the window's size; an empty text hides it.
function setState(state, text, detail = '') {
  document.body.dataset.state = state;
  $('status').textContent = text;
  setDetail(detail);
  updateButtons();
}

function setDetail(text) {
  $('statusDetail').textContent = text;
  $('statusDetail').hidden = !text;
}

function log(text, kind = '') {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString(TIME_LOCALE, { hour12: false })} ${text}`;
  if (kind) item.className = kind;
  $('log').prepend(item);
  while ($('log').childElementCount > 200) $('log').lastElementChild.remove();
}

// The page's own words for an error, followed by the client's message, which names the cause.
function explain(err) {
  if (err instanceof TavimoError) return T.explained(T.errors[err.code] || T.failed, err.message);
  return T.failedWith(err && err.message ? err.message : err);
}

// A short reason and what to do, for the header.
function headline(err) {
  if (!(err instanceof TavimoError)) return T.failedWith(err && err.message ? err.message : err);
  return T.reasonAndRemedy(T.errors[err.code] || T.failed, T.remedies[err.code] || '');
}

function updateButtons() {
  const open = client.connected;
  for (const b of document.querySelectorAll('[data-needs-connection]')) b.disabled = !open;
  for (const b of document.querySelectorAll('[data-needs-selection]')) b.disabled = !open || selected < 0;
  for (const b of document.querySelectorAll('[data-needs-pages]')) b.disabled = pages.length === 0;
  for (const b of document.querySelectorAll('[data-needs-upload]')) {
    b.disabled = !open || pages.length === 0 || !$('uploadUrl').value.trim() || (b.hasAttribute('data-needs-selection') && selected < 0);
  }
  $('btnScan').disabled = !open || document.body.dataset.scanning === '1';
  $('btnConnect').disabled = open || client.state === 'connecting';
}

// Runs one action of the page, reporting its failure in the log.
async function act(fn) {
  try {
    return await fn();
  } catch (err) {
    log(explain(err), 'error');
    return undefined;
  }
}

// ---- pages --------------------------------------------------------------------------------------------

function makePage(b64) {
  return { b64: b64 || '', url: b64 ? URL.createObjectURL(jpegBlob(b64)) : null };
}

function releasePage(page) {
  if (page && page.url) URL.revokeObjectURL(page.url);
}

function setPages(list) {
  pages.forEach(releasePage);
  pages = list.map(makePage);
  if (selected >= pages.length) selected = pages.length - 1;
  if (selected < 0 && pages.length > 0) selected = 0;
  render();
}

function insertPage(index, b64) {
  const at = Math.max(0, Math.min(index, pages.length));
  pages.splice(at, 0, makePage(b64));
  if (selected < 0) selected = at;
  render();
}

function replacePage(index, b64) {
  if (index < 0 || index >= pages.length) return;
  releasePage(pages[index]);
  pages[index] = makePage(b64);
  render();
}

function render() {
  const thumbs = $('thumbs');
  thumbs.replaceChildren(...pages.map((page, i) => {
    const item = document.createElement('div');
    item.className = 'thumb' + (i === selected ? ' selected' : '');
    item.dataset.index = String(i);
    item.title = T.pageTitle(i + 1);
    if (page.url) {
      const img = document.createElement('img');
      img.src = page.url;
      img.alt = T.pageTitle(i + 1);
      item.append(img);
    } else {
      const empty = document.createElement('div');
      empty.className = 'empty';
      empty.textContent = T.noImageData;
      item.append(empty);
    }
    const no = document.createElement('span');
    no.className = 'no';
    no.textContent = String(i + 1);
    item.append(no);
    item.addEventListener('click', () => select(i));
    return item;
  }));
  $('count').textContent = T.count(pages.length);
  document.body.dataset.pages = String(pages.length);
  showSelected();
  updateButtons();
}

function showSelected() {
  const page = pages[selected];
  const large = $('large');
  if (page && page.url) large.src = page.url;
  else large.removeAttribute('src');
  $('viewerInfo').textContent = page ? T.pageOf(selected + 1, pages.length) : T.noSelection;
  $('pageText').hidden = true;   // the text shown belongs to the page recognised last
}

function select(index) {
  selected = index;
  for (const el of $('thumbs').children) el.classList.toggle('selected', Number(el.dataset.index) === index);
  showSelected();
  updateButtons();
  if (!client.connected || document.body.dataset.scanning === '1') return;
  client.getImageSize(index, QUICK).then((size) => {
    if (selected === index && size.width > 0) {
      $('viewerInfo').textContent = T.pageOfSize(index + 1, pages.length, size.width, size.height);
    }
  }).catch(() => {});
}

async function reloadPages() {
  const reply = await client.getAllImage({ timeout: 120000 });
  setPages(reply.images || []);
  document.body.dataset.loads = String(Number(document.body.dataset.loads || 0) + 1);
  log(T.allLoaded(reply.imageCount));
}

// ---- scanners -----------------------------------------------------------------------------------------

async function loadDevices() {
  const reply = await client.getDevicesList(QUICK);
  const select = $('device');
  select.replaceChildren(...reply.devices.map((name, i) => new Option(name, String(i))));
  select.selectedIndex = reply.currentIndex;
  log(reply.devices.length ? T.devicesFound(reply.devices.length) : T.noDevices, reply.devices.length ? '' : 'error');
}

async function chooseDevice() {
  const index = $('device').selectedIndex;
  const reply = await client.selectScanDevice(index, QUICK);
  for (const key of ['showDialog', 'autoFeedEnable', 'autoFeed', 'dupxMode', 'autoDeskew', 'autoBorderDetection']) {
    $(key).checked = Boolean(reply[key]);
  }
  if (reply.colorMode) $('colorMode').value = reply.colorMode;
  log(T.deviceChosen(reply.deviceName));
}

function scanConfig() {
  const number = (id) => {
    const v = Math.trunc(Number($(id).value));
    return Number.isFinite(v) ? v : 0;
  };
  return {
    showUI: $('showUI').checked,
    showDialog: $('showDialog').checked,
    dpi_x: number('dpiX'),
    dpi_y: number('dpiY'),
    colorMode: $('colorMode').value,
    deviceIndex: Math.max($('device').selectedIndex, 0),
    autoFeedEnable: $('autoFeedEnable').checked,
    autoFeed: $('autoFeed').checked,
    dupxMode: $('dupxMode').checked,
    autoDeskew: $('autoDeskew').checked,
    autoBorderDetection: $('autoBorderDetection').checked,
    // Left out when unchanged: the window's setting stays.
    blankPages: $('blankPages').value || undefined,
  };
}

async function scan() {
  document.body.dataset.scanning = '1';
  updateButtons();
  log(T.scanStarted);
  try {
    const reply = await client.startScan(scanConfig());
    lastScan = reply;
    log(T.scanDone(reply.imageBeforeCount, reply.imageAfterCount));
    if (reply.imageAfterCount !== pages.length) await reloadPages();
  } finally {
    document.body.dataset.scanning = '0';
    updateButtons();
  }
}

// ---- page actions -------------------------------------------------------------------------------------

async function rotate(angle) {
  const index = selected;
  const reply = await client.rotateImage(index, angle, QUICK);
  replacePage(index, reply.imageBase64);
  log(T.rotated(index + 1, angle > 0));
}

async function deleteSelected() {
  const index = selected;
  const reply = await client.deleteImageByIndex(index, QUICK);
  releasePage(pages[index]);
  pages.splice(index, 1);
  if (selected >= pages.length) selected = pages.length - 1;
  render();
  log(T.deleted(index + 1));
  if (reply.imageCount !== pages.length) await reloadPages();
}

// The selected page's recognised text, shown under the preview.
async function recognizeSelected() {
  const index = selected;
  const reply = await client.getImageText(index);
  const box = $('pageText');
  box.textContent = reply.text;
  box.hidden = false;
  log(T.textRecognized(index + 1, reply.words.length), reply.error ? 'error' : '');
}

async function clearPages() {
  await client.clearAll();
  selected = -1;
  setPages([]);
  log(T.cleared);
}

async function download(kind) {
  const blob = await client.fetchDocument(kind, { timeout: 120000 });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = `tavimo-${new Date().toISOString().slice(0, 19).replace(/[T:]/g, '-')}.${kind === 'pdf' ? 'pdf' : 'tif'}`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  log(T.downloaded(kind.toUpperCase(), Math.round(blob.size / 1024)));
}

// ---- uploads -------------------------------------------------------------------------------------------

// An upload holds back every later command until the server has answered: no time limit here.
const UPLOAD = { timeout: 0 };

function uploadTarget() {
  return { url: $('uploadUrl').value.trim(), id: $('uploadId').value, desc: $('uploadDesc').value };
}

function reportUpload(what, reply) {
  // uploadResult is the server's reply as text; a JSON reply has to be parsed again.
  let shown = reply.uploadResult;
  try {
    shown = JSON.stringify(JSON.parse(reply.uploadResult));
  } catch {
    // not JSON: shown as it is
  }
  log(T.uploaded(what, reply.imageCount, shown));
}

async function uploadDocument(kind) {
  const { url, id, desc } = uploadTarget();
  log(T.uploading(kind.toUpperCase()));
  const reply = kind === 'pdf'
    ? await client.uploadAllImageAsPdfToUrl(url, id, desc, UPLOAD)
    : await client.uploadAllImageAsTiffToUrl(url, id, desc, UPLOAD);
  reportUpload(T.documentWhat(kind.toUpperCase()), reply);
}

async function uploadSelected() {
  const { url, id, desc } = uploadTarget();
  const index = selected;
  log(T.uploadingPage(index + 1));
  reportUpload(T.pageTitle(index + 1), await client.uploadJpgImageByIndex(url, index, id, desc, UPLOAD));
}

async function uploadFtp() {
  const port = Math.trunc(Number($('ftpPort').value));
  log(T.ftpUploading);
  const reply = await client.ftpUploadAllImage({
    serverIp: $('ftpServer').value.trim(),
    port: Number.isFinite(port) ? port : 21,
    username: $('ftpUser').value,
    password: $('ftpPassword').value,
    serverPath: $('ftpPath').value,
    filename: $('ftpFile').value,
  }, UPLOAD);
  log(reply.ftpUploadStatus ? T.ftpDone(reply.imageCount) : T.ftpFailed, reply.ftpUploadStatus ? '' : 'error');
}

// ---- loading and saving -------------------------------------------------------------------------------

async function loadFromUrl() {
  const url = $('loadUrl').value.trim();
  if (!url) return;
  log(T.loadingUrl(url));
  // The service replaces every page by what it downloads.
  const reply = await client.loadImageFromUrl(url, { timeout: 600000 });
  selected = reply.imageCount > 0 ? 0 : -1;
  await reloadPages();
  log(reply.imageCount > 0 ? T.loadedUrl(reply.imageCount) : T.loadedNothing, reply.imageCount > 0 ? '' : 'error');
}

async function saveToLocal() {
  const path = $('savePath').value.trim();
  if (!path) return;
  const reply = await client.saveAllImageToLocal(path, { timeout: 600000 });
  log(T.saveRequested(reply.imageCount, path));
}

async function openLocal() {
  // Answered only when the person picks a file in the service's window; a cancelled dialog is
  // never answered, and the next command's reply ends the wait.
  let reply;
  try {
    reply = await client.openClientLocalfile({ timeout: 0 });
  } catch (err) {
    if (err instanceof TavimoError && err.code === 'NO_REPLY') return;
    throw err;
  }
  setPages(reply.images || []);
  log(T.opened(reply.imageCount));
}

// ---- connection ---------------------------------------------------------------------------------------

function pageIsLocal() {
  return /^(localhost|127\.[\d.]+|\[::1\])$/.test(location.hostname);
}

async function connect() {
  // The first connection of a new site waits while tavimo asks its user (up to a minute); the
  // client's 'approvalWait' event says when that seems to be the case.
  const attempt = client.connect();
  setState('connecting', T.connecting);
  try {
    const port = await attempt;
    setState('open', T.connected(port));
  } catch (err) {
    setState('failed', T.connectFailed, headline(err));
    log(explain(err), 'error');
    return;
  }
  await afterConnect();
}

async function afterConnect() {
  await act(loadDevices);
  await act(reloadPages);
}

client.on('getImageById', (push) => {
  insertPage(push.imageIndex, push.imageBase64);
  log(T.pushedPage(push.imageIndex + 1), 'push');
});
client.on('imageEdited', (push) => {
  replacePage(push.imageIndex, push.imageBase64);
  log(T.editedPage(push.imageIndex + 1), 'push');
});
client.on('upload', (push) => log(T.uploadPressed(push.imageCount - 1), 'push'));
client.on('close', (e) => {
  document.body.dataset.scanning = '0';
  if (e.willReconnect) setState('reconnecting', T.disconnectedReconnecting);
  else setState('failed', T.notConnected, T.reasonAndRemedy(T.errors.CLOSED, ''));
  log(T.connectionLost, 'error');
});
client.on('reconnecting', (e) => {
  if (client.state !== 'reconnecting') return;
  $('status').textContent = T.reconnectAttempt(e.attempt);
  setDetail(''); // a round that waited for an answer is over
});
client.on('open', (e) => {
  if (!e.reconnected) return;
  setState('open', T.reconnected(e.port));
  log(T.reconnectedLog(e.port));
  afterConnect();
});
// The connection attempt has been held long enough that the service is most likely asking its
// user about this site (or the browser about local network access): say where to answer.
client.on('approvalWait', (e) => {
  $('status').textContent = T.waitingForApproval;
  setDetail(e.permission === 'prompt' && !pageIsLocal() ? `${T.browserPermission} ${T.approvalWhere}` : T.approvalWhere);
});

$('btnConnect').addEventListener('click', connect);
$('btnDevices').addEventListener('click', () => act(loadDevices));
$('device').addEventListener('change', () => act(chooseDevice));
$('btnScan').addEventListener('click', () => act(scan));
$('btnGetAll').addEventListener('click', () => act(reloadPages));
$('btnRotateLeft').addEventListener('click', () => act(() => rotate(90)));
$('btnRotateRight').addEventListener('click', () => act(() => rotate(-90)));
$('btnDelete').addEventListener('click', () => act(deleteSelected));
$('btnText').addEventListener('click', () => act(recognizeSelected));
$('btnClear').addEventListener('click', () => act(clearPages));
$('btnPdf').addEventListener('click', () => act(() => download('pdf')));
$('btnTiff').addEventListener('click', () => act(() => download('tiff')));
$('uploadUrl').addEventListener('input', updateButtons);
$('btnUploadPdf').addEventListener('click', () => act(() => uploadDocument('pdf')));
$('btnUploadTiff').addEventListener('click', () => act(() => uploadDocument('tiff')));
$('btnUploadJpg').addEventListener('click', () => act(uploadSelected));
$('btnFtp').addEventListener('click', () => act(uploadFtp));
$('btnLoadUrl').addEventListener('click', () => act(loadFromUrl));
$('btnSave').addEventListener('click', () => act(saveToLocal));
$('btnOpenLocal').addEventListener('click', () => act(openLocal));

translatePage();
render();
// A page on this machine needs no permission to reach the service: connect at once. A page from
// elsewhere connects when the user clicks, so that the browser can ask for local network access.
if (pageIsLocal()) connect();

// For the browser tests and the curious: the client and the page state.
window.tavimoDemo = {
  client,
  get pages() { return pages.length; },
  get selected() { return selected; },
  get lastScan() { return lastScan; },
};
