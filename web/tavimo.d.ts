// Type declarations of the tavimo web client (tavimo.js).

export declare const HOST: '127.0.0.1';
export declare const WS_PORTS: readonly number[];
export declare const HTTP_PORTS: readonly number[];

export type CommandName =
  | 'getDevicesList' | 'selectScanDevice' | 'startScan' | 'clearAll' | 'getImageCount' | 'getAllImage'
  | 'getImageById' | 'loadImageFromUrl' | 'rotateImage' | 'getImageSize' | 'uploadAllImageAsPdfToUrl'
  | 'uploadAllImageAsTiffToUrl' | 'uploadJpgImageByIndex' | 'saveAllImageToLocal' | 'openClientLocalfile'
  | 'ftpUploadAllImage' | 'deleteImageByIndex' | 'setProcessing' | 'getImageText' | 'setUploadButtonVisible'
  | 'focus' | 'hidden';

/** Command name -> cmd_type of its reply; null for the commands the service never answers. */
export declare const COMMANDS: Readonly<Record<CommandName, string | null>>;
export declare const PUSH_TYPES: readonly ['getImageById', 'imageEdited', 'upload'];

export type TavimoErrorCode =
  | 'NO_SERVICE'         // no port answered (the message adds permission / page hints)
  | 'PERMISSION_DENIED'  // the browser denies this page access to the loopback address
  | 'NOT_ALLOWED'        // the service runs, but its user has not allowed this site (origin)
  | 'NOT_CONNECTED'      // a command while not connected (or reconnecting)
  | 'CLOSED'             // the connection went away before the reply came
  | 'TIMEOUT'            // no reply within the time limit
  | 'NO_REPLY'           // a later command was answered first: this one never will be
  | 'NO_PAGES'           // a document was asked for while the service holds no pages
  | 'HTTP_ERROR';        // the document endpoint answered with an error status

export declare class TavimoError extends Error {
  readonly name: 'TavimoError';
  readonly code: TavimoErrorCode;
  readonly details?: unknown;
}

export type ColorMode = 'BW' | 'GRAY' | 'RGB';

/** Options of "startScan". A member left out takes the service's default (0, false, 'BW', first scanner). */
export interface ScanConfig {
  showUI?: boolean;
  showDialog?: boolean;
  dpi_x?: number;
  dpi_y?: number;
  colorMode?: ColorMode | string;
  deviceIndex?: number;
  autoFeedEnable?: boolean;
  autoFeed?: boolean;
  dupxMode?: boolean;
  /** Straighten pages; done by the device where it can, by the service otherwise. */
  autoDeskew?: boolean;
  /** Cut pages to the sheet of paper; done by the device where it can, by the service otherwise. */
  autoBorderDetection?: boolean;
  /**
   * Blank pages: 'keep' (as scanned), 'mark' (kept and marked in the window's page strip) or
   * 'remove' (neither pushed nor counted in "scanComplete"). Also becomes the window's setting;
   * left out, the setting stays as it is.
   */
  blankPages?: BlankPages;
}

export type BlankPages = 'keep' | 'mark' | 'remove';
/** The values of ScanConfig.blankPages. */
export declare const BLANK_PAGES: readonly BlankPages[];

export interface CallOptions {
  /** Time limit in ms; 0 waits for ever. Defaults to the client's `timeout`. */
  timeout?: number;
}

export interface ClientOptions {
  host?: string;
  ports?: number[];
  httpPorts?: number[];
  /** Default time limit of every command in ms (0, the default: no limit). */
  timeout?: number;
  /** Time limit of one port's connection attempt in ms (default 3000). */
  probeTimeout?: number;
  /**
   * Time limit of the first port's attempt in ms (default 65000): it waits while the service asks
   * its user whether this site may use the scanner.
   */
  approvalTimeout?: number;
  /**
   * How long the first port's attempt may take before the client reports it as waiting for the
   * user's approval with the 'approvalWait' event, in ms (default 1000).
   */
  approvalNoticeDelay?: number;
  /** Reconnect after a lost connection (default true). */
  reconnect?: boolean;
  /** Longest pause between reconnect rounds in ms (default 10000). */
  maxReconnectDelay?: number;
  WebSocket?: typeof WebSocket;
  fetch?: typeof fetch;
}

