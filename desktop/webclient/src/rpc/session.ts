// The page's session to the server and its host: message ids and replies, the server's
// calls on the page's own objects, proxies (one live proxy per owner, object and interface),
// their releases, and the connect sequence.
//
// Releases take four paths:
//   1. explicit disposal ($dispose at the last local reference): one Release (method 2)
//      with the proxy's remote count, awaited, its errors ignored;
//   2. deferred disposal (deferRelease): the proxies given within 200 ms go in one
//      ReleaseMultipleObjects request (owner -6, method 9);
//   3. garbage collection: the state of a collected proxy is queued; the queue is flushed at
//      1,024 entries or 5,000 ms after its first entry (one Release for a single entry, one
//      ReleaseMultipleObjects for several);
//   4. every 60,000 ms (the host's disposedCleanupInterval) the server's disposed objects
//      (owner -5, method 8) that have live proxies are released in one request and their
//      proxies disconnected; a proxy handed out again since the request went stays.
import { readExceptionMessage, writeExceptionMessage } from "./exception_message";
import {
  EQZDisconnectedSessionException,
  EQZException,
  EQZLockedSessionException,
} from "./exceptions";
import {
  CommonHeaderSize,
  MessageData,
  MessageType,
  NullRemoteObject,
  ReleaseFlag,
  RequestHeaderSize,
  type RemoteObjectRef,
} from "./message";
import {
  type ObjectIdentity,
  ObjectProxy,
  type ProxyClass,
  type ProxySession,
  type ProxyState,
  ProxyTexts,
  type RemoteInvoker,
  getInvokerClass,
  getProxyClass,
  selectProxyClass,
  findRemoteInterface,
  findRemoteInterfaceId,
  localObjectIdentity,
} from "./proxy";
import { type PropertySelector, getPropertyValues } from "./property_values";
import type { MessageTransportAsync, TransportSink } from "./transport";
import { bytesToGuid, guidToBytes } from "./wire";

// Reserved owners (and object ids) of the session services, and their method ids.
export const ServiceOwner = {
  Null: -1,
  MainObject: -2,
  ExecutionContext: -3,
  PropertyValues: -4,
  DisposedObjects: -5,
  ReleaseMultiple: -6,
  CustomInterfaces: -7,
  ResetIdleTimeout: -8,
} as const;
export const ReservedMethod = {
  QueryInterface: 0,
  AddRef: 1,
  Release: 2,
  GetMainObject: 3,
  GetExecutionContext: 4,
  GetObjectId: 5,
  RequestPropertyValues: 7,
  RequestDisposedObjects: 8,
  ReleaseMultipleObjects: 9,
  ExchangeCustomInterfaces: 10,
  ResetIdleTimeout: 11,
} as const;

export const SessionTexts = {
  sessionLocked: "Failed to perform the operation because the session is locked",
  invalidResponseType: (t: number) => `Invalid response message type: ${t}`,
  versionMismatch: (client: string, server: string) =>
    `Client of ${client} version cannot get connected to the server of ${server} version`,
  invalidObjectId: (id: number) => `Invalid object identifier: ${id}`,
  queryInterfaceRefused: (guid: string) => `Failed to query interface with ${guid} identifier via QueryInterface`,
  objectLimit: (n: number) => `Object identifiers limit of ${n} values reached`,
} as const;

export const ReleaseRequestSize = 36; // the count at 32
export const DeferredReleaseDelay = 200;
export const CollectedQueueLimit = 1024;
export const CollectedFlushDelay = 5000;
export const DisposedCleanupInterval = 60000;

// ---------------------------------------------------------------------------------------
// The collector hook: weak references to proxies and the call when one was collected. The
// default uses the runtime's WeakRef and FinalizationRegistry; tests install their own.
export interface WeakHandle<T extends object> {
  deref(): T | undefined;
}
export interface ProxyCollector {
  weak<T extends object>(target: T): WeakHandle<T>;
  track(proxy: object, state: ProxyState): void;
  untrack(proxy: object): void;
  // Set by the host: called with the state of every tracked proxy that was collected.
  onCollected: ((state: ProxyState) => void) | null;
}

export function runtimeCollector(): ProxyCollector {
  const c: ProxyCollector = {
    weak: (t) => new WeakRef(t),
    track: (proxy, state) => registry.register(proxy, state, proxy),
    untrack: (proxy) => registry.unregister(proxy),
    onCollected: null,
  };
  const registry = new FinalizationRegistry<ProxyState>((state) => c.onCollected?.(state));
  return c;
}

