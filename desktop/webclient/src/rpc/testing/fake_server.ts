// An in-process server for the runtime's tests, built on the page's own codec: it serves the
// session services, calls on its exported objects by the generated layouts, QueryInterface,
// identities, releases and batched property reads, and calls back into the page's objects.
// Each served object is a plain implementation whose methods take the request's values and
// answer the reply's values.
import { readExceptionMessage, writeExceptionMessage } from "../exception_message";
import { EQZException } from "../exceptions";
import { MessageData, MessageType, type RemoteObjectRef, ReleaseFlag } from "../message";
import { type MessageChannel, FrameReader, frameMessage } from "../transport";
import {
  type MessageLayout,
  type MethodLayout,
  type RemoteResolver,
  type WireValues,
  bytesToGuid,
  decodeMessage,
  encodeMessage,
  guidToBytes,
} from "../wire";

// ---- A pair of in-process channels: what one end sends arrives at the other, later.
export interface ChannelEnd extends MessageChannel {
  readonly sent: Uint8Array[];
  closed: boolean;
}

export function channelPair(): [ChannelEnd, ChannelEnd] {
  const make = (): ChannelEnd => ({
    sent: [],
    closed: false,
    onmessage: null,
    onclose: null,
    send(data) {
      if (this.closed) throw new Error("closed");
      this.sent.push(data);
      const copy = data.slice();
      queueMicrotask(() => other(this).onmessage?.(copy));
    },
    close() {
      if (this.closed) return;
      this.closed = true;
      const peer = other(this);
      queueMicrotask(() => {
        this.onclose?.();
        if (!peer.closed) {
          peer.closed = true;
          peer.onclose?.();
        }
      });
    },
  });
  const a = make();
  const b = make();
  const other = (x: ChannelEnd) => (x === a ? b : a);
  return [a, b];
}

// ---- Served objects.
export type ServerMethod = (values: WireValues, call: ServerCall) => unknown;
export interface ServerObject {
  // The interfaces the object answers (ids), the first being the one it is exported under
  // unless told otherwise.
  readonly interfaces: readonly number[];
  // Methods by method id.
  readonly methods: Record<number, ServerMethod>;
  disposed?: boolean;
}
export interface ServerCall {
  readonly server: FakeServer;
  readonly request: MessageData;
}

// A page object as the server holds it.
export class PageObject {
  constructor(
    readonly ref: RemoteObjectRef,
    readonly interfaceId: number,
  ) {}
}

interface Export {
  object: ServerObject;
  interfaceId: number;
  count: number;
}

export interface InterfaceInfo {
  readonly id: number;
  readonly guid: string;
}

// Every request or notification the server received, in order.
export interface Received {
  readonly type: number;
  readonly owner: number;
  readonly object: number;
  readonly method: number;
  readonly message: MessageData;
}

export class FakeServer implements RemoteResolver {
  readonly hostId = 0;
  readonly sessionId = 1;
  readonly received: Received[] = [];
  readonly customInterfaces: { baseId: number; customIds: number[] }[] = [];
  readonly mainObjects = new Map<string, { object: ServerObject; interfaceId: number }>();
  readonly layouts = new Map<number, MethodLayout>();
  readonly guids = new Map<string, number>();
  protocolVersion = "";
  executionContext: { object: ServerObject; interfaceId: number } | null = null;
  private slots: (Export | undefined)[] = [];
  private generations: number[] = [];
  private readonly byObject = new Map<ServerObject, Map<number, number>>();
  private messageCounter = 0;
  private readonly pending = new Map<number, (m: MessageData) => void>();
  private readonly readers: FrameReader[] = [new FrameReader(), new FrameReader()];
  readonly sentToPage: MessageData[] = [];

  constructor(
    readonly main: MessageChannel,
    readonly notification: MessageChannel | null,
    layouts: readonly (readonly MethodLayout[])[],
    interfaces: readonly InterfaceInfo[],
  ) {
    for (const list of layouts) for (const l of list) this.layouts.set(l.id, l);
    for (const i of interfaces) this.guids.set(i.guid.toUpperCase(), i.id);
    main.onmessage = (b) => this.arrive(0, b);
    if (notification) notification.onmessage = (b) => this.arrive(1, b);
  }

