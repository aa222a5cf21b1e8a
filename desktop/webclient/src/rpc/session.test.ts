// The page's session against the in-process test server: the connect sequence, generated
// Promise proxies for every value kind, errors of every family, the server's nested calls
// into the page's own objects, proxy identity and QueryInterface, and the disconnection
// errors.
import { afterEach, describe, expect, it } from "vitest";

import { IQZExecutionContextEx_InterfaceID } from "../generated/qz.core";
import { IQZExecutionContextEx_Proxy } from "../generated/qz.core.rpc";
import * as P from "../generated/qz.proxy";
import { type IQZProxyNode_Impl, IQZProxyKinds_Proxy, IQZProxyNode_Proxy, IQZProxyOther_Proxy } from "../generated/qz.proxy.rpc";
import {
  EQZAggregateException,
  EQZDisconnectedProxyException,
  EQZDisconnectedSessionException,
  EQZException,
  EQZLockedSessionException,
  EQZPropertyException,
  ExceptionRpc,
  ExceptionType,
} from "./exceptions";
import { readExceptionMessage } from "./exception_message";
import { MessageData, MessageType, ReleaseFlag } from "./message";
import {
  E_INVALIDARG,
  E_NOINTERFACE,
  ObjectProxy,
  findRemoteInterface,
  objectEquals,
  registerRemoteInterface,
} from "./proxy";
import { ReservedMethod, ServiceOwner } from "./session";
import { PageObject, type ServerObject } from "./testing/fake_server";
import { type Joined, join, settle } from "./testing/harness";
import { TypedVariant, VarType } from "./variant";
import { guidToBytes } from "./wire";

const K = P.IQZProxyKinds_InterfaceID;
const N = P.IQZProxyNode_InterfaceID;

function node(name: string): ServerObject {
  let value = name;
  return {
    interfaces: [N],
    methods: {
      [P.IQZProxyNode_get_Name_MethodID]: () => ({ Result: value }),
      [P.IQZProxyNode_set_Name_MethodID]: (v) => {
        value = v.Value as string;
      },
      [P.IQZProxyNode_Fail_MethodID]: (v) => {
        throw Object.assign(new EQZException(v.Text as string), { exceptionType: ExceptionType.Warning });
      },
    },
  };
}

// The server's main object: every kind echoed back, interfaces kept and called back.
function kinds(): ServerObject & { pings: string[]; kept: unknown[] } {
  const pings: string[] = [];
  const kept: unknown[] = [];
  const self: ServerObject & { pings: string[]; kept: unknown[] } = {
    pings,
    kept,
    interfaces: [K, N],
    methods: {
      [P.IQZProxyNode_get_Name_MethodID]: () => ({ Result: "main" }),
      [P.IQZProxyNode_Ping_MethodID]: (v) => {
        pings.push(v.Text as string);
      },
      [P.IQZProxyKinds_Integers_MethodID]: (v) => ({
        Result: BigInt(v.A as number) + BigInt(v.B as number) + BigInt(v.C as number) + (v.D as bigint),
      }),
      [P.IQZProxyKinds_Reals_MethodID]: (v) => ({ F: v.D, Result: (v.A as number) + (v.B as number) }),
      [P.IQZProxyKinds_Chars_MethodID]: (v) => ({ D: v.A, Result: v.B }),
      [P.IQZProxyKinds_Strings_MethodID]: (v) => ({ D: `${v.A}|${v.B}|${v.C}`, E: `${v.E}!`, Result: v.A }),
      [P.IQZProxyKinds_Enums_MethodID]: (v) => ({ C: v.A, Result: v.B }),
      [P.IQZProxyKinds_Flags_MethodID]: (v) => ({ B: !v.B, Result: v.A }),
      [P.IQZProxyKinds_Guids_MethodID]: (v) => ({ B: v.A, Result: v.A }),
      [P.IQZProxyKinds_Variants_MethodID]: (v) => ({ B: v.A, C: v.B, Result: v.A }),
      [P.IQZProxyKinds_Interfaces_MethodID]: async (v, call) => {
        // A page object is called back before the reply goes out (a nested call).
        const a = v.A as PageObject | ServerObject | null;
        let name = "";
        if (a instanceof PageObject) {
          kept.push(a);
          name = (await call.server.callPage(a, P.IQZProxyNode_get_Name_Layout, {})).Result as string;
          await call.server.callPage(a, P.IQZProxyNode_set_Name_Layout, { Value: `${name}+server` });
          // A one-way method sent as a request: the page still answers, with an empty reply.
          if (name === "page")
            await call.server.callPage(a, { ...P.IQZProxyNode_Ping_Layout, oneWay: false }, { Text: "asked" });
        }
        return { B: v.B, C: node(`child of ${name}`), Result: a };
      },
      [P.IQZProxyKinds_Arrays_MethodID]: (v) => ({
        C: [...(v.C as unknown[])].reverse(),
        D: [[1.5, 2.5], []],
        Result: (v.B as string[]).map((s) => node(s)),
      }),
      [P.IQZProxyKinds_NoArguments_MethodID]: () => {
        const e = new EQZAggregateException("three failed");
        e.items.push(new EQZException("one"), new Error("two"), new EQZException("three"));
        throw e;
      },
    },
  };
  return self;
}