// ---------------------------------------------------------------------------------------
// The page's exported objects: callbacks and delegates the server calls. Identifiers are
// encoded as the server's: index | (check << 23) | 0x40000000 for indexes up to 0x7FFFFF,
// the check being the slot's generation (1 ... 127), moved on whenever the slot is filled.
// Freed slots come back only in batches: once at least `threshold` of them were collected
// and the previous batch is used up, in the order they were freed; until then new slots are
// appended. So an identifier of a released object stays on an empty slot for a long while.
interface Export {
  target: object;
  interfaceId: number;
  invoker: RemoteInvoker;
  count: number;
}

export class ClientObjectTable {
  private slots: (Export | undefined)[] = [];
  private generations: number[] = [];
  private consumed: number[] = [];
  private collecting: number[] = [];
  private readonly byTarget = new Map<object, Map<number, number>>();

  constructor(private readonly threshold = 256) {}

  get exportedCount(): number {
    return this.byTargetCount();
  }
  private byTargetCount(): number {
    let n = 0;
    for (const m of this.byTarget.values()) n += m.size;
    return n;
  }

  private takeIndex(): number {
    if (this.consumed.length === 0 && this.collecting.length >= this.threshold) {
      this.consumed = this.collecting;
      this.collecting = [];
    }
    const index = this.consumed.shift();
    if (index !== undefined) return index;
    if (this.slots.length > 0x7fffff) throw new EQZException(SessionTexts.objectLimit(0x800000));
    return this.slots.length;
  }

  export(target: object, interfaceId: number): number {
    let perTarget = this.byTarget.get(target);
    const known = perTarget?.get(interfaceId);
    if (known !== undefined) {
      ++this.slots[known]!.count;
      return this.encode(known);
    }
    const invoker = new (getInvokerClass(interfaceId))(target);
    const index = this.takeIndex();
    this.generations[index] = ((this.generations[index] ?? 0) % 127) + 1;
    this.slots[index] = { target, interfaceId, invoker, count: 1 };
    if (!perTarget) this.byTarget.set(target, (perTarget = new Map()));
    perTarget.set(interfaceId, index);
    return this.encode(index);
  }

  private encode(index: number): number {
    return index | (this.generations[index]! << 23) | 0x40000000;
  }

  private decode(objectId: number): number {
    const id = objectId & ~ReleaseFlag;
    const index = id & 0x7fffff;
    const check = (id >> 23) & 0x7f;
    const slot = this.slots[index];
    if (id < 0 || !(id & 0x40000000) || !slot || this.generations[index] !== check)
      return -1;
    return index;
  }

  find(objectId: number): Export | undefined {
    const index = this.decode(objectId);
    return index < 0 ? undefined : this.slots[index];
  }

  findChecked(objectId: number): Export {
    const e = this.find(objectId);
    if (!e) throw new EQZException(SessionTexts.invalidObjectId(objectId & ~ReleaseFlag));
    return e;
  }

  // Takes count references; at 0 the export ends. Answers the count left.
  release(objectId: number, count: number): number {
    const index = this.decode(objectId);
    if (index < 0) return 0;
    const e = this.slots[index]!;
    e.count -= count;
    if (e.count > 0) return e.count;
    this.slots[index] = undefined;
    this.collecting.push(index);
    const perTarget = this.byTarget.get(e.target);
    perTarget?.delete(e.interfaceId);
    if (perTarget?.size === 0) this.byTarget.delete(e.target);
    return 0;
  }

  // Ends every export; the slots' generations stay, so old identifiers stay refused.
  clear(): void {
    this.slots.forEach((s, i) => {
      if (s) this.collecting.push(i);
    });
    this.slots = this.slots.map(() => undefined);
    this.byTarget.clear();
  }
}

// ---------------------------------------------------------------------------------------
export interface CustomInterfaceMapping {
  baseId: number;
  customIds: number[];
}

interface ReleaseEntry {
  ownerId: number;
  objectId: number;
  count: number;
}

