// Demo page of the tavimo web client.
import { TavimoClient, TavimoError, jpegBlob } from './tavimo.js';

const $ = (id) => document.getElementById(id);
const QUICK = { timeout: 30000 };

const client = new TavimoClient();
// Pages as the service holds them: { b64, url } (url: object URL of the JPEG, null for an empty text).
let pages = [];
let selected = -1;
let lastScan = null;

// ---- status and log ---------------------------------------------------------------------------------

function setState(state, text) {
  document.body.dataset.state = state;
  $('status').textContent = text;
  updateButtons();
}

function log(text, kind = '') {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString('zh-CN', { hour12: false })} ${text}`;
  if (kind) item.className = kind;
  $('log').prepend(item);
  while ($('log').childElementCount > 200) $('log').lastElementChild.remove();
}

const ERROR_TEXTS = {
  NO_SERVICE: '找不到扫描服务，请确认 tavimo 已启动',
  PERMISSION_DENIED: '浏览器禁止本页访问本机（127.0.0.1），请在网站设置中允许“本地网络访问”后刷新',
  NOT_ALLOWED: '扫描服务的用户没有允许本网站使用扫描仪',
  NOT_CONNECTED: '尚未连接扫描服务',
  CLOSED: '与扫描服务的连接已断开',
  TIMEOUT: '扫描服务没有应答（超时）',
  NO_REPLY: '扫描服务没有应答此操作（已取消或失败）',
  NO_PAGES: '没有图像',
  HTTP_ERROR: '下载文档失败',
};

function explain(err) {
  if (err instanceof TavimoError) return `${ERROR_TEXTS[err.code] || '操作失败'}（${err.message}）`;
  return `操作失败：${err && err.message ? err.message : err}`;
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
    item.title = `第 ${i + 1} 页`;
    if (page.url) {
      const img = document.createElement('img');
      img.src = page.url;
      img.alt = `第 ${i + 1} 页`;
      item.append(img);
    } else {
      const empty = document.createElement('div');
      empty.className = 'empty';
      empty.textContent = '无图像数据';
      item.append(empty);
    }
    const no = document.createElement('span');
    no.className = 'no';
    no.textContent = String(i + 1);
    item.append(no);
    item.addEventListener('click', () => select(i));
    return item;
  }));
  $('count').textContent = `数量:${pages.length}`;
  document.body.dataset.pages = String(pages.length);
  showSelected();
  updateButtons();
}

function showSelected() {
  const page = pages[selected];
  const large = $('large');
  if (page && page.url) large.src = page.url;
  else large.removeAttribute('src');
  $('viewerInfo').textContent = page ? `第 ${selected + 1} 页，共 ${pages.length} 页` : '未选择图像';
}

function select(index) {
  selected = index;
  for (const el of $('thumbs').children) el.classList.toggle('selected', Number(el.dataset.index) === index);
  showSelected();
  updateButtons();
  if (!client.connected || document.body.dataset.scanning === '1') return;
  client.getImageSize(index, QUICK).then((size) => {
    if (selected === index && size.width > 0) {
      $('viewerInfo').textContent = `第 ${index + 1} 页，共 ${pages.length} 页，${size.width} × ${size.height} 像素`;
    }
  }).catch(() => {});
}

async function reloadPages() {
  const reply = await client.getAllImage({ timeout: 120000 });
  setPages(reply.images || []);
  document.body.dataset.loads = String(Number(document.body.dataset.loads || 0) + 1);
  log(`已获取全部图像：${reply.imageCount} 张`);
}

// ---- scanners -----------------------------------------------------------------------------------------

async function loadDevices() {
  const reply = await client.getDevicesList(QUICK);
  const select = $('device');
  select.replaceChildren(...reply.devices.map((name, i) => new Option(name, String(i))));
  select.selectedIndex = reply.currentIndex;
  log(reply.devices.length ? `找到 ${reply.devices.length} 台扫描仪` : '没有找到扫描仪', reply.devices.length ? '' : 'error');
}

async function chooseDevice() {
  const index = $('device').selectedIndex;
  const reply = await client.selectScanDevice(index, QUICK);
  for (const key of ['showDialog', 'autoFeedEnable', 'autoFeed', 'dupxMode', 'autoDeskew', 'autoBorderDetection']) {
    $(key).checked = Boolean(reply[key]);
  }
  if (reply.colorMode) $('colorMode').value = reply.colorMode;
  log(`已选择扫描仪：${reply.deviceName || '（无）'}`);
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
  };
}

async function scan() {
  document.body.dataset.scanning = '1';
  updateButtons();
  log('开始扫描…');
  try {
    const reply = await client.startScan(scanConfig());
    lastScan = reply;
    log(`扫描完成：扫描前 ${reply.imageBeforeCount} 张，扫描后 ${reply.imageAfterCount} 张`);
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
  log(`第 ${index + 1} 页已旋转 ${angle > 0 ? '向左' : '向右'} 90°`);
}

async function deleteSelected() {
  const index = selected;
  const reply = await client.deleteImageByIndex(index, QUICK);
  releasePage(pages[index]);
  pages.splice(index, 1);
  if (selected >= pages.length) selected = pages.length - 1;
  render();
  log(`已删除第 ${index + 1} 页`);
  if (reply.imageCount !== pages.length) await reloadPages();
}

async function clearPages() {
  await client.clearAll();
  selected = -1;
  setPages([]);
  log('已清空全部图像');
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
  log(`已下载 ${kind.toUpperCase()} 文档（${Math.round(blob.size / 1024)} KB）`);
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
  log(`${what}已上传（${reply.imageCount} 张），服务器答复：${shown || '（空）'}`);
}

async function uploadDocument(kind) {
  const { url, id, desc } = uploadTarget();
  log(`正在上传 ${kind.toUpperCase()}…`);
  const reply = kind === 'pdf'
    ? await client.uploadAllImageAsPdfToUrl(url, id, desc, UPLOAD)
    : await client.uploadAllImageAsTiffToUrl(url, id, desc, UPLOAD);
  reportUpload(`${kind.toUpperCase()} 文档`, reply);
}

async function uploadSelected() {
  const { url, id, desc } = uploadTarget();
  const index = selected;
  log(`正在上传第 ${index + 1} 页…`);
  reportUpload(`第 ${index + 1} 页`, await client.uploadJpgImageByIndex(url, index, id, desc, UPLOAD));
}

async function uploadFtp() {
  const port = Math.trunc(Number($('ftpPort').value));
  log('正在通过 FTP 上传…');
  const reply = await client.ftpUploadAllImage({
    serverIp: $('ftpServer').value.trim(),
    port: Number.isFinite(port) ? port : 21,
    username: $('ftpUser').value,
    password: $('ftpPassword').value,
    serverPath: $('ftpPath').value,
    filename: $('ftpFile').value,
  }, UPLOAD);
  log(reply.ftpUploadStatus ? `FTP 上传成功（${reply.imageCount} 张）` : 'FTP 上传失败', reply.ftpUploadStatus ? '' : 'error');
}

// ---- loading and saving -------------------------------------------------------------------------------

async function loadFromUrl() {
  const url = $('loadUrl').value.trim();
  if (!url) return;
  log(`正在从网址装载：${url}`);
  // The service replaces every page by what it downloads.
  const reply = await client.loadImageFromUrl(url, { timeout: 600000 });
  selected = reply.imageCount > 0 ? 0 : -1;
  await reloadPages();
  log(reply.imageCount > 0 ? `已装载 ${reply.imageCount} 张图像` : '网址没有装载到图像', reply.imageCount > 0 ? '' : 'error');
}

async function saveToLocal() {
  const path = $('savePath').value.trim();
  if (!path) return;
  const reply = await client.saveAllImageToLocal(path, { timeout: 600000 });
  log(`已请求保存 ${reply.imageCount} 张图像到 ${path}`);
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
  log(`已打开本地文件，共 ${reply.imageCount} 张图像`);
}

// ---- connection ---------------------------------------------------------------------------------------

async function connect() {
  // The first connection of a new site waits while tavimo asks its user (up to a minute).
  setState('connecting', '正在连接…（首次使用时，请在扫描服务的提示中允许本网站）');
  try {
    const port = await client.connect();
    setState('open', `已连接（端口 ${port}）`);
  } catch (err) {
    setState('failed', '连接失败');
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
  log(`收到扫描图像：第 ${push.imageIndex + 1} 页`, 'push');
});
client.on('imageEdited', (push) => {
  replacePage(push.imageIndex, push.imageBase64);
  log(`第 ${push.imageIndex + 1} 页已在扫描窗口中编辑`, 'push');
});
client.on('upload', (push) => log(`扫描窗口中按下了上传按钮（图像数 ${push.imageCount - 1}）`, 'push'));
client.on('close', (e) => {
  document.body.dataset.scanning = '0';
  setState(e.willReconnect ? 'reconnecting' : 'failed', e.willReconnect ? '连接已断开，正在重连…' : '未连接');
  log('与扫描服务的连接已断开', 'error');
});
client.on('reconnecting', (e) => {
  if (client.state === 'reconnecting') $('status').textContent = `正在重连（第 ${e.attempt} 次）…`;
});
client.on('open', (e) => {
  if (!e.reconnected) return;
  setState('open', `已重新连接（端口 ${e.port}）`);
  log(`已重新连接扫描服务（端口 ${e.port}）`);
  afterConnect();
});

$('btnConnect').addEventListener('click', connect);
$('btnDevices').addEventListener('click', () => act(loadDevices));
$('device').addEventListener('change', () => act(chooseDevice));
$('btnScan').addEventListener('click', () => act(scan));
$('btnGetAll').addEventListener('click', () => act(reloadPages));
$('btnRotateLeft').addEventListener('click', () => act(() => rotate(90)));
$('btnRotateRight').addEventListener('click', () => act(() => rotate(-90)));
$('btnDelete').addEventListener('click', () => act(deleteSelected));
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

render();
// A page on this machine needs no permission to reach the service: connect at once. A page from
// elsewhere connects when the user clicks, so that the browser can ask for local network access.
if (/^(localhost|127\.[\d.]+|\[::1\])$/.test(location.hostname)) connect();

// For the browser tests and the curious: the client and the page state.
window.tavimoDemo = {
  client,
  get pages() { return pages.length; },
  get selected() { return selected; },
  get lastScan() { return lastScan; },
};
