// Golden messages: the request and reply of every method of the wire test description
// (tools/idlgen/testdata/wire.idl: every value kind in every direction), written here from
// the generated layouts with the same deterministic sample values as the server's test,
// must equal the committed files of remote/testdata/golden/ byte for byte, and read back to
// those values. Then the same messages, cut short or damaged, must be refused with an
// EQZException and nothing else.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import {
  IQZWireCalcFuncDescs_GetFuncDescs_Layout,
  IQZWireKinds_ComputeAsync_Layout,
  IQZWireKinds_GetItemInfo_Layout,
  IQZWireKinds_Notify_Layout,
  IQZWireKinds_Opaque_MethodID,
  methodLayouts,
} from "../generated/qz.wire";
import { IQZSampleItem_InterfaceID, IQZWorkItem_InterfaceID } from "../generated/qz.sample";
import { EQZException } from "./exceptions";
import { CommonHeaderSize, MessageData, MessageType, RequestHeaderSize } from "./message";
import {
  type MessageLayout,
  type MethodLayout,
  type WireType,
  WireKind,
  bytesToGuid,
  decodeMessage,
  encodeMessage,
  singleValueReader,
} from "./wire";

const goldenDir = new URL("../../../../remote/testdata/golden/", import.meta.url);

function golden(name: string): Uint8Array {
  return new Uint8Array(readFileSync(new URL(name, goldenDir)));
}

function fileName(l: MethodLayout): string {
  return l.name.replace(/[.~]/g, "_");
}

// ---- The sample values: k counts the values made so far (every leaf and every array takes
// the next number; a record in a slot takes none, its fields are slots of their own).
function truncate(v: number, size: number, signed: boolean): number | bigint {
  if (size === 8) return signed ? BigInt(v) : BigInt.asUintN(64, BigInt(v));
  const bits = 8 * size;
  const u = ((v % 2 ** bits) + 2 ** bits) % 2 ** bits;
  return signed && u >= 2 ** (bits - 1) ? u - 2 ** bits : u;
}

function sampleValue(t: WireType, k: { n: number }): unknown {
  const n = ++k.n;
  switch (t.kind) {
    case WireKind.Boolean:
      return n % 2 === 1;
    case WireKind.AnsiChar:
      return String.fromCharCode(65 + (n % 26));
    case WireKind.WideChar:
      return String.fromCharCode(0x0410 + (n % 32));
    case WireKind.Real:
      return n + (t.size === 4 ? 0.5 : 0.25);
    case WireKind.DateTime:
      return 45000.5 + n;
    case WireKind.Guid:
      return bytesToGuid(Uint8Array.from({ length: 16 }, (_, i) => (n * 16 + i) & 0xff));
    case WireKind.AnsiString:
      return n % 4 === 0 ? "" : `a${n}\u00e9`;
    case WireKind.WideString:
      return n % 4 === 0 ? "" : `w${n}\u0416`;
    case WireKind.Variant:
      return [-n, n + 0.5, `v${n}`, n % 4 === 1, null, { ownerId: 3, objectId: 0x40000000 | n }][n % 6];
    case WireKind.Interface:
      return n % 4 === 0 ? null : { ownerId: 7, objectId: 0x40000000 | n };
    case WireKind.DynamicArray:
    case WireKind.OpenArray:
      return Array.from({ length: n % 3 }, () => sampleValue(t.element!, k));
    case WireKind.Array:
      return Array.from({ length: t.length }, () => sampleValue(t.element!, k));
    case WireKind.Record:
      return Object.fromEntries(t.fields!.map((f) => [f.name, sampleValue(f.type, k)]));
    case WireKind.Currency:
      return (n * 12345) / 10000;
    default: // integers, enumerations, sets, Comp
      return truncate(t.signed && n % 2 ? -3 * n - 1 : 3 * n + 1, t.size, t.signed);
  }
}

function sampleParam(t: WireType, k: { n: number }): unknown {
  if (t.kind !== WireKind.Record) return sampleValue(t, k);
  return Object.fromEntries(t.fields!.map((f) => [f.name, sampleParam(f.type, k)]));
}

function sampleValues(layout: MessageLayout): Record<string, unknown> {
  const k = { n: 0 };
  return Object.fromEntries(layout.params.map((p) => [p.name, sampleParam(p.type, k)]));
}

const ThreadId = 0x1122334455667788n;