// One session to the server over an asynchronous transport.
export class Session implements ProxySession, TransportSink {
  private messageCounter = 0;
  private closedFlag = false;
  private locked = false;
  private peerTable: CustomInterfaceMapping[] = [];
  readonly objects = new ClientObjectTable();
  // The server's execution context the page runs its calls in (see the connect sequence).
  executionContext: ObjectProxy | null = null;
  private deferred: ObjectProxy[] = [];
  private deferredTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    readonly host: SessionHost,
    readonly transport: MessageTransportAsync,
    public id: number,
  ) {
    transport.sink = this;
  }

  get hostId(): number {
    return this.host.id;
  }
  get closed(): boolean {
    return this.closedFlag;
  }

  // The page's own lock of interaction: requests of the server are refused meanwhile.
  lockInteraction(): void {
    this.locked = true;
  }
  unlockInteraction(): void {
    this.locked = false;
  }

  private nextMessageId(): number {
    // Wraps from 2,147,483,647 to -2,147,483,648.
    this.messageCounter = (this.messageCounter + 1) | 0;
    return this.messageCounter;
  }

  private connectionLost(inner?: Error): EQZDisconnectedSessionException {
    const e = new EQZDisconnectedSessionException(ProxyTexts.serverConnectionLost);
    e.innerException = inner;
    return e;
  }

  // Sends a request (answers its reply; an exception reply is raised when raise is set, else
  // answered) or a one-way message (answers null at once).
  async dispatchMessage(request: MessageData, raise = true, keepIds = false): Promise<MessageData | null> {
    if (this.closedFlag) throw this.connectionLost();
    if (!keepIds) {
      request.processId = this.host.id;
      request.threadId = 1n;
      request.messageId = this.nextMessageId();
    }
    if (request.messageType === MessageType.Notification) {
      try {
        // On the request channel: the server reads it at once (its reader wakes on that
        // socket; what the page writes on the notification socket waits for the next request).
        this.transport.send(request, false);
      } catch (e) {
        this.transportFailed(e as Error);
        throw this.connectionLost(e as Error);
      }
      return null;
    }
    let reply: MessageData;
    try {
      reply = await this.transport.sendReceive(request);
    } catch (e) {
      this.transportFailed(e as Error);
      throw this.connectionLost(e as Error);
    }
    const type = reply.messageType;
    if (type === MessageType.Exception) {
      const error = readExceptionMessage(reply, this);
      if (raise) throw error;
      return reply;
    }
    if (type !== MessageType.Response) throw new EQZException(SessionTexts.invalidResponseType(type));
    return reply;
  }

  // ---- Serving the server's messages.
  processMessage(m: MessageData): void {
    void this.serve(m);
  }

  private async serve(m: MessageData): Promise<void> {
    const notification = m.messageType === MessageType.Notification;
    try {
      const reply = await this.serveMessage(m);
      if (reply && !notification) this.transport.send(reply, false);
    } catch (e) {
      if (notification || this.closedFlag) return; // a notification's error is dropped
      try {
        const reply = new MessageData();
        writeExceptionMessage(reply, e as Error, m.processId, m.threadId, m.messageId, this);
        this.transport.send(reply, false);
      } catch {
        // the connection is gone
      }
    }
  }

  private async serveMessage(m: MessageData): Promise<MessageData | null> {
    const method = m.methodId;
    if (
      this.locked &&
      method !== ReservedMethod.Release &&
      method !== ReservedMethod.RequestDisposedObjects &&
      method !== ReservedMethod.ReleaseMultipleObjects
    )
      throw new EQZLockedSessionException(SessionTexts.sessionLocked);
    switch (m.objectOwnerId) {
      case ServiceOwner.ReleaseMultiple:
        return this.serveReleaseMultiple(m);
      case ServiceOwner.CustomInterfaces:
        return this.serveCustomInterfaces(m);
      case ServiceOwner.ResetIdleTimeout:
        return bareReply(m);
      default:
        break;
    }
    if (m.objectOwnerId !== this.host.id)
      throw new EQZException(SessionTexts.invalidObjectId(m.objectOwnerId));
    const e = this.objects.find(m.objectId);
    if (method === ReservedMethod.Release) {
      // Always answered when it came as a request, also when the object is already gone.
      if (e) {
        m.staticDataSize = ReleaseRequestSize;
        this.objects.release(m.objectId, m.getInt32(32));
      }
      return bareReply(m);
    }
    const target = this.objects.findChecked(m.objectId);
    if (method === ReservedMethod.AddRef) return bareReply(m);
    if (method === ReservedMethod.GetObjectId) return identityReply(m, localObjectIdentity(target.target));
    if (method === ReservedMethod.QueryInterface) return this.serveQueryInterface(m, target);
    return target.invoker.invoke(m, this);
  }

  // The interface the object was exported under is always answered; another one the
  // description refuses QueryInterface of raises; a custom interface the page's providers add
  // to the export's interface answers the export itself.
  private serveQueryInterface(m: MessageData, entry: { target: object; interfaceId: number }): MessageData {
    m.staticDataSize = 48;
    const guid = m.getBytes(32, 16);
    const own = entry.interfaceId;
    const id = this.host.findInterfaceIdByGuidBytes(guid);
    if (id >= 0 && id !== own && findRemoteInterface(id)?.allowQueryInterface === false)
      throw new EQZException(SessionTexts.queryInterfaceRefused(bytesToGuid(guid)));
    const reply = replyTo(m, 32);
    let ref: RemoteObjectRef = NullRemoteObject;
    let result = 0x80004002 | 0; // E_NOINTERFACE
    if (id >= 0 && this.host.customInterfaces.some((e) => e.baseId === own && e.customIds.includes(id))) {
      ref = { ownerId: this.host.id, objectId: this.objects.export(entry.target, own) };
      result = 0;
    } else if (id < 0) result = 0x80070057 | 0; // E_INVALIDARG: not a known interface
    else if (id === own || this.host.implementsInterface(entry.target, id)) {
      ref = { ownerId: this.host.id, objectId: this.objects.export(entry.target, id) };
      result = 0;
    }
    reply.setRef(20, ref);
    reply.setInt32(28, result);
    return reply;
  }

  private serveReleaseMultiple(m: MessageData): MessageData | null {
    m.staticDataSize = 36;
    let [n, pos] = m.readCount(m.getInt32(32), 12);
    // Only the page's own objects are released here; an entry of another owner does not keep
    // the others from being released, and the first such entry is raised afterwards.
    let failure: EQZException | undefined;
    for (let i = 0; i < n; ++i) {
      let owner: number, object: number, count: number;
      [owner, pos] = m.readInt32(pos);
      [object, pos] = m.readInt32(pos);
      [count, pos] = m.readInt32(pos);
      if (owner === ServiceOwner.Null) continue;
      if (owner !== this.host.id) failure ??= new EQZException(SessionTexts.invalidObjectId(object));
      else this.objects.release(object, count);
    }
    if (failure) throw failure;
    return m.messageType === MessageType.Notification ? null : bareReply(m);
  }

  private serveCustomInterfaces(m: MessageData): MessageData | null {
    m.staticDataSize = 36;
    this.storePeerTable(m, m.getInt32(32));
    if (m.messageType === MessageType.Notification) return null;
    const reply = replyTo(m, 24);
    reply.setInt32(20, writeCustomTable(reply, this.host.customInterfaces));
    return reply;
  }

  private storePeerTable(m: MessageData, position: number): void {
    const table: CustomInterfaceMapping[] = [];
    let [n, pos] = m.readCount(position, 8);
    for (let i = 0; i < n; ++i) {
      let baseId: number, k: number;
      [baseId, pos] = m.readInt32(pos);
      [k, pos] = m.readCount(pos, 4);
      const customIds: number[] = [];
      for (let j = 0; j < k; ++j) {
        let id: number;
        [id, pos] = m.readInt32(pos);
        customIds.push(id);
      }
      table.push({ baseId, customIds });
    }
    table.sort((a, b) => a.baseId - b.baseId);
    this.peerTable = table;
  }

  // Whether the server's invokers of baseId answer the custom interface customId.
  peerSupportsCustomInterface(baseId: number, customId: number): boolean {
    return this.peerTable.some((e) => e.baseId === baseId && e.customIds.includes(customId));
  }
  // The same for an interface or any of its ancestors (a provider registered with its
  // derived interfaces lists each of them; a table may also list only the base).
  peerSupportsCustomInterfaceOf(interfaceId: number, customId: number): boolean {
    for (let id: number | undefined = interfaceId; id !== undefined && id >= 0; id = findRemoteInterface(id)?.parentId)
      if (this.peerSupportsCustomInterface(id, customId)) return true;
    return false;
  }

  // ---- The resolver.
  getRemoteObjectId(obj: object, interfaceId: number, release: boolean): RemoteObjectRef {
    if (obj instanceof ObjectProxy) {
      const s = obj.$state;
      if (s.ownerId < 0) return NullRemoteObject;
      // With the release flag one remote reference goes along, but never the last.
      if (release && s.remoteCount > 1) {
        --s.remoteCount;
        return { ownerId: s.ownerId, objectId: (s.objectId | ReleaseFlag) | 0 };
      }
      return { ownerId: s.ownerId, objectId: s.objectId };
    }
    return { ownerId: this.host.id, objectId: this.objects.export(obj, interfaceId) };
  }

  getObjectProxy(ref: RemoteObjectRef, interfaceId: number): object | null {
    if (ref.ownerId < 0) return null;
    if (ref.ownerId === this.host.id) {
      const e = this.objects.findChecked(ref.objectId);
      if (ref.objectId & ReleaseFlag) this.objects.release(ref.objectId, 1);
      return e.target;
    }
    return this.host.getObjectProxy(ref.ownerId, ref.objectId, interfaceId, this);
  }

  // ---- Releases.
  proxyDisposed(proxy: ObjectProxy): void {
    const s = proxy.$state;
    this.host.forgetProxy(proxy);
    if (s.objectId >= 0 && s.remoteCount > 0 && s.ownerId >= 0 && !this.closedFlag) {
      void this.requestRelease(s.ownerId, s.objectId, s.remoteCount);
    }
    s.remoteCount = 0;
    if (s.ownerId >= 0) s.ownerId = s.objectId = -1;
  }

  // Hands the references back: one Release request, its errors ignored.
  async requestRelease(ownerId: number, objectId: number, count: number): Promise<void> {
    try {
      const m = new MessageData();
      m.staticDataSize = ReleaseRequestSize;
      m.writeRequestHeader(MessageType.Request, ownerId, objectId, ReservedMethod.Release);
      m.setInt32(32, count);
      await this.dispatchMessage(m, true);
    } catch {
      // a server that is gone has released everything
    }
  }

  // Reads the selected values of an object of this session in one exchange; with an
  // interface id the selectors apply through that interface (a failed cast raises, or with
  // ignoreCastError answers null). See property_values.ts.
  getPropertyValues(
    object: ObjectProxy,
    selectors: readonly PropertySelector[],
    interfaceId?: number,
    ignoreCastError = false,
  ): Promise<unknown[] | null> {
    return getPropertyValues(object, selectors, interfaceId === undefined ? undefined : { interfaceId, ignoreCastError });
  }

  async requestReleaseMultipleObjects(entries: readonly ReleaseEntry[]): Promise<void> {
    if (!entries.length || this.closedFlag) return;
    try {
      const m = this.serviceRequest(ServiceOwner.ReleaseMultiple, ReservedMethod.ReleaseMultipleObjects, 36);
      const at = m.writeCount(entries.length);
      for (const e of entries) {
        m.writeInt32(e.ownerId);
        m.writeInt32(e.objectId);
        m.writeInt32(e.count);
      }
      m.setInt32(32, at);
      await this.dispatchMessage(m, true);
    } catch {
      // best effort, as a single release
    }
  }

  // Releases the proxy with others given within 200 ms, in one request.
  deferRelease(proxy: ObjectProxy): void {
    this.deferred.push(proxy);
    this.deferredTimer ??= setTimeout(() => {
      this.deferredTimer = undefined;
      const batch = this.deferred;
      this.deferred = [];
      void this.requestReleaseMultipleObjects(this.takeReleases(batch));
    }, DeferredReleaseDelay);
  }

  // The release entries of proxies not yet disconnected; each leaves the host and is
  // disconnected while being written.
  takeReleases(proxies: readonly ObjectProxy[], ownerAfter = -1): ReleaseEntry[] {
    const out: ReleaseEntry[] = [];
    for (const p of proxies) {
      const s = p.$state;
      if (s.ownerId < 0) continue;
      this.host.forgetProxy(p);
      if (s.objectId >= 0 && s.remoteCount > 0)
        out.push({ ownerId: s.ownerId, objectId: s.objectId, count: s.remoteCount });
      s.remoteCount = 0;
      s.ownerId = ownerAfter;
      s.objectId = ownerAfter;
      p.$localCount = 0;
    }
    return out;
  }

  // ---- Services.
  serviceRequest(owner: number, method: number, staticSize: number): MessageData {
    const m = new MessageData();
    m.staticDataSize = staticSize;
    m.writeRequestHeader(MessageType.Request, owner, owner, method);
    return m;
  }

  async requestResetIdleTimeout(): Promise<void> {
    await this.dispatchMessage(
      this.serviceRequest(ServiceOwner.ResetIdleTimeout, ReservedMethod.ResetIdleTimeout, RequestHeaderSize),
    );
  }

  async requestDisposedObjects(): Promise<[number, number, number][]> {
    const reply = await this.dispatchMessage(
      this.serviceRequest(ServiceOwner.DisposedObjects, ReservedMethod.RequestDisposedObjects, RequestHeaderSize),
    );
    if (!reply) return [];
    reply.staticDataSize = 24;
    let [n, pos] = reply.readCount(reply.getInt32(20), 12);
    const out: [number, number, number][] = [];
    for (let i = 0; i < n; ++i) {
      let a: number, b: number, c: number;
      [a, pos] = reply.readInt32(pos);
      [b, pos] = reply.readInt32(pos);
      [c, pos] = reply.readInt32(pos);
      out.push([a, b, c]);
    }
    return out;
  }

  async requestExchangeCustomInvokerInterfaces(): Promise<void> {
    const m = this.serviceRequest(ServiceOwner.CustomInterfaces, ReservedMethod.ExchangeCustomInterfaces, 36);
    m.setInt32(32, writeCustomTable(m, this.host.customInterfaces));
    const reply = await this.dispatchMessage(m);
    if (!reply) return;
    reply.staticDataSize = 24;
    this.storePeerTable(reply, reply.getInt32(20));
  }

  // A new execution context of the server (owner -3), as a proxy of the given class; null
  // when the page does not know the interface.
  async createExecutionContextProxy<P extends ObjectProxy>(cls: ProxyClass & (new (s: ProxyState) => P)): Promise<P | null> {
    const reply = await this.dispatchMessage(
      this.serviceRequest(ServiceOwner.ExecutionContext, ReservedMethod.GetExecutionContext, RequestHeaderSize),
    );
    if (!reply) return null;
    reply.staticDataSize = 28;
    if (!findRemoteInterface(cls.interfaceId)) return null;
    return this.getObjectProxy(reply.getRef(20), cls.interfaceId) as P | null;
  }

  // The main object of the server for an interface (on this session).
  async getMainObject<P extends ObjectProxy>(cls: ProxyClass & (new (s: ProxyState) => P)): Promise<P> {
    const { ref } = await this.host.requestMainObject(this.transport, cls.interfaceId);
    return this.getObjectProxy(ref, cls.interfaceId) as P;
  }

  // ---- Closing.
  transportFailed(_error: Error): void {
    this.close(false);
  }

  // Ends the session: its proxies are disconnected (owner -2) and, while the session can
  // still send, their references released in one request.
  async disconnect(): Promise<void> {
    const entries = this.takeReleases(this.host.proxiesOf(this), -2);
    if (!this.transport.closed) await this.requestReleaseMultipleObjects(entries);
    this.close(true);
  }

  private close(closeTransport: boolean): void {
    if (this.closedFlag) return;
    this.takeReleases(this.host.proxiesOf(this), -2);
    this.closedFlag = true;
    if (this.deferredTimer !== undefined) clearTimeout(this.deferredTimer);
    this.deferredTimer = undefined;
    this.deferred = [];
    this.objects.clear();
    this.host.sessionClosed(this);
    if (closeTransport) this.transport.close();
  }
}

