// Proxies of the server's objects and invokers of the page's own objects.
//
// A proxy stands for an object of the server: its methods (generated per interface into
// src/generated/qz.<name>.rpc.ts) send requests and answer Promises. It keeps the number of
// references the page holds on the server's invoker (the remote count) in a state record
// that outlives the proxy object, so that the release after garbage collection still knows
// what to hand back. Members of the base class start with "$" so that they never meet the
// names of generated methods.
import { EQZDisconnectedProxyException, EQZDisconnectedSessionException, EQZException } from "./exceptions";
import {
  MessageData,
  MessageType,
  RequestHeaderSize,
  type RemoteObjectRef,
} from "./message";
import { type MethodLayout, type RemoteResolver, type WireValues, bytesToGuid, decodeMessage, encodeMessage, guidToBytes } from "./wire";

export const ProxyTexts = {
  proxyDisconnected: "Client proxy object disconnected",
  serverConnectionLost: "Server connection lost",
  nullInterface: "Interface identifier must not be null",
  invalidParameter: (name: string, value: string) => `Invalid value of parameter ${name}: ${value}`,
  unknownInterface: (id: number) => `Unknown interface identifier: ${id}`,
  interfaceNotRegistered: (guid: string) => `Interface with ${guid} identifier not registered`,
  unknownMethod: (id: number) => `Unknown method identifier: ${id}`,
  nullObject: "Null object reference",
} as const;

export const NullGuid = "{00000000-0000-0000-0000-000000000000}";
export const E_NOINTERFACE = 0x80004002 | 0;
export const E_INVALIDARG = 0x80070057 | 0;
export const S_OK = 0;

// What a proxy and an invoker need of their session.
export interface ProxySession extends RemoteResolver {
  readonly hostId: number;
  dispatchMessage(request: MessageData, raise?: boolean): Promise<MessageData | null>;
  // Called when a proxy's local count reaches 0 (explicit disposal).
  proxyDisposed(proxy: ObjectProxy): void;
}

// The part of a proxy that outlives it: what its release needs after collection.
export interface ProxyState {
  ownerId: number; // -1 once disconnected, -2 when the session ended
  objectId: number;
  readonly interfaceId: number;
  remoteCount: number;
  readonly session: ProxySession;
}

// ---------------------------------------------------------------------------------------
// Interface descriptions: id, GUID, name, parent and proxy class per interface id (the
// generated modules register theirs).
export interface RemoteInterfaceInfo {
  readonly id: number;
  readonly guid: string;
  readonly name: string;
  readonly parentId: number; // -1 for none
  readonly generic?: boolean;
  // False: asking an object for this interface by QueryInterface is refused (unless it is the
  // interface the object was exported under).
  readonly allowQueryInterface?: boolean;
}

// A custom proxy class (customProxy set) extends the class of its interface and stands in for
// it where the server's invokers of that interface serve its custom internal interface (a
// custom interface provider's, told by the exchange of custom interfaces); elsewhere its
// ancestor is made. Its custom external interface (customExternalGuid: what it adds beside
// its interface, served by the page alone) is answered by the proxy itself.
export type ProxyClass = (new (state: ProxyState) => ObjectProxy) & {
  readonly interfaceId: number;
  readonly customProxy?: boolean;
  readonly customInternalGuid?: string;
  readonly customExternalGuid?: string;
};

const interfaces = new Map<number, RemoteInterfaceInfo>();
const byGuid = new Map<string, number>();
const proxyClasses = new Map<number, ProxyClass>();