  registerMainObject(guid: string, object: ServerObject, interfaceId: number): void {
    this.mainObjects.set(guid.toUpperCase(), { object, interfaceId });
  }

  // ---- Object table.
  export(object: ServerObject, interfaceId: number): number {
    let per = this.byObject.get(object);
    const known = per?.get(interfaceId);
    if (known !== undefined) {
      ++this.slots[known]!.count;
      return this.encode(known);
    }
    const index = this.slots.length;
    this.generations[index] = ((this.generations[index] ?? 0) % 127) + 1;
    this.slots[index] = { object, interfaceId, count: 1 };
    if (!per) this.byObject.set(object, (per = new Map()));
    per.set(interfaceId, index);
    return this.encode(index);
  }
  private encode(index: number): number {
    return index | (this.generations[index]! << 23) | 0x40000000;
  }
  find(objectId: number): Export | undefined {
    const id = objectId & ~ReleaseFlag;
    const index = id & 0x7fffff;
    const e = this.slots[index];
    if (!e || this.generations[index] !== ((id >> 23) & 0x7f)) return undefined;
    return e;
  }
  findChecked(objectId: number): Export {
    const e = this.find(objectId);
    if (!e) throw new EQZException(`Invalid object identifier: ${objectId}`);
    return e;
  }
  // The references the page holds on an exported object (0 once released).
  referenceCount(object: ServerObject, interfaceId: number): number {
    const index = this.byObject.get(object)?.get(interfaceId);
    return index === undefined ? 0 : (this.slots[index]?.count ?? 0);
  }
  release(objectId: number, count: number): void {
    const id = objectId & ~ReleaseFlag;
    const e = this.find(id);
    if (!e) return;
    e.count -= count;
    if (e.count > 0) return;
    const index = id & 0x7fffff;
    this.slots[index] = undefined;
    this.byObject.get(e.object)?.delete(e.interfaceId);
  }

  getRemoteObjectId(obj: object, interfaceId: number): RemoteObjectRef {
    if (obj instanceof PageObject) return obj.ref;
    return { ownerId: this.hostId, objectId: this.export(obj as ServerObject, interfaceId) };
  }
  getObjectProxy(ref: RemoteObjectRef, interfaceId: number): object | null {
    if (ref.ownerId < 0) return null;
    if (ref.ownerId === this.hostId) return this.findChecked(ref.objectId).object;
    return new PageObject({ ownerId: ref.ownerId, objectId: ref.objectId & ~ReleaseFlag }, interfaceId);
  }

  // ---- Wire.
  private arrive(channel: number, block: Uint8Array): void {
    for (const f of this.readers[channel]!.push(block)) {
      const m = MessageData.received(f);
      m.checkReceivedHeader();
      const type = m.messageType;
      if (type === MessageType.Response || type === MessageType.Exception) {
        const p = this.pending.get(m.messageId);
        this.pending.delete(m.messageId);
        p?.(m);
        continue;
      }
      this.received.push({ type, owner: m.objectOwnerId, object: m.objectId, method: m.methodId, message: m });
      void this.serve(m);
    }
  }

  send(m: MessageData, notificationChannel = false): void {
    this.sentToPage.push(m);
    const ch = notificationChannel && this.notification ? this.notification : this.main;
    ch.send(frameMessage(m.bytes()));
  }

  // Calls a method of a page object; answers the reply's values (raising a page's error).
  async callPage(target: PageObject, layout: MethodLayout, values: WireValues): Promise<WireValues> {
    const m = new MessageData();
    m.writeRequestHeader(
      layout.oneWay ? MessageType.Notification : MessageType.Request,
      target.ref.ownerId,
      target.ref.objectId,
      layout.id,
    );
    encodeMessage(m, layout.request, values, this);
    m.processId = this.hostId;
    m.threadId = 7n;
    m.messageId = ++this.messageCounter;
    if (layout.oneWay) {
      this.send(m, true);
      return {};
    }
    const reply = await new Promise<MessageData>((resolve) => {
      this.pending.set(m.messageId, resolve);
      this.send(m);
    });
    if (reply.messageType === MessageType.Exception) throw readExceptionMessage(reply, this);
    if (!layout.reply) return {};
    return decodeMessage(reply, layout.reply, this);
  }