function sampleRequest(l: MethodLayout): MessageData {
  const m = new MessageData();
  m.staticDataSize = l.request.staticDataSize;
  m.writeRequestHeader(l.oneWay ? MessageType.Notification : MessageType.Request, 0, 0x40000005, l.id);
  m.processId = 1;
  m.threadId = ThreadId;
  m.messageId = 42;
  encodeMessage(m, l.request, sampleValues(l.request));
  return m;
}

function sampleReply(l: MethodLayout): MessageData {
  const m = new MessageData();
  m.staticDataSize = l.reply!.staticDataSize;
  m.writeReplyHeader(MessageType.Response, 1, ThreadId, 42);
  encodeMessage(m, l.reply!, sampleValues(l.reply!));
  return m;
}

// Every (method, direction) with its layout, sample message and golden file name.
const cases = methodLayouts.flatMap((l) => [
  { name: `${fileName(l)}.request`, method: l, layout: l.request, make: () => sampleRequest(l) },
  ...(l.oneWay ? [] : [{ name: `${fileName(l)}.reply`, method: l, layout: l.reply!, make: () => sampleReply(l) }]),
]);

function hex(b: Uint8Array): string {
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join(" ");
}

describe("golden messages", () => {
  it("come from the generator's layouts", () => {
    expect(methodLayouts).toHaveLength(17);
    expect(cases).toHaveLength(33);
    const funcs = IQZWireCalcFuncDescs_GetFuncDescs_Layout;
    expect([funcs.request.staticDataSize, funcs.reply!.staticDataSize]).toEqual([33, 24]);
    expect(funcs.reply!.slots[0]!.type.element!.fields).toHaveLength(7);
    // (string, string, bool, bool, enum8, int32, 3 dates): 20 + 39, the strings in the
    // dynamic area in slot order.
    const info = IQZWireKinds_GetItemInfo_Layout.reply!;
    expect(info.staticDataSize).toBe(59);
    expect(info.slots.map((s) => s.offset)).toEqual([20, 24, 28, 29, 30, 31, 35, 43, 51]);
    expect(info.slots[0]!.name).toBe("Result.Name");
    // A record without described fields gives its method no layout; the twin answers a work
    // item; a one-way method has no reply.
    expect(methodLayouts.some((l) => l.id === IQZWireKinds_Opaque_MethodID)).toBe(false);
    const twin = IQZWireKinds_ComputeAsync_Layout.reply!;
    expect([twin.staticDataSize, twin.slots[0]!.type.interfaceId]).toEqual([28, IQZWorkItem_InterfaceID]);
    expect([IQZWireKinds_Notify_Layout.oneWay, IQZWireKinds_Notify_Layout.reply]).toEqual([true, null]);
  });

  it.each(cases)("$name is written byte for byte", ({ name, make }) => {
    expect(hex(make().bytes())).toBe(hex(golden(`${name}.bin`)));
  });

  it.each(cases)("$name reads back to its sample values", ({ name, method, layout }) => {
    const m = MessageData.received(golden(`${name}.bin`));
    m.checkReceivedHeader();
    const reply = name.endsWith(".reply");
    expect(m.messageType).toBe(
      reply ? MessageType.Response : method.oneWay ? MessageType.Notification : MessageType.Request,
    );
    if (!reply) expect(m.methodId).toBe(method.id);
    expect([m.processId, m.threadId, m.messageId]).toEqual([1, ThreadId, 42]);
    expect(decodeMessage(m, layout)).toEqual(sampleValues(layout));
  });
});

describe("references", () => {
  it("go through the resolver under the declared interface id", () => {
    const layout = methodLayouts.find((l) => l.name === "IQZWireKinds.Interfaces")!;
    const calls: string[] = [];
    const objects = new Map<string, object>();
    const resolver = {
      getRemoteObjectId(obj: object, id: number, release: boolean) {
        calls.push(`out ${id}${release ? " release" : ""}`);
        return (obj as { ref: { ownerId: number; objectId: number } }).ref;
      },
      getObjectProxy(ref: { ownerId: number; objectId: number }, id: number) {
        calls.push(`in ${id}`);
        const key = `${ref.ownerId}:${ref.objectId}`;
        if (!objects.has(key)) objects.set(key, { ref });
        return objects.get(key)!;
      },
    };
    // The golden request's references as objects: A (IQZSampleItem), B (IUnknown), C.
    const m = MessageData.received(golden("IQZWireKinds_Interfaces.request.bin"));
    const values = decodeMessage(m, layout.request, resolver);
    expect(calls).toEqual([`in ${IQZSampleItem_InterfaceID}`, "in 0", `in ${IQZSampleItem_InterfaceID}`]);
    calls.length = 0;
    const again = new MessageData();
    again.staticDataSize = layout.request.staticDataSize;
    again.writeRequestHeader(MessageType.Request, 0, 0x40000005, layout.id);
    [again.processId, again.threadId, again.messageId] = [1, ThreadId, 42];
    encodeMessage(again, layout.request, values, resolver, true);
    expect(calls).toEqual([
      `out ${IQZSampleItem_InterfaceID} release`,
      "out 0 release",
      `out ${IQZSampleItem_InterfaceID} release`,
    ]);
    expect(hex(again.bytes())).toBe(hex(m.bytes()));
  });
});