function replyTo(request: MessageData, staticSize: number): MessageData {
  const reply = new MessageData();
  reply.staticDataSize = staticSize;
  reply.writeReplyHeader(MessageType.Response, request.processId, request.threadId, request.messageId);
  return reply;
}
function bareReply(request: MessageData): MessageData {
  return replyTo(request, CommonHeaderSize);
}
function identityReply(request: MessageData, id: ObjectIdentity): MessageData {
  const reply = replyTo(request, 45);
  reply.setBytes(20, guidToBytes(id.module));
  reply.setInt64(36, id.instance);
  reply.setUint8(44, 1);
  return reply;
}

function writeCustomTable(m: MessageData, table: readonly CustomInterfaceMapping[]): number {
  const at = m.writeCount(table.length);
  for (const e of table) {
    m.writeInt32(e.baseId);
    m.writeCount(e.customIds.length);
    for (const id of e.customIds) m.writeInt32(id);
  }
  return at;
}

// ---------------------------------------------------------------------------------------
// The host: the page's identifier, its sessions and their proxies.
export class SessionHost {
  // The page's host identifier (the server's identifier of the page's session); -1 until
  // the first main object arrives.
  id = -1;
  // The protocol version the page requires of the server ("" for none).
  protocolVersion = "";
  customInterfaces: CustomInterfaceMapping[] = [];
  private readonly sessions = new Map<number, Session>();
  // owner -> (interface id * 2^32 + object) -> weak proxy
  private readonly proxies = new Map<number, Map<number, WeakHandle<ObjectProxy>>>();
  private collectedQueue: ProxyState[] = [];
  private collectedTimer: ReturnType<typeof setTimeout> | undefined;
  private cleanupTimer: ReturnType<typeof setInterval> | undefined;
  // How often the server's disposed objects are asked for (milliseconds), from the next start.
  disposedCleanupInterval = DisposedCleanupInterval;
  // Counts the proxies handed out (made or handed again); each proxy keeps the count of its
  // last hand-out, which tells the sweep of disposed objects whether a reference came after
  // it asked.
  private handOuts = 0;
  private readonly lastHandOut = new WeakMap<ObjectProxy, number>();