export interface DevicesListReply { cmd_type: 'getDevicesList'; devices: string[]; currentIndex: number }
export interface SelectScanDeviceReply {
  cmd_type: 'selectScanDevice'; currentIndex: number; deviceName: string; colorMode?: ColorMode;
  showDialog: boolean; autoFeedEnable: boolean; autoFeed: boolean; dupxMode: boolean; autoDeskew: boolean;
  autoBorderDetection: boolean;
}
export interface ScanCompleteReply {
  imageBeforeCount: number; cmd_type: 'scanComplete'; imageAfterCount: number; imageCount: number;
}
export interface ImageCountReply { cmd_type: 'getImageCount'; imageCount: number; currentSelected: number }
/** `images` (base64 JPEG texts with CR LF every 76 characters) is absent when there is no page. */
export interface AllImageReply { cmd_type: 'getAllImage'; imageCount: number; currentSelected: number; images?: string[] }
export interface ImageByIdReply { cmd_type: 'getImageById'; imageCount: number; imageIndex: number; imageBase64: string }
export interface LoadImageFromUrlReply { cmd_type: 'loadImageFromUrl'; imageCount: number }
export interface RotateImageReply {
  cmd_type: 'rotateImage'; imageCount: number; imageIndex: number; angle: number; imageBase64: string;
}
export interface ImageSizeReply { cmd_type: 'getImageSize'; imageCount: number; imageIndex: number; width: number; height: number }
/** `uploadResult` is the server's reply body as text (parse it again if it is JSON). */
export interface UploadReply {
  cmd_type: 'uploadAllImageAsPdfToUrl' | 'uploadAllImageAsTiffToUrl'; imageCount: number; uploadResult: string;
}
export interface UploadJpgReply { cmd_type: 'uploadJpgImageByIndex'; imageCount: number; imageIndex: number; uploadResult: string }
export interface SaveAllImageReply { cmd_type: 'saveAllImageToLocal'; imageCount: number }
export interface OpenClientLocalfileReply { cmd_type: 'openClientLocalfile'; imageCount: number; images?: string[] }
export interface FtpUploadReply { cmd_type: 'ftpUploadAllImage'; imageCount: number; ftpUploadStatus: boolean }
export interface DeleteImageReply { cmd_type: 'deleteImageByIndex'; imageCount: number }

/** Page processing settings; "setProcessing" changes those given. */
export interface ProcessingSettings {
  ocr?: boolean;
  /** tesseract language names joined by '+', e.g. 'chi_sim+eng' (the default) */
  ocrLanguages?: string;
  autoRotate?: boolean;
  pdfA?: boolean;
  blankPages?: 'keep' | 'mark' | 'remove';
}
export interface ProcessingReply extends Required<ProcessingSettings> {
  cmd_type: 'setProcessing';
  /** present when a value was refused (then nothing changed) */
  error?: string;
}
/** A recognised word; its box in page pixels, conf 0..100. */
export interface PageWord { text: string; x: number; y: number; w: number; h: number; conf: number }
export interface ImageTextReply {
  cmd_type: 'getImageText';
  imageCount: number;
  imageIndex: number;
  /** the words, lines separated by "\n" (empty for an index outside the list) */
  text: string;
  words: PageWord[];
  /** present when the page could not be recognised */
  error?: string;
}
export interface WindowReply { cmd_type: 'focus' | 'hidden'; success: true }

export interface FtpTarget {
  serverIp: string; port?: number; username?: string; password?: string; serverPath?: string; filename: string;
}

/** A scanned page, pushed before it enters the page list: imageIndex = position it takes when appended. */
export interface PagePush { cmd_type: 'getImageById'; imageCount: number; imageIndex: number; imageBase64: string }
export interface EditedPush { cmd_type: 'imageEdited'; imageIndex: number; imageBase64: string }
/** The upload button of the service's window was pressed (imageCount is the page count + 1). */
export interface UploadPush { cmd_type: 'upload'; imageCount: number; imageIndex: number }

export interface ClientEvents {
  getImageById: PagePush;
  imageEdited: EditedPush;
  upload: UploadPush;
  push: PagePush | EditedPush | UploadPush;
  open: { port: number; reconnected: boolean };
  close: { code?: number; reason?: string; willReconnect: boolean };
  reconnecting: { attempt: number; delay: number };
  unmatched: unknown;
  error: TavimoError;
  /**
   * The first port's connection attempt has been held for `approvalNoticeDelay`: most likely the
   * service is asking its user whether this site may use the scanner (or the browser asks about
   * local network access). `message` says where the question is, for the page to show; the wait
   * ends with 'open' or when connect() rejects.
   */
  approvalWait: ApprovalWait;
}

export interface ApprovalWait {
  /** The WebSocket port whose handshake is held. */
  port: number;
  /** The browser's local network permission as read at the start of the attempt. */
  permission: 'granted' | 'denied' | 'prompt' | 'unknown';
  /**
   * Where to answer: the question appears on this computer's desktop in a window titled "提示"
   * ("Note" in tavimo's English desktop) from tavimo, possibly behind the browser; tavimo's tray
   * icon shows that a question waits. Names the browser's prompt too when one may be pending.
   */
  message: string;
}

export type ClientState = 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed';

export interface RoutedMessage {
  kind: 'reply' | 'push' | 'unmatched';
  entry?: PendingEntry;
  dropped?: PendingEntry[];
}
export interface PendingEntry {
  id: number; command: CommandName; replyType: string; expect: { imageIndex?: number; angle?: number };
}