export function registerRemoteInterface(info: RemoteInterfaceInfo): void {
  interfaces.set(info.id, info);
  if (!info.generic) byGuid.set(info.guid.toUpperCase(), info.id);
}
export function findRemoteInterface(id: number): RemoteInterfaceInfo | undefined {
  return interfaces.get(id);
}
export function findRemoteInterfaceId(guid: string): number {
  return byGuid.get(normalGuid(guid)) ?? -1;
}
export function getRemoteInterfaceId(guid: string): number {
  const id = findRemoteInterfaceId(guid);
  if (id < 0) throw new EQZException(ProxyTexts.interfaceNotRegistered(normalGuid(guid)));
  return id;
}
export function registerProxyClass(cls: ProxyClass): void {
  // A class registered after a custom class that extends it stays its ancestor.
  const current = proxyClasses.get(cls.interfaceId);
  if (current?.customProxy && current.prototype instanceof cls) return;
  proxyClasses.set(cls.interfaceId, cls);
}
// The class a proxy of interfaceId is made of: from cls to its ancestors while the class is a
// custom one whose internal interface the server does not serve on objects of interfaceId.
export function selectProxyClass(
  cls: ProxyClass,
  interfaceId: number,
  supports: (baseId: number, customId: number) => boolean,
): ProxyClass {
  let c = cls;
  while (c.customProxy && !supports(interfaceId, findRemoteInterfaceId(c.customInternalGuid ?? NullGuid))) {
    const ancestor = Object.getPrototypeOf(c) as ProxyClass | null;
    if (!ancestor || !(ancestor.prototype instanceof ObjectProxy || ancestor === ObjectProxy))
      throw new EQZException(ProxyTexts.unknownInterface(interfaceId));
    c = ancestor;
  }
  return c;
}
export function getProxyClass(interfaceId: number): ProxyClass {
  const cls = proxyClasses.get(interfaceId);
  if (!cls) throw new EQZException(ProxyTexts.unknownInterface(interfaceId));
  return cls;
}

// A GUID as the registries key it: upper case, in braces.
export function normalGuid(guid: string): string {
  const g = guid.toUpperCase();
  return g.startsWith("{") ? g : `{${g}}`;
}

// ---------------------------------------------------------------------------------------
// Object identities: a proxy's is fetched once (method 5) and cached; a local object's is the
// page's module GUID (random per load) and a counter per object, from 0.
export interface ObjectIdentity {
  readonly module: string;
  readonly instance: bigint;
}
export const GetObjectIdMethodID = 5;
export const GetObjectIdReplySize = 45; // Module 20, Instance 36, result 44