let j: Joined | undefined;
afterEach(async () => {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
});

describe("connect sequence", () => {
  it("adopts the identifiers of the main-object reply and exchanges the custom interfaces", async () => {
    j = await join(kinds(), (s) => s.customInterfaces.push({ baseId: 117, customIds: [2319] }));
    expect(j.host.id).toBe(1);
    expect(j.session.id).toBe(0);
    const first = j.server.received[0]!;
    expect([first.owner, first.object, first.method]).toEqual([-2, -2, ReservedMethod.GetMainObject]);
    expect([first.message.processId, first.message.messageId]).toEqual([-2, -2]);
    expect(j.server.received[1]!.owner).toBe(ServiceOwner.CustomInterfaces);
    expect(j.session.peerSupportsCustomInterface(117, 2319)).toBe(true);
    expect(j.session.peerSupportsCustomInterface(117, 2320)).toBe(false);
    // The first export: index 0 with the check of its first occupant.
    expect(j.main.$state.objectId).toBe(0x40000000 | (1 << 23));
    expect(await j.main.get_Name()).toBe("main");
  });

  it("takes a new execution context of the server when asked", async () => {
    const context: ServerObject = { interfaces: [IQZExecutionContextEx_InterfaceID], methods: {} };
    j = await join(
      kinds(),
      (s) => {
        s.executionContext = { object: context, interfaceId: IQZExecutionContextEx_InterfaceID };
      },
      IQZExecutionContextEx_Proxy,
    );
    expect(j.server.received.map((r) => r.owner)).toEqual([-2, -7, -3]);
    expect(j.session.executionContext).toBeInstanceOf(IQZExecutionContextEx_Proxy);
    expect(j.server.referenceCount(context, IQZExecutionContextEx_InterfaceID)).toBe(1);
  });

  it("refuses a server of another protocol version", async () => {
    const { SessionHost } = await import("./session");
    const { MessageTransportAsync } = await import("./transport");
    const { channelPair, FakeServer } = await import("./testing/fake_server");
    const [page, srv] = channelPair();
    const server = new FakeServer(srv, null, [P.methodLayouts], [{ id: K, guid: P.IQZProxyKinds_GUID }]);
    server.protocolVersion = "2.0";
    server.registerMainObject(P.IQZProxyKinds_GUID, kinds(), K);
    const host = new SessionHost();
    host.protocolVersion = "1.0";
    const { IQZProxyKinds_Proxy } = await import("../generated/qz.proxy.rpc");
    await expect(host.createMainObjectProxy(new MessageTransportAsync(page), IQZProxyKinds_Proxy)).rejects.toThrow(
      "Client of 1.0 version cannot get connected to the server of 2.0 version",
    );
  });
});

