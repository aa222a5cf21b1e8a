// The page's messages against the C++ server's real session (remote/testing/ws_test_server.cc):
// every method of the proxy test description (tools/idlgen/testdata/proxy.idl) with every
// value kind in every direction, the reserved methods, every family of exception records, and
// nested calls from the server back into invokers of the page, all through the codec of
// src/rpc/ over the WebSocket bridge of the in-memory transport.
//
// The server binary is named by TAVRELO_WS_TEST_SERVER (scripts/test_webclient.sh sets it to
// the one the test build made); without it these tests are skipped.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  IQZProxyKinds_Arrays_Layout,
  IQZProxyKinds_Chars_Layout,
  IQZProxyKinds_Enums_Layout,
  IQZProxyKinds_Flags_Layout,
  IQZProxyKinds_GUID,
  IQZProxyKinds_Guids_Layout,
  IQZProxyKinds_Integers_Layout,
  IQZProxyKinds_Interfaces_Layout,
  IQZProxyKinds_NoArguments_Layout,
  IQZProxyKinds_Reals_Layout,
  IQZProxyKinds_Strings_Layout,
  IQZProxyKinds_Variants_Layout,
  IQZProxyNode_Fail_Layout,
  IQZProxyNode_GUID,
  IQZProxyNode_InterfaceID,
  IQZProxyNode_Ping_Layout,
  IQZProxyNode_get_Name_Layout,
  IQZProxyNode_set_Name_Layout,
  IQZProxyOther_GUID,
  IQZProxyOther_get_Answer_Layout,
  methodLayouts,
} from "../../src/generated/qz.proxy";
import { MessageType, ReleaseFlag, type RemoteObjectRef } from "../../src/rpc/message";
import { TypedVariant, VarType } from "../../src/rpc/variant";
import { bytesToGuid } from "../../src/rpc/wire";
import {
  E_INVALIDARG,
  E_NOINTERFACE,
  PageInvokerError,
  PageLink,
  type PageObject,
  RemoteCallError,
  S_OK,
  ServerVariable,
  type ServerProcess,
  SocketPath,
  connectSocket,
  registerLayouts,
  startServer,
} from "./page_link";

const serverPath = process.env[ServerVariable];
registerLayouts(methodLayouts);

// The record of a call that failed.
async function failure(p: Promise<unknown>): Promise<RemoteCallError> {
  try {
    await p;
  } catch (e) {
    if (e instanceof RemoteCallError) return e;
    throw e;
  }
  throw new Error("the call did not fail");
}

// A page-side node: its name, the one-way pings it was sent, and an optional hook that answers
// get_Name (it may call the server itself).
function pageNode(name: string, getName?: () => Promise<string>): PageObject & { pings: string[] } {
  const node = {
    interfaceId: IQZProxyNode_InterfaceID,
    pings: [] as string[],
    methods: {
      [IQZProxyNode_get_Name_Layout.id]: async () => ({ Result: getName ? await getName() : name }),
      [IQZProxyNode_set_Name_Layout.id]: (v: Record<string, unknown>) => {
        name = String(v.Value);
      },
      [IQZProxyNode_Fail_Layout.id]: (v: Record<string, unknown>) => {
        throw new PageInvokerError(String(v.Text));
      },
      [IQZProxyNode_Ping_Layout.id]: (v: Record<string, unknown>) => {
        node.pings.push(String(v.Text));
      },
    },
  };
  return node;
}

if (!serverPath) {
  const why = `${ServerVariable} is not set (scripts/test_webclient.sh sets it to build/test/remote/ws_test_server)`;
  console.warn(`test/remote/server.test.ts: the tests against the C++ test server are skipped: ${why}`);
  describe("the C++ test server", () => {
    it.skip(`is not run: ${why}`, () => {});
  });
}