function randomGuid(): string {
  const b = new Uint8Array(16);
  globalThis.crypto.getRandomValues(b);
  b[7] = (b[7]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  return bytesToGuid(b);
}
export const ModuleIdentity = randomGuid();
const localIds = new WeakMap<object, bigint>();
let nextLocalId = 0n;

export function localObjectIdentity(obj: object): ObjectIdentity {
  let id = localIds.get(obj);
  if (id === undefined) {
    id = nextLocalId++;
    localIds.set(obj, id);
  }
  return { module: ModuleIdentity, instance: id };
}

export function readObjectIdentity(reply: MessageData): { identity: ObjectIdentity; found: boolean } {
  reply.staticDataSize = GetObjectIdReplySize;
  return {
    identity: { module: bytesToGuid(reply.getBytes(20, 16)), instance: reply.getInt64(36) },
    found: reply.getUint8(44) !== 0,
  };
}

export async function objectIdentity(obj: object): Promise<ObjectIdentity> {
  return obj instanceof ObjectProxy ? obj.$identity() : localObjectIdentity(obj);
}
function compareIdentity(a: ObjectIdentity, b: ObjectIdentity): number {
  if (a.module !== b.module) return a.module < b.module ? -1 : 1;
  return a.instance === b.instance ? 0 : a.instance < b.instance ? -1 : 1;
}
// Compare two objects (proxies or the page's own) by identity; null sorts first.
export async function objectsCompare(a: object | null, b: object | null): Promise<number> {
  if (a === b) return 0;
  if (!a || !b) return a ? 1 : -1;
  return compareIdentity(await objectIdentity(a), await objectIdentity(b));
}
export async function objectEquals(a: object | null, b: object | null): Promise<boolean> {
  return (await objectsCompare(a, b)) === 0;
}

// ---------------------------------------------------------------------------------------
// The proxy base.
export class ObjectProxy {
  static readonly interfaceId: number = 0;
  readonly $state: ProxyState;
  $localCount = 1;
  private $cachedIdentity: Promise<ObjectIdentity> | undefined;

  constructor(state: ProxyState) {
    this.$state = state;
  }

  get $session(): ProxySession {
    return this.$state.session;
  }
  get $ref(): RemoteObjectRef {
    return { ownerId: this.$state.ownerId, objectId: this.$state.objectId };
  }
  get $interfaceId(): number {
    return this.$state.interfaceId;
  }
  get $disconnected(): boolean {
    return this.$state.ownerId < 0;
  }

  $disconnectionError(): EQZException {
    return this.$state.ownerId === -2
      ? new EQZDisconnectedSessionException(ProxyTexts.serverConnectionLost)
      : new EQZDisconnectedProxyException(ProxyTexts.proxyDisconnected);
  }

  // A request for a method: the header and the request's values.
  $request(layout: MethodLayout, values: WireValues): MessageData {
    const m = new MessageData();
    m.writeRequestHeader(
      layout.oneWay ? MessageType.Notification : MessageType.Request,
      this.$state.ownerId,
      this.$state.objectId,
      layout.id,
    );
    encodeMessage(m, layout.request, values, this.$session);
    return m;
  }

  // Calls a method: answers the reply's values (var and out parameters, then Result).
  async $call(layout: MethodLayout, values: WireValues): Promise<WireValues> {
    if (this.$disconnected) throw this.$disconnectionError();
    const reply = await this.$session.dispatchMessage(this.$request(layout, values), true);
    if (!reply || !layout.reply) return {};
    return decodeMessage(reply, layout.reply, this.$session);
  }

  // A one-way method: nothing is awaited; on a disconnected proxy nothing is sent.
  $notify(layout: MethodLayout, values: WireValues): void {
    if (this.$disconnected) return;
    void this.$session.dispatchMessage(this.$request(layout, values), false).catch(() => undefined);
  }

  // Another interface of the object: the proxy's own interfaces (its class and ancestors)
  // answer without a message; anything else is asked of the server (method 0). Answers null
  // when the object does not have it. A proxy answered is the caller's own local reference,
  // as one the server answers is (a live proxy handed out again): the caller's $dispose gives
  // back only that one, never the reference of the holder it asked.
  async $queryInterface<P extends ObjectProxy>(cls: ProxyClass & (new (state: ProxyState) => P)): Promise<P | null> {
    if (this instanceof cls) return this.$addRef() as unknown as P;
    // A custom class is what the proxy is made of, never what the server answers.
    if (cls.customProxy) return null;
    const info = findRemoteInterface(cls.interfaceId);
    if (!info) throw new EQZException(ProxyTexts.unknownInterface(cls.interfaceId));
    const obj = await this.$queryGuid(info.guid, info.name);
    return obj as P | null;
  }

  // The proxy's own interface and its class's custom external interface answer without a
  // message (with a local reference of the caller's own, as above).
  async $queryGuid(guid: string, name = guid): Promise<object | null> {
    const g = normalGuid(guid);
    const own = findRemoteInterface(this.$interfaceId)?.guid;
    if (own !== undefined && normalGuid(own) === g) return this.$addRef();
    if (g === NullGuid) throw new EQZException(ProxyTexts.nullInterface);
    const external = (this.constructor as ProxyClass).customExternalGuid;
    if (external !== undefined && normalGuid(external) === g) return this.$addRef();
    if (this.$disconnected) throw this.$disconnectionError();
    const m = new MessageData();
    m.staticDataSize = 48;
    m.writeRequestHeader(MessageType.Request, this.$state.ownerId, this.$state.objectId, 0);
    m.setBytes(32, guidToBytes(guid));
    const reply = (await this.$session.dispatchMessage(m, true))!;
    reply.staticDataSize = 32;
    const ref = reply.getRef(20);
    const result = reply.getInt32(28);
    if (result === E_INVALIDARG) throw new EQZException(ProxyTexts.invalidParameter("type", name));
    if (result !== S_OK) return null;
    const id = ref.ownerId < 0 ? findRemoteInterfaceId(guid) : getRemoteInterfaceId(guid);
    return this.$session.getObjectProxy(ref, id);
  }

  // The object's identity (method 5), fetched once.
  $identity(): Promise<ObjectIdentity> {
    this.$cachedIdentity ??= (async () => {
      if (this.$disconnected) throw this.$disconnectionError();
      const m = new MessageData();
      m.staticDataSize = RequestHeaderSize;
      m.writeRequestHeader(MessageType.Request, this.$state.ownerId, this.$state.objectId, GetObjectIdMethodID);
      const reply = (await this.$session.dispatchMessage(m, true))!;
      return readObjectIdentity(reply).identity;
    })();
    return this.$cachedIdentity;
  }

  // One more local reference (for code that shares the proxy and disposes it separately).
  $addRef(): this {
    ++this.$localCount;
    return this;
  }

  // Explicit disposal: at the last local reference the proxy leaves its host and hands every
  // remote reference back with one Release; afterwards it is disconnected.
  $dispose(): void {
    if (this.$localCount <= 0) return;
    if (--this.$localCount === 0) this.$session.proxyDisposed(this);
  }
}

// IUnknown: every proxy answers it; the base class stands for it.
registerRemoteInterface({ id: 0, guid: "{00000000-0000-0000-C000-000000000046}", name: "IUnknown", parentId: -1 });
registerProxyClass(ObjectProxy);

// ---------------------------------------------------------------------------------------
// Invokers: serve the server's calls on the page's own objects (callbacks, delegates). The
// generated invoker of an interface marked client dispatches the methods of the interface
// and its ancestors; the target's methods may answer values or Promises.
export interface InvokerMethod {
  readonly layout: MethodLayout;
  readonly name: string; // the target's method
  // The call's arguments from the request's values, in declaration order (out parameters
  // are not passed); the reply's values from the answer.
  readonly args: readonly string[];
  readonly outs: readonly string[]; // var and out parameters, answered as an object with Result
}

export type InvokerClass = (new (target: object) => RemoteInvoker) & { readonly interfaceId: number };

export class RemoteInvoker {
  static readonly interfaceId: number = 0;
  // Method id -> how to serve it (the generated classes fill theirs).
  static readonly methods: ReadonlyMap<number, InvokerMethod> = new Map();

  constructor(readonly target: object) {}

  get interfaceId(): number {
    return (this.constructor as typeof RemoteInvoker).interfaceId;
  }

  method(id: number): InvokerMethod | undefined {
    return (this.constructor as typeof RemoteInvoker).methods.get(id);
  }

  // Serves one request or notification; answers the reply (null for a notification).
  async invoke(request: MessageData, resolver: RemoteResolver): Promise<MessageData | null> {
    const id = request.methodId;
    const method = this.method(id);
    if (!method) throw new EQZException(ProxyTexts.unknownMethod(id));
    const values = decodeMessage(request, method.layout.request, resolver);
    const fn = (this.target as Record<string, unknown>)[method.name];
    if (typeof fn !== "function") throw new EQZException(ProxyTexts.unknownMethod(id));
    const answer: unknown = await (fn as (...a: unknown[]) => unknown).apply(
      this.target,
      method.args.map((a) => values[a]),
    );
    if (request.messageType === MessageType.Notification) return null;
    const reply = new MessageData();
    reply.writeReplyHeader(MessageType.Response, request.processId, request.threadId, request.messageId);
    // A one-way method sent as a request still gets its empty reply: its caller waits for one.
    if (!method.layout.reply) return reply;
    let out: WireValues;
    if (method.outs.length) out = (answer ?? {}) as WireValues;
    else out = { Result: answer };
    // Interfaces go back with the release flag: the server takes over one reference.
    encodeMessage(reply, method.layout.reply, out, resolver, true);
    return reply;
  }
}

const invokerClasses = new Map<number, InvokerClass>();
export function registerInvokerClass(cls: InvokerClass): void {
  invokerClasses.set(cls.interfaceId, cls);
}
export function getInvokerClass(interfaceId: number): InvokerClass {
  const cls = invokerClasses.get(interfaceId);
  if (!cls) throw new EQZException(ProxyTexts.unknownInterface(interfaceId));
  return cls;
}