  constructor(readonly collector: ProxyCollector = runtimeCollector()) {
    collector.onCollected = (state) => this.proxyCollected(state);
  }

  getSession(owner: number): Session | undefined {
    return this.sessions.get(owner);
  }

  private static key(interfaceId: number, objectId: number): number {
    return interfaceId * 2 ** 32 + (objectId >>> 0);
  }

  // The proxy of (owner, object, interface): a live one gets one more remote reference and
  // one more local reference, else one is created through the session of that owner (or the
  // given one).
  getObjectProxy(ownerId: number, objectId: number, interfaceId: number, session?: Session): ObjectProxy | null {
    // An object identifier below 0 is nil (the server's references never carry the release
    // flag: it only hands the page's own objects back).
    if (ownerId < 0 || objectId < 0) return null;
    const id = objectId;
    const key = SessionHost.key(interfaceId, id);
    const live = this.proxies.get(ownerId)?.get(key)?.deref();
    if (live && live.$state.ownerId >= 0) {
      // The invoker's count wraps the same way: 2,147,483,647 + 1 gives 1.
      live.$state.remoteCount = live.$state.remoteCount >= 2147483647 ? 1 : live.$state.remoteCount + 1;
      // The holder it is handed to gets a local reference of its own: another holder's
      // $dispose takes back only that one's, and the last one hands every remote reference back.
      ++live.$localCount;
      this.lastHandOut.set(live, ++this.handOuts);
      return live;
    }
    const s = this.sessions.get(ownerId) ?? session;
    if (!s || s.closed) throw new EQZDisconnectedSessionException(ProxyTexts.serverConnectionLost);
    const cls = selectProxyClass(getProxyClass(interfaceId), interfaceId, (base, custom) =>
      s.peerSupportsCustomInterface(base, custom),
    );
    const proxy = new cls({ ownerId, objectId: id, interfaceId, remoteCount: 1, session: s });
    let perOwner = this.proxies.get(ownerId);
    if (!perOwner) this.proxies.set(ownerId, (perOwner = new Map()));
    perOwner.set(key, this.collector.weak(proxy));
    this.collector.track(proxy, proxy.$state);
    this.lastHandOut.set(proxy, ++this.handOuts);
    return proxy;
  }