  // Sends a request the test wrote (header and values) to the page; answers the page's reply
  // as it came, an exception message included.
  async requestPage(m: MessageData): Promise<MessageData> {
    m.processId = this.hostId;
    m.threadId = 7n;
    m.messageId = ++this.messageCounter;
    return new Promise<MessageData>((resolve) => {
      this.pending.set(m.messageId, resolve);
      this.send(m);
    });
  }

  private reply(request: MessageData, staticSize: number): MessageData {
    const r = new MessageData();
    r.staticDataSize = staticSize;
    r.writeReplyHeader(MessageType.Response, request.processId, request.threadId, request.messageId);
    return r;
  }

  private async serve(m: MessageData): Promise<void> {
    const notification = m.messageType === MessageType.Notification;
    try {
      const reply = await this.serveMessage(m);
      if (reply && !notification) this.send(reply);
    } catch (e) {
      if (notification) return;
      const r = new MessageData();
      writeExceptionMessage(r, e as Error, m.processId, m.threadId, m.messageId, this);
      this.send(r);
    }
  }

  private async serveMessage(m: MessageData): Promise<MessageData | null> {
    switch (m.objectOwnerId) {
      case -2: {
        m.staticDataSize = 48;
        const guid = bytesToGuid(m.getBytes(32, 16));
        const main = this.mainObjects.get(guid);
        if (!main) throw new EQZException("The main server object is not registered");
        const r = this.reply(m, 36);
        r.setInt32(20, this.sessionId);
        r.setInt32(24, this.hostId);
        r.setInt32(28, this.export(main.object, main.interfaceId));
        r.setInt32(32, r.writeAnsiString(this.protocolVersion));
        return r;
      }
      case -7: {
        m.staticDataSize = 36;
        const r = this.reply(m, 24);
        const at = r.writeCount(this.customInterfaces.length);
        for (const e of this.customInterfaces) {
          r.writeInt32(e.baseId);
          r.writeCount(e.customIds.length);
          for (const id of e.customIds) r.writeInt32(id);
        }
        r.setInt32(20, at);
        return r;
      }
      case -6: {
        m.staticDataSize = 36;
        let [n, pos] = m.readCount(m.getInt32(32), 12);
        for (let i = 0; i < n; ++i) {
          let owner: number, object: number, count: number;
          [owner, pos] = m.readInt32(pos);
          [object, pos] = m.readInt32(pos);
          [count, pos] = m.readInt32(pos);
          if (owner !== -1) this.release(object, count);
        }
        return m.messageType === MessageType.Notification ? null : this.reply(m, 20);
      }
      case -5: {
        const r = this.reply(m, 24);
        const listed: [number, number][] = [];
        this.slots.forEach((e, index) => {
          if (e?.object.disposed) listed.push([this.encode(index), e.interfaceId]);
        });
        const at = r.writeCount(listed.length);
        for (const [object, interfaceId] of listed) {
          r.writeInt32(this.hostId);
          r.writeInt32(object);
          r.writeInt32(interfaceId);
        }
        r.setInt32(20, at);
        return r;
      }
      case -8:
        return this.reply(m, 20);
      case -3: {
        if (!this.executionContext) throw new EQZException("No execution context");
        const r = this.reply(m, 28);
        r.setInt32(20, this.hostId);
        r.setInt32(24, this.export(this.executionContext.object, this.executionContext.interfaceId));
        return r;
      }
      case -4:
        return this.servePropertyValues(m);
      default:
        break;
    }
    const method = m.methodId;
    if (method === 2) {
      m.staticDataSize = 36;
      this.release(m.objectId, m.getInt32(32));
      return m.messageType === MessageType.Notification ? null : this.reply(m, 20);
    }
    const e = this.findChecked(m.objectId);
    if (method === 0) {
      m.staticDataSize = 48;
      const id = this.guids.get(bytesToGuid(m.getBytes(32, 16)));
      const r = this.reply(m, 32);
      if (id === undefined) {
        r.setRef(20, { ownerId: -1, objectId: -1 });
        r.setInt32(28, 0x80070057 | 0);
      } else if (e.object.interfaces.includes(id)) {
        r.setRef(20, { ownerId: this.hostId, objectId: this.export(e.object, id) });
        r.setInt32(28, 0);
      } else {
        r.setRef(20, { ownerId: -1, objectId: -1 });
        r.setInt32(28, 0x80004002 | 0);
      }
      return r;
    }
    if (method === 5) return this.identityReply(m, e.object);
    return this.invoke(e, m);
  }