describe("generated proxies", () => {
  it("carry every value kind both ways", async () => {
    j = await join(kinds());
    const m = j.main;
    expect(await m.Integers(-5, 300, 70000, 1n << 40n, 1, 2, 3, 4n, 5n, 6n)).toBe((1n << 40n) + 70295n);
    expect(await m.Reals(1.5, 2.25, 45000.5, 12.3456, 7n)).toEqual({ F: 12.3456, Result: 3.75 });
    expect(await m.Chars("A", "Ж", "z")).toEqual({ D: "A", Result: "Ж" });
    expect(await m.Strings("ab", "€uro", "wide", "var")).toEqual({ D: "ab|€uro|wide", E: "var!", Result: "ab" });
    expect(await m.Enums(2, 0x8001)).toEqual({ C: 2, Result: 0x8001 });
    expect(await m.Flags(true, true)).toEqual({ B: false, Result: true });
    const g = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    expect(await m.Guids(g)).toEqual({ B: g, Result: g });
    const v = await m.Variants("text", new TypedVariant(VarType.SmallInt, -7));
    expect(v.Result).toBe("text");
    expect(v.C).toEqual(new TypedVariant(VarType.SmallInt, -7));
    const arrays = await m.Arrays([1, 2], ["x", "y"], [1, "two", null], [1, 2, 3]);
    expect(arrays.C).toEqual([null, "two", 1]);
    expect(arrays.D).toEqual([[1.5, 2.5], []]);
    expect(arrays.Result).toHaveLength(2);
    expect(arrays.Result[0]).toBeInstanceOf(IQZProxyNode_Proxy);
    expect(await arrays.Result[1]!.get_Name()).toBe("y");
  });

  it("send one-way methods as notifications and answer at once", async () => {
    const main = kinds();
    j = await join(main);
    j.main.Ping("hello");
    await settle();
    expect(main.pings).toEqual(["hello"]);
    const last = j.server.received.at(-1)!;
    expect(last.type).toBe(MessageType.Notification);
    // The request channel carried it: the server reads that one at once.
    expect(j.pageNote.sent).toHaveLength(0);
  });

  it("hand the page's own objects to the server, which calls them back within the call", async () => {
    j = await join(kinds());
    const mine: IQZProxyNode_Impl & { name: string; pinged: string } = {
      name: "page",
      pinged: "",
      get_Name() {
        return this.name;
      },
      async set_Name(value: string) {
        this.name = value;
      },
      Fail() {},
      Ping(text: string) {
        this.pinged = text;
      },
    };
    const r = await j.main.Interfaces(mine, null);
    expect(mine.name).toBe("page+server");
    expect(mine.pinged).toBe("asked");
    // The page's own object comes back as itself, not as a proxy.
    expect(r.Result).toBe(mine);
    expect(r.B).toBeNull();
    expect(await r.C!.get_Name()).toBe("child of page");
    expect(j.session.objects.exportedCount).toBe(1);
  });

  it("answer a page object's error to the server as an exception message", async () => {
    j = await join(kinds());
    const failing = {
      get_Name(): string {
        throw new EQZException("page refuses");
      },
    };
    await expect(j.main.Interfaces(failing, null)).rejects.toThrow("page refuses");
  });
});