  // The live proxies of a session.
  proxiesOf(session: Session): ObjectProxy[] {
    const out: ObjectProxy[] = [];
    for (const perOwner of this.proxies.values())
      for (const w of perOwner.values()) {
        const p = w.deref();
        if (p && p.$state.session === session) out.push(p);
      }
    return out;
  }

  get proxyCount(): number {
    let n = 0;
    for (const perOwner of this.proxies.values()) n += perOwner.size;
    return n;
  }

  forgetProxy(proxy: ObjectProxy): void {
    const s = proxy.$state;
    if (s.ownerId < 0) return;
    const perOwner = this.proxies.get(s.ownerId);
    const key = SessionHost.key(s.interfaceId, s.objectId);
    if (perOwner?.get(key)?.deref() === proxy) perOwner.delete(key);
    this.collector.untrack(proxy);
  }

  // ---- Collected proxies.
  private proxyCollected(state: ProxyState): void {
    if (state.ownerId < 0 || state.objectId < 0 || state.remoteCount <= 0) return;
    const perOwner = this.proxies.get(state.ownerId);
    const key = SessionHost.key(state.interfaceId, state.objectId);
    const w = perOwner?.get(key);
    // An entry whose weak reference is still alive belongs to a newer proxy: it stays.
    if (w && !w.deref()) perOwner!.delete(key);
    this.collectedQueue.push(state);
    if (this.collectedQueue.length >= CollectedQueueLimit) this.flushCollected();
    else this.collectedTimer ??= setTimeout(() => this.flushCollected(), CollectedFlushDelay);
  }