/** Pairs incoming messages with waiting requests (no I/O). */
export declare class ReplyMatcher {
  readonly pending: PendingEntry[];
  add(command: CommandName, request?: Record<string, unknown>): PendingEntry;
  remove(entry: PendingEntry): boolean;
  clear(): PendingEntry[];
  route(message: unknown): RoutedMessage;
}

export declare class TavimoClient {
  constructor(options?: ClientOptions);
  readonly state: ClientState;
  readonly port: number | null;
  readonly connected: boolean;
  host: string;
  ports: number[];
  httpPorts: number[];
  timeout: number;
  probeTimeout: number;
  approvalTimeout: number;
  approvalNoticeDelay: number;
  reconnect: boolean;
  /** True while a connection attempt is held past approvalNoticeDelay (see the 'approvalWait' event). */
  readonly awaitingApproval: boolean;

  on<K extends keyof ClientEvents>(event: K, fn: (value: ClientEvents[K]) => void): () => void;
  once<K extends keyof ClientEvents>(event: K, fn: (value: ClientEvents[K]) => void): () => void;
  off<K extends keyof ClientEvents>(event: K, fn: (value: ClientEvents[K]) => void): void;

  /** Resolves with the WebSocket port once connected. */
  connect(): Promise<number>;
  close(): void;

  send(command: CommandName, args?: Record<string, unknown>, options?: CallOptions): Promise<any>;

  getDevicesList(options?: CallOptions): Promise<DevicesListReply>;
  selectScanDevice(deviceIndex: number, options?: CallOptions): Promise<SelectScanDeviceReply>;
  startScan(config?: ScanConfig, options?: CallOptions): Promise<ScanCompleteReply>;
  /** No reply: resolves once sent. */
  clearAll(options?: CallOptions): Promise<void>;
  getImageCount(options?: CallOptions): Promise<ImageCountReply>;
  getAllImage(options?: CallOptions): Promise<AllImageReply>;
  getImageById(index: number, options?: CallOptions): Promise<ImageByIdReply>;
  loadImageFromUrl(url: string, options?: CallOptions): Promise<LoadImageFromUrlReply>;
  rotateImage(index: number, angle: number, options?: CallOptions): Promise<RotateImageReply>;
  getImageSize(index: number, options?: CallOptions): Promise<ImageSizeReply>;
  uploadAllImageAsPdfToUrl(url: string, id?: string, desc?: string, options?: CallOptions): Promise<UploadReply>;
  uploadAllImageAsTiffToUrl(url: string, id?: string, desc?: string, options?: CallOptions): Promise<UploadReply>;
  uploadJpgImageByIndex(url: string, index: number, id?: string, desc?: string, options?: CallOptions): Promise<UploadJpgReply>;
  /** An absolute path ending in .pdf, .tif or .tiff, without hidden folders; new folders only below
   *  the user's home (or folders the trust file lists). Any other path writes nothing, with the
   *  same reply: it never tells whether the file was written. */
  saveAllImageToLocal(filename: string, options?: CallOptions): Promise<SaveAllImageReply>;
  /** Answered only when the user chose a file: a cancelled dialog never answers. */
  openClientLocalfile(options?: CallOptions): Promise<OpenClientLocalfileReply>;
  ftpUploadAllImage(target: FtpTarget, options?: CallOptions): Promise<FtpUploadReply>;
  deleteImageByIndex(index: number, options?: CallOptions): Promise<DeleteImageReply>;
  setProcessing(settings: ProcessingSettings, options?: CallOptions): Promise<ProcessingReply>;
  getImageText(index: number, options?: CallOptions): Promise<ImageTextReply>;
  /** No reply: resolves once sent. */
  setUploadButtonVisible(visible: boolean, options?: CallOptions): Promise<void>;
  focus(options?: CallOptions): Promise<WindowReply>;
  hidden(options?: CallOptions): Promise<WindowReply>;

  /** http://127.0.0.1:<port>/pdf or /tiff, on the first document endpoint port that answers. */
  documentUrl(kind: 'pdf' | 'tiff'): Promise<string>;
  /** All pages as one document; rejects with NO_PAGES when the service holds none. */
  fetchDocument(kind: 'pdf' | 'tiff', options?: CallOptions): Promise<Blob>;
}

/** 'granted' | 'denied' | 'prompt', or 'unknown' when the browser does not tell. */
export declare function localNetworkPermission(): Promise<'granted' | 'denied' | 'prompt' | 'unknown'>;
/** data: URL of a base64 JPEG text as the service sends it (line breaks removed). */
export declare function jpegDataUrl(imageBase64: string): string;
export declare function jpegBlob(imageBase64: string): Blob;

export default TavimoClient;