describe("the page's own objects", () => {
  // The page object kept by the server after the main object's Interfaces call.
  async function exported(obj: object): Promise<PageObject> {
    const main = kinds();
    j = await join(main);
    await j.main.Interfaces(obj, null);
    return main.kept[0] as PageObject;
  }
  async function queryPage(target: PageObject, guid: string): Promise<MessageData> {
    const m = new MessageData();
    m.staticDataSize = 48;
    m.writeRequestHeader(MessageType.Request, target.ref.ownerId, target.ref.objectId, ReservedMethod.QueryInterface);
    m.setBytes(32, guidToBytes(guid));
    return j!.server.requestPage(m);
  }
  function answer(reply: MessageData): [number, number] {
    reply.staticDataSize = 32;
    return [reply.getRef(20).objectId, reply.getInt32(28)];
  }
  const plain = () => ({ get_Name: () => "plain", set_Name: () => undefined, Ping: () => undefined, Fail: () => undefined });

  it("answer QueryInterface of the interface they were exported under, also without a list of interfaces", async () => {
    const target = await exported(plain());
    expect(answer(await queryPage(target, P.IQZProxyNode_GUID))).toEqual([target.ref.objectId, 0]);
    expect(answer(await queryPage(target, P.IQZProxyKinds_GUID))).toEqual([-1, E_NOINTERFACE]);
    expect(answer(await queryPage(target, "{5B0F1E2A-7C3D-4E8F-9A1B-2C3D4E5F6999}"))).toEqual([-1, E_INVALIDARG]);
  });

  it("refuse QueryInterface of an interface whose description refuses it, but never of their own", async () => {
    const target = await exported({ ...plain(), remoteInterfaces: [N, K] });
    const node = findRemoteInterface(N)!;
    const kindsInfo = findRemoteInterface(K)!;
    try {
      registerRemoteInterface({ ...node, allowQueryInterface: false });
      registerRemoteInterface({ ...kindsInfo, allowQueryInterface: false });
      expect(answer(await queryPage(target, P.IQZProxyNode_GUID))).toEqual([target.ref.objectId, 0]);
      const refused = await queryPage(target, P.IQZProxyKinds_GUID);
      expect(refused.messageType).toBe(MessageType.Exception);
      expect(readExceptionMessage(refused).message).toBe(
        `Failed to query interface with ${P.IQZProxyKinds_GUID.toUpperCase()} identifier via QueryInterface`,
      );
    } finally {
      registerRemoteInterface(node);
      registerRemoteInterface(kindsInfo);
    }
  });

  it("are released by ReleaseMultipleObjects only for entries of the page's own host", async () => {
    const target = await exported(plain());
    const release = (entries: [number, number, number][]) => {
      const m = new MessageData();
      m.staticDataSize = 36;
      m.writeRequestHeader(MessageType.Request, ServiceOwner.ReleaseMultiple, ServiceOwner.ReleaseMultiple, 9);
      const at = m.writeCount(entries.length);
      for (const [owner, object, count] of entries) {
        m.writeInt32(owner);
        m.writeInt32(object);
        m.writeInt32(count);
      }
      m.setInt32(32, at);
      return j!.server.requestPage(m);
    };
    const id = target.ref.objectId;
    const other = target.ref.ownerId + 5;
    const refused = await release([[other, id, 1]]);
    expect(refused.messageType).toBe(MessageType.Exception);
    expect(readExceptionMessage(refused).message).toBe(`Invalid object identifier: ${id}`);
    expect(j!.session.objects.exportedCount).toBe(1);
    const done = await release([
      [-1, id, 1],
      [target.ref.ownerId, id, 1],
    ]);
    expect(done.messageType).toBe(MessageType.Response);
    expect(j!.session.objects.exportedCount).toBe(0);
  });
});