// Either the values or an EQZException: no other error, no crash, no large allocation.
function decodeOrRefuse(bytes: Uint8Array, layout: MessageLayout): "decoded" | "refused" {
  try {
    const m = MessageData.received(bytes);
    m.checkReceivedHeader();
    const values = decodeMessage(m, layout);
    expect(JSON.stringify(values, (_, v) => (typeof v === "bigint" ? 0 : v)).length).toBeLessThan(
      200 + 12 * bytes.length,
    );
    return "decoded";
  } catch (e) {
    if (!(e instanceof EQZException)) throw e;
    return "refused";
  }
}

// A small deterministic generator (xorshift32) for the damage.
function rng(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
}

describe("damaged messages", () => {
  it.each(cases)("$name cut at every length is refused", ({ make, layout }) => {
    const whole = make().bytes();
    for (let n = 0; n < whole.length; ++n)
      expect(decodeOrRefuse(whole.subarray(0, n), layout), `cut at ${n}`).toBe("refused");
  });

  it("random damage raises only the codec's errors", () => {
    const next = rng(20240611);
    for (const { make, layout, name } of cases) {
      const good = make().bytes();
      for (let round = 0; round < 200; ++round) {
        const bad = good.slice();
        const v = new DataView(bad.buffer);
        for (let f = 1 + (next() % 4); f > 0; --f) {
          const at = next() % bad.length;
          // Large lengths and counts are the interesting damage: set whole words too.
          if (next() % 3 === 0 && at + 4 <= bad.length) v.setUint32(at, next() % 2 ? 0x7fffffff : next(), true);
          else bad[at] = next() & 0xff;
        }
        decodeOrRefuse(bad, layout);
      }
      // Random bytes behind a valid header.
      const header = name.endsWith(".reply") ? CommonHeaderSize : RequestHeaderSize;
      for (let round = 0; round < 50; ++round) {
        const noise = new Uint8Array(header + (next() % 200));
        noise.set(good.subarray(0, header));
        for (let i = header; i < noise.length; ++i) noise[i] = next() & 0xff;
        decodeOrRefuse(noise, layout);
      }
    }
  });
});

// What the reader of a message of one value answers, or the error it raises, against
// decodeMessage's value of that parameter.
function readOrError(read: () => unknown): unknown {
  try {
    return { value: read() };
  } catch (e) {
    return { error: e instanceof EQZException ? e.message : e };
  }
}

describe("messages of one value", () => {
  // Every message of one parameter that is not a record: every value kind, whole, cut short
  // and damaged.
  const single = cases.filter(({ layout }) => singleValueReader(layout) !== null);
  it("are the messages of one parameter other than a record", () => {
    expect(cases.filter(({ layout }) => layout.params.length === 1 && layout.params[0]!.type.kind !== WireKind.Record).map((c) => c.name)).toEqual(
      single.map((c) => c.name),
    );
    expect(single.map(({ layout }) => layout.params[0]!.type.kind)).toEqual(expect.arrayContaining([WireKind.Integer, WireKind.Guid, WireKind.Interface, WireKind.DynamicArray]));
  });

  it.each(single)("$name reads as decodeMessage reads it, whole, cut and damaged", ({ make, layout }) => {
    const read = singleValueReader(layout)!;
    const name = layout.params[0]!.name;
    const next = rng(20270103);
    const whole = make().bytes();
    const variants = [whole, ...Array.from({ length: whole.length }, (_, n) => whole.subarray(0, n))];
    for (let round = 0; round < 100; ++round) {
      const bad = whole.slice();
      bad[next() % bad.length] = next() & 0xff;
      if (bad.length >= 4 && round % 2 === 0) new DataView(bad.buffer).setUint32(next() % (bad.length - 3), next(), true);
      variants.push(bad);
    }
    for (const bytes of variants) {
      const plain = readOrError(() => decodeMessage(MessageData.received(bytes), layout)[name]);
      expect(readOrError(() => read(MessageData.received(bytes)))).toEqual(plain);
    }
  });
});