  // Sends the queued releases: per session one Release for a single entry, else one
  // ReleaseMultipleObjects.
  flushCollected(): void {
    if (this.collectedTimer !== undefined) clearTimeout(this.collectedTimer);
    this.collectedTimer = undefined;
    const queue = this.collectedQueue;
    this.collectedQueue = [];
    const bySession = new Map<ProxySession, ReleaseEntry[]>();
    for (const s of queue) {
      if (s.ownerId < 0 || s.remoteCount <= 0) continue;
      let list = bySession.get(s.session);
      if (!list) bySession.set(s.session, (list = []));
      list.push({ ownerId: s.ownerId, objectId: s.objectId, count: s.remoteCount });
      s.remoteCount = 0;
      s.ownerId = s.objectId = -1;
    }
    for (const [session, entries] of bySession) {
      if (!(session instanceof Session) || session.closed) continue;
      if (entries.length === 1) void session.requestRelease(entries[0]!.ownerId, entries[0]!.objectId, entries[0]!.count);
      else void session.requestReleaseMultipleObjects(entries);
    }
  }

  get collectedQueueLength(): number {
    return this.collectedQueue.length;
  }

  // ---- Cleanup of the server's disposed objects.
  startDisposedCleanup(): void {
    this.cleanupTimer ??= setInterval(() => void this.cleanupDisposed(), this.disposedCleanupInterval);
  }
  stopDisposedCleanup(): void {
    if (this.cleanupTimer !== undefined) clearInterval(this.cleanupTimer);
    this.cleanupTimer = undefined;
  }

