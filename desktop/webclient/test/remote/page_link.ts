// The page's end of a link to the C++ test server (remote/testing/ws_test_server.cc), at the
// level of whole messages: it starts the server, connects the request and notification
// WebSockets of its bridge, sends requests written with the codec (src/rpc/) and matches their
// replies, and serves the server's requests on objects the page exports (page-side invokers
// written by hand from the generated layouts), nested calls included.
//
// Frames: the page sends a 32-bit little-endian length (at least 60) and the payload padded
// with zeros to it, on the request socket only (the server reads the notification socket only
// when request data arrives); every WebSocket message from the server is one whole frame, on
// either socket, and both are read as one stream sorted by message type.
import { type ChildProcess, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { WebSocket } from "ws";

import {
  CommonHeaderSize,
  MessageData,
  MessageType,
  NullRemoteObject,
  type RemoteObjectRef,
  ReleaseFlag,
} from "../../src/rpc/message";
import { type MethodLayout, type WireValues, decodeMessage, encodeMessage, guidToBytes } from "../../src/rpc/wire";

export const ServerVariable = "TAVRELO_WS_TEST_SERVER";
export const SocketPath = "/transport/socket";
export const NotificationSocketPath = "/transport/notification-socket";
export const MinFrameLength = 60;

// Reserved owners and methods of the session services and of every object.
export const MainObjectOwnerId = -2;
export const QueryInterfaceMethodId = 0;
export const ReleaseMethodId = 2;
export const GetMainObjectMethodId = 3;
export const S_OK = 0;
export const E_NOINTERFACE = 0x80004002 | 0;
export const E_INVALIDARG = 0x80070057 | 0;

// Exception record families by class id: the ids of the EQZException family that the tests
// meet, the aggregate (2) and the property (3) classes; every other id has the base form.
const AggregateClassId = 2;
const PropertyClassId = 3;
const ExceptionFamilyIds = new Set([1, 4, 5, 6, 7, 16, 17, 18]);

// One exception record as it crossed the wire.
export interface ExceptionRecord {
  classId: number;
  passCount: number;
  message: string;
  inner?: ExceptionRecord;
  type?: number;
  items?: ExceptionRecord[];
  owner?: RemoteObjectRef;
  propertyName?: string;
}

// A call answered with an exception message.
export class RemoteCallError extends Error {
  constructor(readonly record: ExceptionRecord) {
    super(record.message);
    this.name = "RemoteCallError";
  }
}

// An error a page-side invoker raises: sent back as an EQZException record (class 1) or with
// the class id given.
export class PageInvokerError extends Error {
  constructor(
    message: string,
    readonly classId = 1,
  ) {
    super(message);
  }
}

export function readExceptionRecord(m: MessageData, position: number): [ExceptionRecord, number] {
  let pos = position;
  let classId: number, passCount: number, message: string, hasInner: number;
  [classId, pos] = m.readInt32(pos);
  [passCount, pos] = m.readInt32(pos);
  [message, pos] = m.readString(pos);
  [hasInner, pos] = m.readUint8(pos);
  const record: ExceptionRecord = { classId, passCount, message };
  if (hasInner) [record.inner, pos] = readExceptionRecord(m, pos);
  if (classId === AggregateClassId) {
    let count: number;
    [record.type, pos] = m.readUint8(pos);
    [count, pos] = m.readCount(pos, 13);
    record.items = [];
    for (let i = 0; i < count; ++i) {
      let item: ExceptionRecord;
      [item, pos] = readExceptionRecord(m, pos);
      record.items.push(item);
    }
  } else if (classId === PropertyClassId) {
    [record.type, pos] = m.readUint8(pos);
    [record.owner, pos] = m.readRef(pos);
    [record.propertyName, pos] = m.readString(pos);
  } else if (ExceptionFamilyIds.has(classId)) {
    [record.type, pos] = m.readUint8(pos);
  }
  return [record, pos];
}

// A page-side object: its interface id and the handlers of its methods by method id. A
// handler takes the request's values (by the method's layout) and answers the reply's values;
// it may make calls of its own meanwhile (the server serves them while it waits).
export type PageMethod = (values: WireValues) => WireValues | void | Promise<WireValues | void>;
export interface PageObject {
  interfaceId: number;
  methods: Record<number, PageMethod>;
}
interface PageExport {
  object: PageObject;
  refs: number; // references handed to the server and not yet released
}

interface PendingCall {
  resolve(reply: MessageData): void;
  reject(error: Error): void;
}

export interface ServerProcess {
  child: ChildProcess;
  port: number;
  secret: string;
  exited: Promise<number | null>;
}

// Starts the server and reads its port and secret from its first line of output.
export async function startServer(path: string, args: string[] = []): Promise<ServerProcess> {
  const child = spawn(path, args, { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  const lines = createInterface({ input: child.stdout! });
  const first = await new Promise<string>((resolve, reject) => {
    lines.once("line", resolve);
    child.once("error", reject);
    void exited.then((code) => reject(new Error(`${path} ended with exit code ${code} before it listened`)));
  });
  lines.close();
  const m = /^ws_test_server port=(\d+) secret=([0-9a-f]{64})$/.exec(first);
  if (!m) throw new Error(`unexpected first line from ${path}: ${first}`);
  return { child, port: Number(m[1]), secret: m[2]!, exited };
}

export function connectSocket(
  port: number,
  path: string,
  options: { key?: string; origin?: string; host?: string },
): Promise<WebSocket> {
  const query = options.key === undefined ? "" : `?key=${options.key}`;
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}${query}`, {
    origin: options.origin ?? `http://127.0.0.1:${port}`,
    headers: options.host ? { Host: options.host } : {},
  });
  return new Promise((resolve, reject) => {
    ws.once("open", () => resolve(ws));
    ws.once("error", reject);
    ws.once("unexpected-response", (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
  });
}

export function frameOf(message: Uint8Array): Uint8Array {
  const length = Math.max(MinFrameLength, message.length);
  const frame = new Uint8Array(4 + length);
  new DataView(frame.buffer).setUint32(0, length, true);
  frame.set(message, 4);
  return frame;
}

export class PageLink {
  // The page's host identifier (the server's id of this session) and the owner of the
  // server's objects, from the main-object reply.
  hostId = -1;
  serverOwnerId = -1;
  // Requests the server made on page objects, by method id, and one-way calls.
  readonly served: { objectId: number; methodId: number; oneWay: boolean }[] = [];
  private nextMessageId = 0;
  private nextObjectId = 0x40000000;
  private readonly pending = new Map<number, PendingCall>();
  private readonly exports = new Map<number, PageExport>();
  private readonly releaseWaiters = new Map<number, () => void>();
  private readonly servedWaiters: { test: () => boolean; resolve: () => void }[] = [];
  private failure: Error | undefined;

  private constructor(
    readonly server: ServerProcess,
    readonly socket: WebSocket,
    readonly notifications: WebSocket,
  ) {
    for (const ws of [socket, notifications]) {
      ws.on("message", (data: Buffer) => this.receive(data));
      ws.on("close", () => this.fail(new Error("the server closed the connection")));
    }
  }

  static async open(server: ServerProcess): Promise<PageLink> {
    const socket = await connectSocket(server.port, SocketPath, { key: server.secret });
    const notifications = await connectSocket(server.port, NotificationSocketPath, { key: server.secret });
    return new PageLink(server, socket, notifications);
  }

  // Closes both sockets and waits for the server to end; answers its exit code.
  async close(): Promise<number | null> {
    this.socket.close();
    this.notifications.close();
    return this.server.exited;
  }

  // ---- Calls to the server
  newRequest(type: number, ref: RemoteObjectRef, methodId: number, staticDataSize: number): MessageData {
    const m = new MessageData();
    m.staticDataSize = staticDataSize;
    m.writeRequestHeader(type, ref.ownerId, ref.objectId, methodId);
    m.processId = this.hostId;
    m.threadId = 1n;
    m.messageId = ++this.nextMessageId;
    return m;
  }

  // Sends a request and answers its reply; an exception reply rejects with RemoteCallError.
  send(request: MessageData): Promise<MessageData> {
    if (this.failure) return Promise.reject(this.failure);
    const reply = new Promise<MessageData>((resolve, reject) => {
      this.pending.set(request.messageId, { resolve, reject });
    });
    this.sendBytes(request.bytes());
    return reply;
  }

  sendBytes(message: Uint8Array): void {
    this.socket.send(frameOf(message));
  }

  // Calls a method by its generated layout: the request's values in, the reply's values out.
  async call(ref: RemoteObjectRef, layout: MethodLayout, values: WireValues = {}): Promise<WireValues> {
    const request = this.newRequest(MessageType.Request, ref, layout.id, layout.request.staticDataSize);
    encodeMessage(request, layout.request, values);
    const reply = await this.send(request);
    return decodeMessage(reply, layout.reply!);
  }

  // A one-way call (a notification): nothing comes back.
  notify(ref: RemoteObjectRef, layout: MethodLayout, values: WireValues = {}): void {
    const request = this.newRequest(MessageType.Notification, ref, layout.id, layout.request.staticDataSize);
    encodeMessage(request, layout.request, values);
    this.sendBytes(request.bytes());
  }

  // The main object of the interface GUID; adopts the identifiers of the reply.
  async mainObject(guid: string): Promise<{ ref: RemoteObjectRef; version: string }> {
    const m = new MessageData();
    m.staticDataSize = 48;
    m.writeRequestHeader(MessageType.Request, MainObjectOwnerId, MainObjectOwnerId, GetMainObjectMethodId);
    m.processId = -2;
    m.threadId = BigInt.asUintN(64, -2n);
    m.messageId = -2;
    m.setBytes(32, guidToBytes(guid));
    const reply = await this.send(m);
    reply.staticDataSize = 36;
    this.hostId = reply.getInt32(20);
    this.serverOwnerId = reply.getInt32(24);
    const [version] = reply.readString(reply.getInt32(32));
    return { ref: { ownerId: this.serverOwnerId, objectId: reply.getInt32(28) }, version };
  }

  async queryInterface(ref: RemoteObjectRef, guid: string): Promise<{ ref: RemoteObjectRef; result: number }> {
    const m = this.newRequest(MessageType.Request, ref, QueryInterfaceMethodId, 48);
    m.setBytes(32, guidToBytes(guid));
    const reply = await this.send(m);
    reply.staticDataSize = 32;
    return { ref: reply.getRef(20), result: reply.getInt32(28) };
  }

  // Releases count references of a server object (a request: the bare reply comes back).
  async release(ref: RemoteObjectRef, count = 1): Promise<void> {
    const m = this.newRequest(MessageType.Request, ref, ReleaseMethodId, 36);
    m.setInt32(32, count);
    const reply = await this.send(m);
    if (reply.messageType !== MessageType.Response) throw new Error("no reply to a Release");
  }

  // ---- Objects of the page
  // Exports an object and answers the reference of one more handed-out reference.
  export(object: PageObject): RemoteObjectRef {
    const objectId = this.nextObjectId++;
    this.exports.set(objectId, { object, refs: 0 });
    return this.handOut(objectId);
  }
  // One more reference of an exported object (each one handed to the server is released by it).
  handOut(objectId: number): RemoteObjectRef {
    this.exports.get(objectId)!.refs++;
    return { ownerId: this.hostId, objectId };
  }
  // A reference of the page's own object that came back with the release flag: the server
  // gave its reference up with it. Answers the plain reference.
  takeBack(ref: RemoteObjectRef): RemoteObjectRef {
    const objectId = (ref.objectId & ~ReleaseFlag) | 0;
    if (objectId !== ref.objectId) this.dropReferences(objectId, 1);
    return { ownerId: ref.ownerId, objectId };
  }
  private dropReferences(objectId: number, count: number): void {
    const entry = this.exports.get(objectId);
    if (!entry) return;
    entry.refs -= count;
    if (entry.refs <= 0) {
      this.exports.delete(objectId);
      this.releaseWaiters.get(objectId)?.();
      this.releaseWaiters.delete(objectId);
    }
  }
  isExported(objectId: number): boolean {
    return this.exports.has(objectId);
  }
  // Resolves when the server has released every reference of the object.
  released(objectId: number): Promise<void> {
    if (!this.exports.has(objectId)) return Promise.resolve();
    return new Promise((resolve) => this.releaseWaiters.set(objectId, resolve));
  }
  // Resolves once the server has made a request that test accepts (checked on every one).
  whenServed(test: (served: PageLink["served"]) => boolean): Promise<void> {
    if (test(this.served)) return Promise.resolve();
    return new Promise((resolve) => this.servedWaiters.push({ test: () => test(this.served), resolve }));
  }

  // ---- Receiving
  private fail(error: Error): void {
    this.failure ??= error;
    for (const p of this.pending.values()) p.reject(error);
    this.pending.clear();
  }

  private receive(data: Buffer): void {
    try {
      const frame = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      const length = new DataView(frame.buffer, frame.byteOffset).getUint32(0, true);
      if (length < MinFrameLength || 4 + length !== frame.length)
        throw new Error(`a frame of ${frame.length} bytes with length ${length}`);
      const m = MessageData.received(frame.subarray(4));
      m.checkReceivedHeader();
      switch (m.messageType) {
        case MessageType.Response:
        case MessageType.Exception: {
          const call = this.pending.get(m.messageId);
          if (!call) throw new Error(`a reply of no call: message id ${m.messageId}`);
          this.pending.delete(m.messageId);
          if (m.messageType === MessageType.Response) {
            call.resolve(m);
          } else {
            m.staticDataSize = CommonHeaderSize;
            call.reject(new RemoteCallError(readExceptionRecord(m, 0)[0]));
          }
          return;
        }
        case MessageType.Request:
        case MessageType.Notification:
          void this.serve(m);
          return;
        default:
          throw new Error(`an unexpected message of type ${m.messageType}`);
      }
    } catch (e) {
      this.fail(e as Error);
    }
  }

  private async serve(m: MessageData): Promise<void> {
    const oneWay = m.messageType === MessageType.Notification;
    const objectId = m.objectId & ~ReleaseFlag;
    this.served.push({ objectId, methodId: m.methodId, oneWay });
    for (const w of this.servedWaiters.splice(0)) {
      if (w.test()) w.resolve();
      else this.servedWaiters.push(w);
    }
    let reply: MessageData | undefined;
    try {
      if (m.objectOwnerId !== this.hostId) throw new PageInvokerError(`Invalid owner identifier: ${m.objectOwnerId}`);
      const entry = this.exports.get(objectId);
      if (!entry) throw new PageInvokerError(`Invalid object identifier: ${objectId}`);
      if (m.methodId === ReleaseMethodId) {
        m.staticDataSize = 36;
        this.dropReferences(objectId, m.getInt32(32));
        reply = this.replyTo(m, CommonHeaderSize);
      } else if (m.methodId === QueryInterfaceMethodId) {
        reply = this.replyTo(m, 32);
        reply.setRef(20, NullRemoteObject);
        reply.setInt32(28, E_NOINTERFACE);
      } else {
        const method = entry.object.methods[m.methodId];
        const layout = layoutOf(m.methodId);
        if (!method || !layout) throw new PageInvokerError(`Unknown method identifier: ${m.methodId}`);
        const out = (await method(decodeMessage(m, layout.request))) ?? {};
        if (layout.reply) {
          reply = this.replyTo(m, layout.reply.staticDataSize);
          encodeMessage(reply, layout.reply, out);
        }
      }
    } catch (e) {
      reply = this.exceptionTo(m, e as Error);
    }
    if (!oneWay && reply) this.sendBytes(reply.bytes());
  }

  private replyTo(request: MessageData, staticDataSize: number): MessageData {
    const r = new MessageData();
    r.staticDataSize = staticDataSize;
    r.writeReplyHeader(MessageType.Response, request.processId, request.threadId, request.messageId);
    return r;
  }

  // The exception message of an error: an EQZException record (error type) unless the error
  // names another class; pass count 0, no inner exception.
  private exceptionTo(request: MessageData, error: Error): MessageData {
    const r = new MessageData();
    r.staticDataSize = CommonHeaderSize;
    r.writeReplyHeader(MessageType.Exception, request.processId, request.threadId, request.messageId);
    const classId = error instanceof PageInvokerError ? error.classId : 1;
    r.writeInt32(classId);
    r.writeInt32(0);
    r.writeAnsiString(error.message);
    r.writeUint8(0);
    if (ExceptionFamilyIds.has(classId)) r.writeUint8(0);
    return r;
  }
}

// The layouts the page's invokers answer by (registered by the tests).
const layouts = new Map<number, MethodLayout>();
export function registerLayouts(list: readonly MethodLayout[]): void {
  for (const l of list) layouts.set(l.id, l);
}
function layoutOf(methodId: number): MethodLayout | undefined {
  return layouts.get(methodId);
}