describe("remote exceptions", () => {
  it("arrive as their class with type, pass count and items", async () => {
    j = await join(kinds());
    const child = (await j.main.Interfaces(null, null)).C!;
    const e = await child.Fail("bad value").catch((x: unknown) => x);
    expect(e).toBeInstanceOf(EQZException);
    expect((e as EQZException).message).toBe("bad value");
    expect((e as EQZException).exceptionType).toBe(ExceptionType.Warning);
    expect((e as EQZException).rpcPassCount).toBe(1);

    const a = await j.main.NoArguments().catch((x: unknown) => x);
    expect(a).toBeInstanceOf(EQZAggregateException);
    const items = (a as EQZAggregateException).items;
    expect(items.map((i) => i.message)).toEqual(["one", "two", "three"]);
    // An error of a class without id travels as the generic exception.
    expect(items[1]).toBeInstanceOf(ExceptionRpc);
  });

  it("rebuild a property error's owner as the page's proxy", async () => {
    const owner = node("owner");
    const main: ServerObject = {
      interfaces: [K],
      methods: {
        [P.IQZProxyKinds_NoArguments_MethodID]: () => {
          const e = new EQZPropertyException("wrong caption");
          e.owner = owner;
          e.propertyName = "Caption";
          throw e;
        },
      },
    };
    j = await join(main);
    const e = (await j.main.NoArguments().catch((x: unknown) => x)) as EQZPropertyException;
    expect(e).toBeInstanceOf(EQZPropertyException);
    expect(e.propertyName).toBe("Caption");
    expect(e.owner).toBeInstanceOf(ObjectProxy);
  });

  it("refuse the server's calls while the page locks interaction", async () => {
    j = await join(kinds());
    j.session.lockInteraction();
    const e = await j.main.Interfaces({ get_Name: () => "x" }, null).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(EQZLockedSessionException);
    expect((e as Error).message).toBe("Failed to perform the operation because the session is locked");
    j.session.unlockInteraction();
    expect((await j.main.Interfaces({ get_Name: () => "x", set_Name() {} }, null)).C).not.toBeNull();
  });
});