describe.skipIf(!serverPath)("calls to the C++ test server", { timeout: 60000 }, () => {
  let server: ServerProcess;
  let link: PageLink;
  let main: RemoteObjectRef;
  const name = () => link.call(main, IQZProxyNode_get_Name_Layout).then((r) => r.Result);

  beforeAll(async () => {
    server = await startServer(serverPath!);
    link = await PageLink.open(server);
    main = (await link.mainObject(IQZProxyKinds_GUID)).ref;
  }, 60000);
  afterAll(async () => {
    if (link) expect(await link.close()).toBe(0);
  }, 60000);

  it("fetches the main object as a fresh client: host id 1, the server's owner 0", async () => {
    expect(link.hostId).toBe(1);
    expect(main.ownerId).toBe(0);
    expect(main.objectId).toBeGreaterThanOrEqual(0x40000000);
    // Asked again: the same object, one more reference of it (handed back below).
    const again = await link.mainObject(IQZProxyKinds_GUID);
    expect(again).toEqual({ ref: main, version: "" });
    await link.release(main);
    // An interface that is no main object.
    const e = await failure(link.mainObject(IQZProxyNode_GUID));
    expect(e.record).toMatchObject({
      classId: 1,
      message: "Invalid interface identifier of the main server object received",
    });
  });

  it("carries every integer kind at its limits both ways", async () => {
    const values = {
      A: -128,
      B: -32768,
      C: -2147483648,
      D: -9223372036854775808n,
      E: 255,
      F: 65535,
      G: 4294967295,
      H: 18446744073709551615n,
      I: -9n,
      J: 7n,
    };
    const r = await link.call(main, IQZProxyKinds_Integers_Layout, values);
    expect(r.Result).toBe(BigInt.asIntN(64, values.D + BigInt(values.C)));
    expect(await name()).toBe(
      "Integers(-128,-32768,-2147483648,-9223372036854775808,255,65535,4294967295,18446744073709551615,-9,7)",
    );
    const small = await link.call(main, IQZProxyKinds_Integers_Layout, {
      A: 127, B: 32767, C: 2147483647, D: 9223372036854775807n, E: 0, F: 0, G: 0, H: 0n, I: 0n, J: 0n,
    });
    expect(small.Result).toBe(BigInt.asIntN(64, 9223372036854775807n + 2147483647n));
  });

  it("carries reals, dates, currency and comp, and an out currency", async () => {
    const r = await link.call(main, IQZProxyKinds_Reals_Layout, { A: 0.5, B: 1.25, C: 45000.5, D: 1.2345, E: 4n });
    expect(r).toEqual({ F: 2.469, Result: 45006.25 });
    expect(await name()).toBe("Reals(0.5,1.25,45000.5,12345,4)");
  });

  it("carries characters and strings of both code pages, empty ones included", async () => {
    const chars = await link.call(main, IQZProxyKinds_Chars_Layout, { A: "a", B: "\u0416", C: "z" });
    expect(chars).toEqual({ D: "b", Result: "\u0417" });
    expect(await name()).toBe("Chars(97,1046,122)");

    const cases = [
      { A: "Привет 😀", B: "ansi é", C: "", E: "x" },
      { A: "", B: "", C: "wide \u{1F600}", E: "" },
      { A: "a".repeat(5000), B: "\u00e9".repeat(3000), C: "z", E: "€" },
    ];
    for (const v of cases) {
      const r = await link.call(main, IQZProxyKinds_Strings_Layout, v);
      expect(r).toEqual({ D: `${v.C}!`, E: v.E + v.B, Result: `${v.A}|${v.B}` });
    }
  });

  it("carries enumerations, sets, booleans and GUIDs with var and out parameters", async () => {
    expect(await link.call(main, IQZProxyKinds_Enums_Layout, { A: 1, B: 0x0102 })).toEqual({ C: 2, Result: 0x8102 });
    expect(await link.call(main, IQZProxyKinds_Enums_Layout, { A: 3, B: 0 })).toEqual({ C: 0, Result: 0x8000 });
    expect(await link.call(main, IQZProxyKinds_Flags_Layout, { A: false, B: true })).toEqual({ B: false, Result: false });
    expect(await link.call(main, IQZProxyKinds_Flags_Layout, { A: true, B: false })).toEqual({ B: true, Result: true });
    expect(await link.call(main, IQZProxyKinds_Guids_Layout, { A: IQZProxyKinds_GUID })).toEqual({
      B: IQZProxyKinds_GUID,
      Result: IQZProxyNode_GUID,
    });
  });

  it("round-trips every variant type through the server's variants", async () => {
    // [value sent, type the server sees, value that comes back]
    const cases: [unknown, number, unknown][] = [
      [undefined, VarType.Empty, undefined],
      [null, VarType.Null, null],
      [-7, VarType.Integer, -7],
      [2.5, VarType.Double, 2.5],
      // A UTF-16 string on the wire: a Unicode string (varUString) on the server; the empty
      // string has no code page and reads as a plain string (varString).
      ["text \u0416 😀", 0x0102, "text \u0416 😀"],
      ["", 0x0100, ""],
      [true, VarType.Boolean, true],
      [2n ** 40n, VarType.Int64, 2n ** 40n],
      [new TypedVariant(VarType.SmallInt, -5), VarType.SmallInt, new TypedVariant(VarType.SmallInt, -5)],
      [new TypedVariant(VarType.Single, 0.25), VarType.Single, new TypedVariant(VarType.Single, 0.25)],
      [new TypedVariant(VarType.Currency, 1.5), VarType.Currency, new TypedVariant(VarType.Currency, 1.5)],
      [new TypedVariant(VarType.Date, 45000.25), VarType.Date, new TypedVariant(VarType.Date, 45000.25)],
      [new TypedVariant(VarType.ShortInt, -3), VarType.ShortInt, new TypedVariant(VarType.ShortInt, -3)],
      [new TypedVariant(VarType.Byte, 200), VarType.Byte, new TypedVariant(VarType.Byte, 200)],
      [new TypedVariant(VarType.Word, 60000), VarType.Word, new TypedVariant(VarType.Word, 60000)],
      [new TypedVariant(VarType.LongWord, 4e9), VarType.LongWord, new TypedVariant(VarType.LongWord, 4e9)],
      [new TypedVariant(VarType.UInt64, 2n ** 63n), VarType.UInt64, new TypedVariant(VarType.UInt64, 2n ** 63n)],
    ];
    for (const [sent, type, back] of cases) {
      const r = await link.call(main, IQZProxyKinds_Variants_Layout, { A: sent, B: "before" });
      expect(r, `variant ${String(sent)}`).toEqual({ B: back, C: "before", Result: type });
    }
    // The server's own object in a variant arrives as that object and goes back as a reference
    // of it as IUnknown (an export of its own, which the page releases).
    const r = await link.call(main, IQZProxyKinds_Variants_Layout, { A: main, B: null });
    expect(r).toMatchObject({ C: null, Result: VarType.Unknown });
    const unknown = r.B as RemoteObjectRef;
    expect(unknown.ownerId).toBe(0);
    expect(unknown.objectId).not.toBe(main.objectId);
    const same = await link.queryInterface(unknown, IQZProxyKinds_GUID);
    expect(same).toEqual({ ref: main, result: S_OK });
    await link.release(same.ref);
    await link.release(unknown);
  });

  it("carries open, dynamic, nested and fixed arrays, and arrays of interfaces", async () => {
    const r = await link.call(main, IQZProxyKinds_Arrays_Layout, {
      A: [1, 2, 3],
      B: ["a", "bb", ""],
      C: [7, "v"],
      E: [1, 2, -3],
    });
    expect(r.C).toEqual([7, "v", 3]);
    expect(r.D).toEqual([[1.5], [], [3, -3]]);
    const nodes = r.Result as RemoteObjectRef[];
    expect(nodes).toHaveLength(3);
    const names = [];
    for (const n of nodes) {
      expect(n.ownerId).toBe(0);
      names.push((await link.call(n, IQZProxyNode_get_Name_Layout)).Result);
    }
    expect(names).toEqual(["a", "bb", ""]);
    for (const n of nodes) await link.release(n);
    // Empty arrays.
    const empty = await link.call(main, IQZProxyKinds_Arrays_Layout, { A: [], B: [], C: [], E: [0, 0, 0] });
    expect(empty).toEqual({ C: [0], D: [[1.5], [], [0, 0]], Result: [] });
  });

  it("runs a method without arguments and one-way calls in order", async () => {
    await link.call(main, IQZProxyKinds_NoArguments_Layout);
    await link.call(main, IQZProxyKinds_NoArguments_Layout);
    expect(await name()).toBe("NoArguments 2");
    link.notify(main, IQZProxyNode_Ping_Layout, { Text: "one" });
    link.notify(main, IQZProxyNode_Ping_Layout, { Text: "two" });
    expect(await name()).toBe("ping:two");
    await link.call(main, IQZProxyNode_set_Name_Layout, { Value: "renamed" });
    expect(await name()).toBe("renamed");
  });

  it("answers QueryInterface with a reference, E_NOINTERFACE or E_INVALIDARG", async () => {
    const [node] = (await link.call(main, IQZProxyKinds_Arrays_Layout, { A: [], B: ["n"], C: [], E: [0, 0, 0] }))
      .Result as RemoteObjectRef[];
    const other = await link.queryInterface(node!, IQZProxyOther_GUID);
    expect(other.result).toBe(S_OK);
    expect(other.ref.ownerId).toBe(0);
    expect((await link.call(other.ref, IQZProxyOther_get_Answer_Layout)).Result).toBe(42);
    await link.release(other.ref);
    // The main object does not implement it; an unknown GUID is no interface at all.
    expect(await link.queryInterface(main, IQZProxyOther_GUID)).toEqual({
      ref: { ownerId: -1, objectId: -1 },
      result: E_NOINTERFACE,
    });
    expect(await link.queryInterface(main, "{11111111-2222-3333-4444-555555555555}")).toEqual({
      ref: { ownerId: -1, objectId: -1 },
      result: E_INVALIDARG,
    });
    await link.release(node!);
  });

  it("answers an object's identity, the same for every reference of it", async () => {
    const identity = async (ref: RemoteObjectRef) => {
      const reply = await link.send(link.newRequest(MessageType.Request, ref, 5, 32));
      reply.staticDataSize = 45;
      return { module: bytesToGuid(reply.getBytes(20, 16)), instance: reply.getInt64(36), found: reply.getUint8(44) };
    };
    const own = await identity(main);
    expect(own.found).toBe(1);
    expect(own.module).not.toBe("{00000000-0000-0000-0000-000000000000}");
    expect(own.instance).not.toBe(0n);
    // The same object as IUnknown (through a variant) is another export of it.
    const unknown = (await link.call(main, IQZProxyKinds_Variants_Layout, { A: main, B: null })).B as RemoteObjectRef;
    expect(await identity(unknown)).toEqual(own);
    const [node] = (await link.call(main, IQZProxyKinds_Arrays_Layout, { A: [], B: ["n"], C: [], E: [0, 0, 0] }))
      .Result as RemoteObjectRef[];
    const other = await identity(node!);
    expect(other.module).toBe(own.module);
    expect(other.instance).not.toBe(own.instance);
    await link.release(unknown);
    await link.release(node!);
  });

  it("serves the session services: idle reset, many releases, disposed objects, custom interfaces", async () => {
    const service = (owner: number, method: number, size: number) =>
      link.newRequest(MessageType.Request, { ownerId: owner, objectId: owner }, method, size);
    const reset = await link.send(service(-8, 11, 32));
    expect(reset.messageType).toBe(MessageType.Response);

    // Two nodes released in one request; an entry of owner -1 is skipped.
    const nodes = (await link.call(main, IQZProxyKinds_Arrays_Layout, { A: [], B: ["p", "q"], C: [], E: [0, 0, 0] }))
      .Result as RemoteObjectRef[];
    const many = service(-6, 9, 36);
    many.setInt32(32, many.writeCount(3));
    for (const [owner, object] of [[nodes[0]!.ownerId, nodes[0]!.objectId], [-1, 12345], [nodes[1]!.ownerId, nodes[1]!.objectId]]) {
      many.writeInt32(owner!);
      many.writeInt32(object!);
      many.writeInt32(1);
    }
    expect((await link.send(many)).messageType).toBe(MessageType.Response);
    for (const n of nodes)
      expect((await failure(link.call(n, IQZProxyNode_get_Name_Layout))).record.message).toBe(
        `Item with index ${n.objectId & 0x7fffff} does not exist`,
      );

    const disposed = await link.send(service(-5, 8, 32));
    disposed.staticDataSize = 24;
    expect(disposed.readInt32(disposed.getInt32(20))[0]).toBe(0);

    // The page's table (interface 9201 with a custom 9202) for the server's: the cached
    // providers' interfaces, IQZDataSourceRpcCachedInternal (2319) for every table interface
    // from IQZDataSource (117) on.
    const exchange = service(-7, 10, 36);
    exchange.setInt32(32, exchange.writeCount(1));
    exchange.writeInt32(9201);
    exchange.writeCount(1);
    exchange.writeInt32(9202);
    const table = await link.send(exchange);
    table.staticDataSize = 24;
    let [entries, at] = table.readInt32(table.getInt32(20));
    const map = new Map<number, number[]>();
    for (let e = 0; e < entries; e++) {
      let base: number, count: number;
      [base, at] = table.readInt32(at);
      [count, at] = table.readInt32(at);
      const ids: number[] = [];
      for (let k = 0; k < count; k++) {
        let id: number;
        [id, at] = table.readInt32(at);
        ids.push(id);
      }
      map.set(base, ids);
    }
    expect(map.get(117)).toEqual([2319]);
    expect(map.has(9201)).toBe(false);
  });

  it("raises every family of exception records", async () => {
    // The base form (class 0, and EConvertError 28 as an inner one) has no type byte.
    const cases: [string, object][] = [
      ["Exception:plain", { classId: 0, passCount: 0, message: "plain" }],
      ["EQZException:careful", { classId: 1, passCount: 0, message: "careful", type: 1 }],
      [
        "Inner:outer",
        { classId: 1, passCount: 0, message: "outer", type: 0, inner: { classId: 28, passCount: 0, message: "cause" } },
      ],
      [
        "Aggregate:many",
        {
          classId: 2,
          passCount: 0,
          message: "many",
          type: 0,
          items: [
            { classId: 1, passCount: 0, message: "first", type: 2 },
            { classId: 0, passCount: 0, message: "second" },
          ],
        },
      ],
      ["anything", { classId: 1, passCount: 0, message: "Failed: anything", type: 0 }],
    ];
    for (const [text, record] of cases) {
      const e = await failure(link.call(main, IQZProxyNode_Fail_Layout, { Text: text }));
      expect(e.record, text).toStrictEqual(record);
    }
  });

  it("sends a property error's owner as a reference the page can use and release", async () => {
    await link.call(main, IQZProxyNode_set_Name_Layout, { Value: "owner" });
    const e = await failure(link.call(main, IQZProxyNode_Fail_Layout, { Text: "Property:bad value" }));
    expect(e.record).toMatchObject({ classId: 3, message: "bad value", type: 0, propertyName: "Name" });
    const owner = e.record.owner!;
    expect(owner.ownerId).toBe(0);
    // Exported as IUnknown: its own methods are reached through QueryInterface.
    const kinds = await link.queryInterface(owner, IQZProxyKinds_GUID);
    expect(kinds.result).toBe(S_OK);
    expect((await link.call(kinds.ref, IQZProxyNode_get_Name_Layout)).Result).toBe("owner");
    await link.release(kinds.ref);
    await link.release(owner);
  });

  it("answers requests the server cannot serve with its error texts", async () => {
    const unknown = link.newRequest(MessageType.Request, main, 92199, 32);
    expect((await failure(link.send(unknown))).record).toMatchObject({
      message: "Unknown method identifier: 92199",
    });
    // A reference whose object was released: its check bits no longer match.
    const [node] = (await link.call(main, IQZProxyKinds_Arrays_Layout, { A: [], B: ["gone"], C: [], E: [0, 0, 0] }))
      .Result as RemoteObjectRef[];
    await link.release(node!);
    // Its slot (the low 23 bits) is empty; a Release looks further, at the check bits.
    expect((await failure(link.call(node!, IQZProxyNode_get_Name_Layout))).record).toMatchObject({
      classId: 1,
      message: `Item with index ${node!.objectId & 0x7fffff} does not exist`,
    });
    // A second Release of it is answered too, never left waiting.
    expect((await failure(link.release(node!))).record.message).toBe(`Invalid object identifier: ${node!.objectId}`);
  });

  it("calls back into a page invoker from inside a call, and releases the page's object", async () => {
    const node = pageNode("page node");
    const ref = link.export(node);
    const r = await link.call(main, IQZProxyKinds_Interfaces_Layout, { A: ref, B: null });
    const fresh = r.Result as RemoteObjectRef;
    expect(r.C).toBeNull();
    expect((await link.call(fresh, IQZProxyNode_get_Name_Layout)).Result).toBe("fresh:page node");
    expect((await link.call(r.B as RemoteObjectRef, IQZProxyNode_get_Name_Layout)).Result).toBe("new");
    // The nested get_Name came as a request, the ping as a one-way call; then the server's
    // proxy let the page's object go.
    await link.released(ref.objectId);
    expect(link.isExported(ref.objectId)).toBe(false);
    await link.whenServed((s) => s.some((c) => c.objectId === ref.objectId && c.oneWay));
    for (let waited = 0; node.pings.length === 0 && waited < 5000; waited += 10) await new Promise((resolve) => setTimeout(resolve, 10));
    expect(node.pings).toEqual(["seen page node"]);
    const calls = link.served.filter((c) => c.objectId === ref.objectId);
    expect(calls).toContainEqual({ objectId: ref.objectId, methodId: IQZProxyNode_get_Name_Layout.id, oneWay: false });
    await link.release(fresh);
    await link.release(r.B as RemoteObjectRef);
  });

  it("hands the page's own reference back as the page's object", async () => {
    const node = pageNode("kept");
    const ref = link.export(node);
    const r = await link.call(main, IQZProxyKinds_Interfaces_Layout, { A: null, B: ref });
    // The server's proxy of B went out as C: the page's own reference again. Its proxy held it
    // once, so that reference goes back with it (the release flag) and the page takes it.
    expect(r.C).toEqual({ ownerId: ref.ownerId, objectId: (ref.objectId | ReleaseFlag) | 0 });
    expect(link.takeBack(r.C as RemoteObjectRef)).toEqual(ref);
    await link.released(ref.objectId);
    expect(link.isExported(ref.objectId)).toBe(false);
    expect((await link.call(r.Result as RemoteObjectRef, IQZProxyNode_get_Name_Layout)).Result).toBe("fresh");
    await link.release(r.Result as RemoteObjectRef);
    await link.release(r.B as RemoteObjectRef);
  });

  it("serves the page's nested calls while the server waits for the page's invoker", async () => {
    const ref = link.export(
      pageNode("unused", async () => {
        // Inside the server's call to the page, a call back to the server.
        const s = await link.call(main, IQZProxyKinds_Strings_Layout, { A: "deep", B: "er", C: "", E: "" });
        return String(s.Result);
      }),
    );
    const r = await link.call(main, IQZProxyKinds_Interfaces_Layout, { A: ref, B: null });
    expect((await link.call(r.Result as RemoteObjectRef, IQZProxyNode_get_Name_Layout)).Result).toBe("fresh:deep|er");
    await link.released(ref.objectId);
    await link.release(r.Result as RemoteObjectRef);
    await link.release(r.B as RemoteObjectRef);
  });

  it("matches many calls in flight to their replies, nested calls into the page among them", async () => {
    const strings = Array.from({ length: 200 }, (_, i) =>
      link.call(main, IQZProxyKinds_Strings_Layout, { A: `a${i}`, B: `b${i}`, C: `c${i}`, E: "" }),
    );
    // Each call asks the page for its node's name; the server serves the calls that wait behind
    // one inside its wait for the page's answer.
    const nodes = Array.from({ length: 20 }, (_, i) => link.export(pageNode(`node ${i}`)));
    const nested = nodes.map((ref) => link.call(main, IQZProxyKinds_Interfaces_Layout, { A: ref, B: null }));
    const replies = await Promise.all(strings);
    replies.forEach((r, i) => expect(r).toEqual({ D: `c${i}!`, E: `b${i}`, Result: `a${i}|b${i}` }));
    const results = await Promise.all(nested);
    for (const [i, r] of results.entries()) {
      expect((await link.call(r.Result as RemoteObjectRef, IQZProxyNode_get_Name_Layout)).Result).toBe(`fresh:node ${i}`);
      await link.release(r.Result as RemoteObjectRef);
      await link.release(r.B as RemoteObjectRef);
    }
    await Promise.all(nodes.map((ref) => link.released(ref.objectId)));
  });

  it("passes an error of the page's invoker back through the server's call", async () => {
    const ref = link.export(
      pageNode("unused", async () => {
        throw new PageInvokerError("page says no");
      }),
    );
    const e = await failure(link.call(main, IQZProxyKinds_Interfaces_Layout, { A: ref, B: null }));
    // Raised on the page, read by the server (one crossing), sent back to the page.
    expect(e.record).toMatchObject({ classId: 1, passCount: 1, message: "page says no", type: 0 });
    await link.released(ref.objectId);
  });
});