  // The server's list is as its table stood when it answered: a proxy handed out again after
  // the request went (a reply the server wrote meanwhile brought the object once more) has a
  // holder the list does not know of; it stays connected, and the next sweep that lists it
  // with nothing handed out since takes it.
  async cleanupDisposed(): Promise<void> {
    for (const session of [...this.sessions.values()]) {
      if (session.closed) continue;
      const asked = this.handOuts;
      let listed: [number, number, number][];
      try {
        listed = await session.requestDisposedObjects();
      } catch {
        continue;
      }
      const live: ObjectProxy[] = [];
      for (const [owner, object, interfaceId] of listed) {
        const p = this.proxies.get(owner)?.get(SessionHost.key(interfaceId, object))?.deref();
        if (p && (this.lastHandOut.get(p) ?? 0) <= asked) live.push(p);
      }
      await session.requestReleaseMultipleObjects(session.takeReleases(live));
    }
  }

  // ---- Sessions and the connect sequence.
  sessionClosed(session: Session): void {
    if (this.sessions.get(session.id) === session) this.sessions.delete(session.id);
    if (this.sessions.size === 0) this.stopDisposedCleanup();
  }

  // The main-object request (owner, object, message id -2; the GUID at 32), sent directly on
  // the transport. Answers the session and host identifiers and the object's reference.
  async requestMainObject(
    transport: MessageTransportAsync,
    interfaceId: number,
  ): Promise<{ sessionId: number; serverHostId: number; ref: RemoteObjectRef; version: string }> {
    const info = findRemoteInterface(interfaceId);
    if (!info) throw new EQZException(ProxyTexts.unknownInterface(interfaceId));
    const m = new MessageData();
    m.staticDataSize = 48;
    m.writeRequestHeader(MessageType.Request, ServiceOwner.MainObject, ServiceOwner.MainObject, ReservedMethod.GetMainObject);
    m.processId = -2;
    m.threadId = BigInt.asUintN(64, -2n);
    m.messageId = -2;
    m.setBytes(32, guidToBytes(info.guid));
    let reply: MessageData;
    try {
      reply = await transport.sendReceive(m);
    } catch (e) {
      const error = new EQZDisconnectedSessionException(ProxyTexts.serverConnectionLost);
      error.innerException = e as Error;
      throw error;
    }
    if (reply.messageType === MessageType.Exception) throw readExceptionMessage(reply);
    reply.staticDataSize = 36;
    const sessionId = reply.getInt32(20);
    const serverHostId = reply.getInt32(24);
    const ref = { ownerId: serverHostId, objectId: reply.getInt32(28) };
    const version = reply.readString(reply.getInt32(32))[0];
    return { sessionId, serverHostId, ref, version };
  }

  // Connects to the server over a transport: the main object of the given interface, a new
  // session under the server host's identifier, the exchange of the custom-interface maps
  // and, when its class is given, a new execution context of the server (the page's
  // external context: session.executionContext).
  async createMainObjectProxy<P extends ObjectProxy>(
    transport: MessageTransportAsync,
    cls: ProxyClass & (new (s: ProxyState) => P),
    executionContext?: ProxyClass,
  ): Promise<{ session: Session; main: P }> {
    const answer = await this.requestMainObject(transport, cls.interfaceId);
    if (this.protocolVersion && answer.version !== this.protocolVersion)
      throw new EQZException(SessionTexts.versionMismatch(this.protocolVersion, answer.version));
    this.id = answer.sessionId;
    const session = new Session(this, transport, answer.serverHostId);
    this.sessions.set(session.id, session);
    const main = session.getObjectProxy(answer.ref, cls.interfaceId) as P;
    await session.requestExchangeCustomInvokerInterfaces();
    if (executionContext) session.executionContext = await session.createExecutionContextProxy(executionContext);
    this.startDisposedCleanup();
    return { session, main };
  }

  // ---- Interfaces of the page's own objects (QueryInterface from the server).
  findInterfaceIdByGuidBytes(guid: Uint8Array): number {
    return findRemoteInterfaceIdOf(guid);
  }
  // Whether a page object answers an interface besides the one it was exported under: when it
  // declares it (remoteInterfaces: the ids).
  implementsInterface(target: object, interfaceId: number): boolean {
    const ids = (target as { remoteInterfaces?: readonly number[] }).remoteInterfaces;
    return Array.isArray(ids) ? ids.includes(interfaceId) : false;
  }
}

function findRemoteInterfaceIdOf(guid: Uint8Array): number {
  return findRemoteInterfaceId(bytesToGuid(guid));
}

export type { ObjectIdentity };