describe("proxies", () => {
  it("are one per owner, object and interface, and give all references back with one Release", async () => {
    const shared = node("shared");
    const main: ServerObject = {
      interfaces: [K],
      methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [shared, shared] }) },
    };
    j = await join(main);
    const r = (await j.main.Arrays([], [], [], [0, 0, 0])).Result;
    expect(r[0]).toBe(r[1]);
    const p = r[0]!;
    expect(p.$state.remoteCount).toBe(2);
    expect(j.server.referenceCount(shared, N)).toBe(2);
    // Each of the two is a local reference: the first given back releases nothing, and the
    // proxy still serves the other.
    p.$dispose();
    await settle();
    expect(j.server.received.filter((x) => x.method === ReservedMethod.Release)).toHaveLength(0);
    expect(await p.get_Name()).toBe("shared");
    p.$dispose();
    await settle();
    const releases = j.server.received.filter((x) => x.method === ReservedMethod.Release);
    expect(releases).toHaveLength(1);
    expect(releases[0]!.message.getInt32(32)).toBe(2);
    expect(j.server.referenceCount(shared, N)).toBe(0);
    await expect(p.get_Name()).rejects.toThrow(EQZDisconnectedProxyException);
    await expect(p.get_Name()).rejects.toThrow("Client proxy object disconnected");
    // A one-way call on a disconnected proxy does nothing.
    const before = j.server.received.length;
    p.Ping("lost");
    await settle();
    expect(j.server.received.length).toBe(before);
  });

  it("answer their own interfaces without a message and ask the server for others", async () => {
    j = await join(kinds());
    const before = j.server.received.length;
    expect(await j.main.$queryInterface(IQZProxyNode_Proxy)).toBe(j.main);
    expect(j.server.received.length).toBe(before);
    // The main object does not have IQZProxyOther.
    expect(await j.main.$queryInterface(IQZProxyOther_Proxy)).toBeNull();
    expect(j.server.received.at(-1)!.method).toBe(ReservedMethod.QueryInterface);
    await expect(j.main.$queryGuid("{00000000-0000-0000-0000-000000000000}")).rejects.toThrow(
      "Interface identifier must not be null",
    );
    await expect(j.main.$queryGuid("{99999999-0000-0000-0000-000000000000}", "IQZStranger")).rejects.toThrow(
      "Invalid value of parameter type: IQZStranger",
    );
  });

  // What $queryInterface and $queryGuid answer is the caller's own reference, whether the
  // proxy answers itself or the server answers: the caller's $dispose leaves the proxy it asked
  // connected for its holder, and the last of both hands the references back.
  it.each([
    { name: "its own class", ask: (p: ObjectProxy) => p.$queryInterface(IQZProxyKinds_Proxy) },
    { name: "an ancestor's class", ask: (p: ObjectProxy) => p.$queryInterface(IQZProxyNode_Proxy) },
    { name: "its own GUID", ask: (p: ObjectProxy) => p.$queryGuid(P.IQZProxyKinds_GUID) },
    { name: "another interface, answered by the server", ask: (p: ObjectProxy) => p.$queryInterface(IQZProxyOther_Proxy) },
  ])("answer $name as a reference of the caller's own", async ({ ask }) => {
    const main = Object.assign(kinds(), { interfaces: [K, N, P.IQZProxyOther_InterfaceID] });
    j = await join(main);
    const asked = (await ask(j.main)) as ObjectProxy | null;
    expect(asked).not.toBeNull();
    asked!.$dispose();
    await settle();
    expect(await j.main.get_Name()).toBe("main");
    expect(j.server.referenceCount(main, K)).toBe(1);
    j.main.$dispose();
    await settle();
    expect(j.server.referenceCount(main, K)).toBe(0);
    await expect(j.main.get_Name()).rejects.toThrow("Client proxy object disconnected");
  });

  it("compare by identity, fetched once", async () => {
    const shared = node("same");
    const main: ServerObject = {
      interfaces: [K, N],
      methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [shared] }) },
    };
    j = await join(main);
    const p = (await j.main.Arrays([], [], [], [0, 0, 0])).Result[0]!;
    const asKinds = j.main;
    const asNode = (await j.main.$queryInterface(IQZProxyNode_Proxy))!;
    expect(await objectEquals(asKinds, asNode)).toBe(true);
    expect(await objectEquals(asKinds, p)).toBe(false);
    const page = {};
    expect(await objectEquals(page, page)).toBe(true);
    expect(await objectEquals(page, {})).toBe(false);
    const asked = j.server.received.filter((x) => x.method === ReservedMethod.GetObjectId).length;
    await objectEquals(asKinds, p);
    expect(j.server.received.filter((x) => x.method === ReservedMethod.GetObjectId).length).toBe(asked);
  });

  it("count remote references with the invoker's wrap, and take a negative identifier as nil", async () => {
    j = await join(kinds());
    const ref = j.main.$ref;
    j.main.$state.remoteCount = 2147483647;
    expect(j.host.getObjectProxy(ref.ownerId, ref.objectId, K, j.session)).toBe(j.main);
    expect(j.main.$state.remoteCount).toBe(1);
    expect(j.host.getObjectProxy(0, -1, K, j.session)).toBeNull();
    expect(j.host.getObjectProxy(0, -2, K, j.session)).toBeNull();
    expect(j.session.getObjectProxy({ ownerId: -1, objectId: -1 }, K)).toBeNull();
    expect(() => j!.host.getObjectProxy(0, 0x40000005, 123456, j!.session)).toThrow("Unknown interface identifier: 123456");
  });

  it("fail with the session's error after the session ended", async () => {
    j = await join(kinds());
    const main = j.main;
    await j.session.disconnect();
    await expect(main.get_Name()).rejects.toThrow(EQZDisconnectedSessionException);
    await expect(main.get_Name()).rejects.toThrow("Server connection lost");
  });

  it("pass a proxy back as the server's own reference, with the release flag never on its last reference", async () => {
    j = await join(kinds());
    const main = j.main;
    expect(j.session.getRemoteObjectId(main, K, true)).toEqual(main.$ref);
    main.$state.remoteCount = 3;
    const ref = j.session.getRemoteObjectId(main, K, true);
    expect(ref.objectId).toBe((main.$state.objectId | ReleaseFlag) | 0);
    expect(main.$state.remoteCount).toBe(2);
  });
});