describe.skipIf(!serverPath)("the C++ test server's connection", { timeout: 60000 }, () => {
  it("refuses a socket without the secret, of another origin or of another host", async () => {
    const server = await startServer(serverPath!);
    try {
      await expect(connectSocket(server.port, SocketPath, {})).rejects.toThrow("HTTP 403");
      await expect(connectSocket(server.port, SocketPath, { key: "0".repeat(64) })).rejects.toThrow("HTTP 403");
      await expect(
        connectSocket(server.port, SocketPath, { key: server.secret, origin: "http://evil.example" }),
      ).rejects.toThrow("HTTP 403");
      await expect(
        connectSocket(server.port, SocketPath, { key: server.secret, host: `rebound.example:${server.port}` }),
      ).rejects.toThrow("HTTP 403");
    } finally {
      server.child.stdin!.end();
    }
    // The end of stdin ends the server.
    expect(await server.exited).toBe(0);
  });

  it("refuses calls while the session is locked, but not the methods allowed then", async () => {
    const server = await startServer(serverPath!, ["--idle-lock", "0"]);
    const link = await PageLink.open(server);
    expect((await failure(link.mainObject(IQZProxyKinds_GUID))).record).toStrictEqual({
      classId: 7,
      passCount: 0,
      message: "Failed to perform the operation because the session is locked",
      type: 0,
    });
    const disposed = await link.send(link.newRequest(MessageType.Request, { ownerId: -5, objectId: -5 }, 8, 32));
    disposed.staticDataSize = 24;
    expect(disposed.readInt32(disposed.getInt32(20))[0]).toBe(0);
    expect(await link.close()).toBe(0);
  });

  it("ends when the page closes its sockets", async () => {
    const server = await startServer(serverPath!);
    const link = await PageLink.open(server);
    const main = (await link.mainObject(IQZProxyKinds_GUID)).ref;
    expect((await link.call(main, IQZProxyNode_get_Name_Layout)).Result).toBe("kinds");
    expect(await link.close()).toBe(0);
  });

  it("fails a call that waits when the server goes away", async () => {
    const server = await startServer(serverPath!);
    const link = await PageLink.open(server);
    const main = (await link.mainObject(IQZProxyKinds_GUID)).ref;
    // The server waits inside the call for the page's invoker, which never answers.
    const ref = link.export(pageNode("x", () => new Promise<string>(() => {})));
    const call = link.call(main, IQZProxyKinds_Interfaces_Layout, { A: ref, B: null });
    await link.whenServed((s) => s.some((c) => c.objectId === ref.objectId));
    server.child.kill("SIGKILL");
    await expect(call).rejects.toThrow("the server closed the connection");
    await server.exited;
  });
});