  // GetObjectId: this server's module and the object's first slot.
  private identityReply(m: MessageData, object: ServerObject): MessageData {
    const r = this.reply(m, 45);
    r.setBytes(20, guidToBytes("{11111111-2222-3333-4444-555555555555}"));
    r.setInt64(36, BigInt(this.slots.findIndex((s) => s?.object === object)));
    r.setUint8(44, 1);
    return r;
  }

  private async invoke(e: Export, m: MessageData, index?: bigint): Promise<MessageData | null> {
    const layout = this.layouts.get(m.methodId);
    const fn = e.object.methods[m.methodId];
    if (!layout || !fn) throw new EQZException(`Unknown method identifier: ${m.methodId}`);
    const values = index === undefined ? decodeMessage(m, layout.request, this) : indexValues(layout.request, index);
    const answer = (await fn(values, { server: this, request: m })) as WireValues | undefined;
    if (m.messageType === MessageType.Notification || !layout.reply) return null;
    const r = this.reply(m, layout.reply.staticDataSize);
    encodeMessage(r, layout.reply, answer ?? {}, this, true);
    return r;
  }

  // ---- Batched property reads.
  private async servePropertyValues(m: MessageData): Promise<MessageData> {
    m.staticDataSize = 36;
    const root = this.findChecked(m.getInt32(32));
    const out = this.reply(m, 20);
    const cursor = { pos: 0 };
    await this.applyList(root, m, cursor, out);
    if (out.dataSize < 60) out.writeInt32(-1);
    return out;
  }

  private chunk(out: MessageData, body: Uint8Array): void {
    out.writeInt32(body.length);
    out.writeBytes(body);
  }

  private async callGetter(e: Export, request: MessageData, methodId: number, index?: bigint): Promise<MessageData> {
    const r = new MessageData();
    r.staticDataSize = index === undefined ? 32 : 40;
    r.writeRequestHeader(MessageType.Request, this.hostId, 0, methodId);
    r.processId = request.processId;
    r.messageId = request.messageId;
    const reply = (await this.invoke(e, r, index))!;
    return reply;
  }

  private async applyList(e: Export | null, m: MessageData, c: { pos: number }, out: MessageData): Promise<void> {
    const read = () => {
      const [v, next] = m.readInt32(c.pos);
      c.pos = next;
      return v;
    };
    const n = read();
    const count = new Uint8Array(4);
    new DataView(count.buffer).setInt32(0, e ? n : 0, true);
    this.chunk(out, count);
    for (let i = 0; i < n; ++i) {
      const code = read();
      if (!e) {
        this.skipSelector(code, m, c);
        continue;
      }
      if (code >= 0) {
        if (code === 5) {
          const r = this.identityReply(m, e.object);
          this.chunk(out, r.bytes().subarray(20));
        } else {
          this.chunk(out, (await this.callGetter(e, m, code)).bytes().subarray(20));
        }
      } else if (code === -1) {
        const b = new Uint8Array(12);
        const v = new DataView(b.buffer);
        v.setInt32(0, this.hostId, true);
        v.setInt32(4, this.export(e.object, e.interfaceId), true);
        v.setInt32(8, e.interfaceId, true);
        this.chunk(out, b);
      } else if (code === -2 || code === -3) {
        const countId = read();
        const itemId = read();
        const simple = read() !== 0;
        const reply = await this.callGetter(e, m, countId);
        const countLayout = this.layouts.get(countId)!;
        const total = BigInt(decodeMessage(reply, countLayout.reply!, this).Result as number | bigint);
        let start = 0n;
        let end = total;
        if (code === -3) {
          let s: bigint, t: bigint;
          [s, c.pos] = m.readInt64(c.pos);
          [t, c.pos] = m.readInt64(c.pos);
          if (t < s) throw new EQZException(`The left bound of range [${s}; ${t}] has been set higher than the right one`);
          if (s < 0n) throw new EQZException(`Range bounds [${s}; ${t}] are negative`);
          start = s > total ? total : s;
          end = t > total ? total : t;
          const b = new Uint8Array(24);
          const v = new DataView(b.buffer);
          v.setBigInt64(0, total, true);
          v.setBigInt64(8, start, true);
          v.setBigInt64(16, end - start, true);
          this.chunk(out, b);
        } else {
          const b = new Uint8Array(8);
          new DataView(b.buffer).setBigInt64(0, total, true);
          this.chunk(out, b);
        }
        const nested = c.pos;
        if (!simple && end <= start) this.skipList(m, c);
        for (let k = start; k < end; ++k) {
          const item = await this.callGetter(e, m, itemId, k);
          if (simple) {
            this.chunk(out, item.bytes().subarray(20));
          } else {
            c.pos = nested;
            const layout = this.layouts.get(itemId)!;
            const obj = decodeMessage(item, layout.reply!, this).Result as ServerObject | null;
            const itemInterface = layout.reply!.params[0]!.type.interfaceId;
            await this.applyList(obj ? { object: obj, interfaceId: itemInterface, count: 1 } : null, m, c, out);
          }
        }
      } else if (code === -4) {
        const getter = read();
        const layout = this.layouts.get(getter)!;
        const reply = await this.callGetter(e, m, getter);
        const obj = decodeMessage(reply, layout.reply!, this).Result as ServerObject | null;
        await this.applyList(
          obj ? { object: obj, interfaceId: layout.reply!.params[0]!.type.interfaceId, count: 1 } : null,
          m,
          c,
          out,
        );
      } else if (code === -5) {
        const interfaceId = read();
        const ignore = read() !== 0;
        if (!e.object.interfaces.includes(interfaceId)) {
          if (!ignore) throw new EQZException(`Interface with ${interfaceId} identifier not supported by the object`);
          await this.applyList(null, m, c, out);
        } else {
          await this.applyList({ object: e.object, interfaceId, count: 1 }, m, c, out);
        }
      }
    }
  }

  private skipList(m: MessageData, c: { pos: number }): void {
    let n: number;
    [n, c.pos] = m.readInt32(c.pos);
    for (let i = 0; i < n; ++i) {
      let code: number;
      [code, c.pos] = m.readInt32(c.pos);
      this.skipSelector(code, m, c);
    }
  }

  private skipSelector(code: number, m: MessageData, c: { pos: number }): void {
    if (code >= -1) return;
    if (code === -2 || code === -3) {
      c.pos += 8;
      let simple: number;
      [simple, c.pos] = m.readInt32(c.pos);
      if (code === -3) c.pos += 16;
      if (!simple) this.skipList(m, c);
    } else if (code === -4) {
      c.pos += 4;
      this.skipList(m, c);
    } else if (code === -5) {
      c.pos += 8;
      this.skipList(m, c);
    }
  }
}

// The request values of an item getter called with an index (its one argument).
function indexValues(request: MessageLayout, index: bigint): WireValues {
  const p = request.params[0];
  if (!p) return {};
  return { [p.name]: p.type.size === 8 ? index : Number(index) };
}
