// The page's message buffer: value encodings, growth, bounds and the received-message checks,
// with the exact texts of the errors.
import { describe, expect, it } from "vitest";

import { EQZException } from "./exceptions";
import {
  CP_UTF16,
  MaxReceivedMessageSize,
  MessageData,
  MessageType,
  NullRemoteObject,
  remoteArgumentRangeCheck,
} from "./message";
import { TypedVariant, VarType, type VariantValue, dateToOleDate, oleDateToDate } from "./variant";
import {
  type WireType,
  WireKind,
  bytesToGuid,
  guidToBytes,
  readValue,
  readVariantValue,
  writeValue,
  writeVariantValue,
} from "./wire";

function dynamic(m: MessageData): number[] {
  return Array.from(m.bytes().subarray(m.staticDataSize));
}

function received(bytes: number[], staticSize = 0): MessageData {
  const m = MessageData.received(Uint8Array.from(bytes));
  m.staticDataSize = staticSize;
  return m;
}

// The text of the EQZException that f raises ("" when it raises nothing).
function errorOf(f: () => unknown): string {
  try {
    f();
  } catch (e) {
    if (e instanceof EQZException) return e.message;
    throw e;
  }
  return "";
}

describe("string records", () => {
  it("an empty string takes 4 bytes; the first dynamic value is at position 0", () => {
    const m = new MessageData();
    m.staticDataSize = 20;
    expect(m.writeString("")).toBe(0);
    expect(dynamic(m)).toEqual([0, 0, 0, 0]);
    expect(m.writeAnsiString("")).toBe(4);
    expect(m.dataSize).toBe(28);
    expect(m.readString(0)).toEqual(["", 4]);
  });

  it("3 UTF-16 units go as length 6, code page 1200 and 6 bytes", () => {
    const m = new MessageData();
    m.staticDataSize = 20;
    m.writeString("a\u0416b");
    expect(dynamic(m)).toEqual([6, 0, 0, 0, 0xb0, 0x04, 0x61, 0, 0x16, 0x04, 0x62, 0]);
    expect(m.readString(0)).toEqual(["a\u0416b", 12]);
    expect(m.readStringCodePage(0)).toBe(CP_UTF16);
    // Text outside the basic plane: two units each, as they stand.
    m.dataSize = 20;
    m.writeString("\u{1F600}");
    expect(dynamic(m).slice(0, 4)).toEqual([4, 0, 0, 0]);
    expect(m.readString(0)[0]).toBe("\u{1F600}");
  });

  it("an 8-bit string goes as UTF-8 (65001); code page 1251 is refused on reading", () => {
    const m = new MessageData();
    m.writeAnsiString("\u00e9t\u00e9");
    expect(dynamic(m)).toEqual([5, 0, 0, 0, 0xe9, 0xfd, 0xc3, 0xa9, 0x74, 0xc3, 0xa9]);
    expect(m.readString(0)).toEqual(["\u00e9t\u00e9", 11]);
    const at = m.writeRawString(Uint8Array.of(0xc0, 0xc1), 1251);
    expect(dynamic(m).slice(at, at + 6)).toEqual([2, 0, 0, 0, 0xe3, 0x04]);
    expect(errorOf(() => m.readString(at))).toBe(
      "The string has unsupported codepage 1251. Only UTF-8 and UTF-16 are supported.",
    );
  });

  it.each([
    // Ill-formed UTF-8 becomes U+FFFD; unpaired surrogates stay as the units they are.
    { record: [2, 0, 0, 0, 0xe9, 0xfd, 0x61, 0xff], text: "a\ufffd", error: "" },
    { record: [2, 0, 0, 0, 0xb0, 0x04, 0x00, 0xd8], text: "\ud800", error: "" },
    { record: [4, 0, 0, 0, 0xe9, 0xfd, 0xef, 0xbb, 0xbf, 0x61], text: "\ufeffa", error: "" },
    { record: [3, 0, 0, 0, 0xb0, 0x04, 0x61, 0, 0x62], text: "", error: "UTF-16 string of odd byte length 3" },
    // A length beyond the message is refused before anything is allocated.
    {
      record: [0xff, 0xff, 0xff, 0x7f, 0xe9, 0xfd, 0x61],
      text: "",
      error: "Message data out of bounds: 2147483647 bytes at position 6 of 7 bytes",
    },
    { record: [5, 0, 0, 0], text: "", error: "Message data out of bounds: 2 bytes at position 4 of 4 bytes" },
    { record: [1, 0, 0], text: "", error: "Message data out of bounds: 4 bytes at position 0 of 3 bytes" },
    // A negative length is the empty string.
    { record: [0xff, 0xff, 0xff, 0xff], text: "", error: "" },
  ])("a peer's record $record", ({ record, text, error }) => {
    const m = received(record);
    let got = "";
    expect(errorOf(() => ([got] = m.readString(0)))).toBe(error);
    expect(got).toBe(text);
  });

  it("long UTF-16 texts read whole", () => {
    const text = "\u0416x".repeat(30000);
    const m = new MessageData();
    m.writeString(text);
    expect(m.readString(0)).toEqual([text, 4 + 2 + 120000]);
  });
});

describe("characters", () => {
  it("an AnsiChar 0xE9 goes as 0xFFFD; the unit 0x00E9 reads as 0x1A", () => {
    const m = new MessageData();
    m.writeAnsiChar("\u00e9");
    m.writeAnsiChar("z");
    m.writeWideChar("\u00e9");
    expect(dynamic(m)).toEqual([0xfd, 0xff, 0x7a, 0, 0xe9, 0]);
    expect(m.readAnsiChar(4)).toEqual(["\x1a", 6]);
    expect(m.readAnsiChar(2)).toEqual(["z", 4]);
    expect(m.readWideChar(0)).toEqual(["\ufffd", 2]);
  });
});

describe("variants", () => {
  it.each<{ value: VariantValue; wireType: number; size: number; back?: VariantValue }>([
    { value: undefined, wireType: 0, size: 10 },
    { value: null, wireType: 1, size: 10 },
    { value: new TypedVariant(VarType.SmallInt, -2), wireType: 2, size: 10 },
    { value: -70000, wireType: 3, size: 10 },
    { value: new TypedVariant(VarType.Single, 1.5), wireType: 4, size: 10 },
    { value: 2.25, wireType: 5, size: 10 },
    { value: 2 ** 40, wireType: 5, size: 10 }, // an integer beyond 32 bits is a double
    { value: new TypedVariant(VarType.Currency, 12.3456), wireType: 6, size: 10 },
    { value: new TypedVariant(VarType.Date, 45000.75), wireType: 7, size: 10 },
    {
      value: new Date(Date.UTC(2023, 2, 15, 18)),
      wireType: 7,
      size: 10,
      back: new TypedVariant(VarType.Date, 45000.75),
    },
    { value: new TypedVariant(VarType.Error, -5), wireType: 10, size: 10 },
    { value: true, wireType: 11, size: 10 },
    { value: new TypedVariant(VarType.ShortInt, -3), wireType: 16, size: 10 },
    { value: new TypedVariant(VarType.Byte, 200), wireType: 17, size: 10 },
    { value: new TypedVariant(VarType.Word, 65000), wireType: 18, size: 10 },
    { value: new TypedVariant(VarType.LongWord, 4000000000), wireType: 19, size: 10 },
    { value: -(1n << 40n), wireType: 20, size: 10 },
    { value: new TypedVariant(VarType.UInt64, 2n ** 64n - 1n), wireType: 21, size: 10 },
    { value: "ab", wireType: 8, size: 10 + 4 + 2 + 4 }, // strings go as UTF-16
  ])("$value as type $wireType", ({ value, wireType, size, back }) => {
    const m = new MessageData();
    expect(m.writeVariant(value)).toBe(0);
    const bytes = dynamic(m);
    expect(bytes).toHaveLength(size);
    expect(bytes[0]! | (bytes[1]! << 8)).toBe(wireType);
    const [read, next] = m.readVariant(0);
    expect(next).toBe(size);
    expect(read).toEqual(back ?? value);
  });

  it("reads a boolean from any non-zero byte and UTF-8 text sent by the server", () => {
    expect(received([11, 0, 7, 0, 0, 0, 0, 0, 0, 0]).readVariant(0)[0]).toBe(true);
    const utf8 = [8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xe9, 0xfd, 0x61, 0xc3, 0xa9];
    expect(received(utf8).readVariant(0).slice(0, 2)).toEqual(["a\u00e9", 19]);
  });

  it("an interface takes 18 bytes: type 13, the unused cell, owner, object", () => {
    const m = new MessageData();
    expect(writeVariantValue(m, { ownerId: 5, objectId: 0x40000009 })).toBe(0);
    expect(dynamic(m)).toEqual([13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0x40]);
    expect(readVariantValue(m, 0)).toEqual([{ ownerId: 5, objectId: 0x40000009 }, 18]);
    // A resolver turns objects into references and back, as IUnknown (id 0).
    const seen: number[] = [];
    const proxy = { name: "proxy" };
    const resolver = {
      getRemoteObjectId: (_o: object, id: number, release: boolean) => {
        seen.push(id, release ? 1 : 0);
        return { ownerId: 5, objectId: 0x40000009 | 0x80000000 };
      },
      getObjectProxy: (_r: unknown, id: number) => (seen.push(id), proxy),
    };
    m.dataSize = 0;
    writeVariantValue(m, proxy, resolver, true);
    expect(dynamic(m).slice(14)).toEqual([9, 0, 0, 0xc0]);
    expect(readVariantValue(m, 0, resolver)).toEqual([proxy, 18]);
    expect(seen).toEqual([0, 1, 0]);
  });

  it("a nil interface is (-1, -1)", () => {
    const m = new MessageData();
    m.writeRef(NullRemoteObject);
    const ifc: WireType = { name: "IUnknown", kind: WireKind.Interface, size: 8, signed: false, slot: 8, min: 8, length: 0, interfaceId: 0 };
    writeValue(m, ifc, null);
    expect(dynamic(m)).toEqual(Array(16).fill(0xff));
    expect(m.getInt32(12)).toBe(-1);
    expect(readValue(m, ifc, 8)).toEqual([null, 16]);
  });

  it("arrays, dispatch and other types are refused both ways; the buffer keeps its state", () => {
    const m = new MessageData();
    for (const v of [[1], new Uint8Array(2), new TypedVariant(0x2000 | 12, 0), new TypedVariant(9, 0)]) {
      expect(errorOf(() => m.writeVariant(v))).toBe("Unsupported argument type");
      expect(m.dataSize).toBe(0);
    }
    expect(errorOf(() => received([9, 0, 0, 0, 0, 0, 0, 0, 0, 0]).readVariant(0))).toBe("Unsupported argument type");
    expect(errorOf(() => received([3, 0, 0, 0]).readVariant(0))).toBe(
      "Message data out of bounds: 10 bytes at position 0 of 4 bytes",
    );
  });
});

describe("sizes and growth", () => {
  it("grows by doubling and guards the sizes", () => {
    const m = new MessageData();
    m.staticDataSize = 48; // on an empty buffer: DataSize follows
    expect([m.dataSize, m.capacity]).toEqual([48, 96]);
    expect(dynamic(new MessageData())).toEqual([]);
    expect(Array.from(m.bytes())).toEqual(Array(48).fill(0));
    expect(m.writeInt32(7)).toBe(0);
    expect([1, 1000, 1073741823, 1073741824].map(MessageData.growCapacity)).toEqual([
      60, 2000, 2147483646, 2147483647,
    ]);
    expect(errorOf(() => (m.dataSize = -1))).toBe("Message size cannot be negative");
    expect(errorOf(() => (m.staticDataSize = -1))).toBe("Message size cannot be negative");
    expect(errorOf(() => m.append(-1))).toBe("Message size increment cannot be negative");
    expect(errorOf(() => m.append(2147483647 - 52 + 1))).toBe("Maximum message size exceeded");
    expect(errorOf(() => m.readBytes(0, -1))).toBe("Message size cannot be negative");
    expect(m.dataSize).toBe(52);
    // A smaller size drops bytes; growing again shows zeros, not the old bytes.
    m.dataSize = 48;
    m.dataSize = 52;
    expect(m.getInt32(48)).toBe(0);
  });
});

describe("headers and received messages", () => {
  it("reads a part of the dynamic area as a received message after the header", () => {
    // Header of 4 bytes, then two parts of the dynamic area.
    const m = received([1, 2, 3, 4, 9, 8, 7, 6, 5], 4);
    const [part, next] = m.readMessage(1, 3, 4);
    expect([Array.from(part.bytes()), part.isReceived, part.staticDataSize, next]).toEqual([[1, 2, 3, 4, 8, 7, 6], true, 0, 4]);
    // The part is a copy: the message it came from is left as it was.
    part.setInt8(4, 0);
    expect(Array.from(m.bytes())).toEqual([1, 2, 3, 4, 9, 8, 7, 6, 5]);
    expect(Array.from(m.readMessage(5, 0, 4)[0].bytes())).toEqual([1, 2, 3, 4]);
    expect(errorOf(() => m.readMessage(3, 3, 4))).toBe(errorOf(() => m.readBytes(3, 3)));
    expect(errorOf(() => m.readMessage(3, 3, 4))).not.toBe("");
    expect(errorOf(() => m.readMessage(0, -1, 4))).toBe("Message size cannot be negative");
  });

  it("reads parts one after another into one message as it reads each into a message of its own", () => {
    // Header of 4 bytes; parts longer and shorter than the one before, empty, and beyond the
    // buffer the message had.
    const m = received([1, 2, 3, 4, ...Array.from({ length: 300 }, (_, i) => (i * 7) & 0xff)], 4);
    const into = new MessageData();
    for (const [position, size] of [[0, 3], [3, 10], [13, 1], [14, 0], [14, 200], [214, 2], [216, 84]] as const) {
      const [own, ownNext] = m.readMessage(position, size, 4);
      const [part, next] = m.readMessage(position, size, 4, into);
      expect(part).toBe(into);
      expect([Array.from(part.bytes()), part.isReceived, part.staticDataSize, next]).toEqual([Array.from(own.bytes()), true, 0, ownNext]);
      // What an earlier, longer part left in the buffer is out of reach.
      expect(errorOf(() => part.getUint8(4 + size))).toBe(errorOf(() => own.getUint8(4 + size)));
      expect(errorOf(() => part.getUint8(4 + size))).not.toBe("");
      // The part is a copy: the message it came from is left as it was.
      if (size > 0) part.setUint8(4, 0xee);
      expect(m.readMessage(position, size, 4)[0].bytes()).toEqual(own.bytes());
    }
    // A part refused leaves the message given as it was.
    const before = Array.from(into.bytes());
    expect(errorOf(() => m.readMessage(299, 3, 4, into))).toBe(errorOf(() => m.readMessage(299, 3, 4)));
    expect(Array.from(into.bytes())).toEqual(before);
  });

  it("writes the header fields and checks what arrives", () => {
    const m = new MessageData();
    m.staticDataSize = 36;
    m.writeRequestHeader(MessageType.Request, 0, 0x40000001, 2);
    m.processId = -2;
    m.threadId = 0xfffffffffffffffen;
    m.messageId = 77;
    m.setInt32(32, 3);
    expect(m.isSignatureValid()).toBe(true);
    expect(Array.from(m.bytes().subarray(0, 4))).toEqual([0x51, 0x5a, 0, 0]);
    expect([m.messageType, m.processId, m.threadId, m.messageId, m.objectOwnerId, m.objectId, m.methodId]).toEqual([
      0, -2, 0xfffffffffffffffen, 77, 0, 0x40000001, 2,
    ]);

    const bytes = Array.from(m.bytes());
    const r = received(bytes, 36);
    r.checkReceivedHeader();
    expect(r.getInt32(32)).toBe(3);
    // The sender's parameter area must be there: a received message does not grow.
    expect(errorOf(() => (r.staticDataSize = 40))).toBe(
      "Message of 36 bytes is shorter than its parameter area of 40 bytes",
    );
    expect(errorOf(() => r.getInt32(34))).toBe("Message data out of bounds: 4 bytes at position 34 of 36 bytes");
    expect(errorOf(() => r.readInt32(-1))).toBe("Message data out of bounds: 4 bytes at position -1 of 0 bytes");

    for (const c of [
      { at: 0, byte: 0x58, size: 36, error: "Invalid message signature" },
      { at: 2, byte: 5, size: 36, error: "Invalid message type 5" },
      { at: 2, byte: MessageType.Request, size: 28, error: "Message of 28 bytes is shorter than its parameter area of 32 bytes" },
      { at: 2, byte: MessageType.Response, size: 28, error: "" },
      { at: 2, byte: MessageType.Response, size: 12, error: "Message of 12 bytes is shorter than its parameter area of 20 bytes" },
    ]) {
      const b = bytes.slice(0, c.size);
      b[c.at] = c.byte;
      expect(errorOf(() => received(b).checkReceivedHeader())).toBe(c.error);
    }
    expect(received([0x51]).isSignatureValid()).toBe(false);
    // Refused before anything is copied.
    const huge = { length: MaxReceivedMessageSize + 1 } as Uint8Array;
    expect(errorOf(() => MessageData.received(huge))).toBe("Maximum message size exceeded");
  });
});

describe("counts", () => {
  it("are checked to 32 bits when sent and against the message when received", () => {
    expect(remoteArgumentRangeCheck(2147483647)).toBe(2147483647);
    expect(remoteArgumentRangeCheck(-2147483648n)).toBe(-2147483648);
    expect(errorOf(() => remoteArgumentRangeCheck(2147483648))).toBe(
      "2147483648 value is not in the range of allowable values Integer",
    );
    expect(errorOf(() => new MessageData().writeCount(-2147483649n))).toBe(
      "-2147483649 value is not in the range of allowable values Integer",
    );
    for (const c of [
      { bytes: [2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8], min: 4, error: "" },
      { bytes: [3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8], min: 4, error: "Array element count 3 exceeds the message data" },
      { bytes: [0xff, 0xff, 0xff, 0x7f, 0], min: 0, error: "Array element count 2147483647 exceeds the message data" },
      { bytes: [0xff, 0xff, 0xff, 0xff], min: 1, error: "Array element count -1 exceeds the message data" },
    ])
      expect(errorOf(() => received(c.bytes).readCount(0, c.min))).toBe(c.error);
    // An array of arrays: each inner count is checked against what is left.
    const arrays: WireType = {
      name: "array of array of Double",
      kind: WireKind.DynamicArray,
      size: 4,
      signed: false,
      slot: 4,
      min: 4,
      length: 0,
      interfaceId: -1,
      element: {
        name: "array of Double",
        kind: WireKind.DynamicArray,
        size: 4,
        signed: false,
        slot: 4,
        min: 4,
        length: 0,
        interfaceId: -1,
        element: { name: "Double", kind: WireKind.Real, size: 8, signed: true, slot: 8, min: 8, length: 0, interfaceId: -1 },
      },
    };
    expect(errorOf(() => readValue(received([1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), arrays, 0))).toBe(
      "Array element count 2 exceeds the message data",
    );
  });
});

describe("byte arrays", () => {
  const byteArray = (kind: WireKind, signed: boolean): WireType => ({
    name: "array of Byte",
    kind,
    size: 4,
    signed: false,
    slot: 4,
    min: 4,
    length: 0,
    interfaceId: -1,
    element: { name: signed ? "ShortInt" : "Byte", kind: WireKind.Integer, size: 1, signed, slot: 1, min: 1, length: 0, interfaceId: -1 },
  });
  it.each([
    { label: "empty", value: [] as number[] | Uint8Array, bytes: [] as number[] },
    { label: "numbers", value: [0, 1, 255, 128], bytes: [0, 1, 255, 128] },
    { label: "numbers beyond a byte keep their low byte", value: [256, 257, -1], bytes: [0, 1, 255] },
    { label: "a typed array", value: Uint8Array.from([9, 8, 7]), bytes: [9, 8, 7] },
  ])("$label: the count, then the bytes, read back as numbers", ({ value, bytes }) => {
    for (const kind of [WireKind.OpenArray, WireKind.DynamicArray]) {
      const m = new MessageData();
      m.staticDataSize = 20;
      expect(writeValue(m, byteArray(kind, false), value)).toBe(0);
      const n = bytes.length;
      expect(dynamic(m)).toEqual([n & 0xff, (n >> 8) & 0xff, 0, 0, ...bytes]);
      // The same bytes as one element at a time (signed bytes take that path).
      const each = new MessageData();
      each.staticDataSize = 20;
      writeValue(each, byteArray(kind, true), Array.from(bytes, (b) => (b > 127 ? b - 256 : b)));
      expect(dynamic(each)).toEqual(dynamic(m));
      expect(readValue(m, byteArray(kind, false), 0)).toEqual([bytes, 4 + n]);
    }
  });
  it("a count beyond the message is refused", () => {
    expect(errorOf(() => readValue(received([5, 0, 0, 0, 1, 2, 3, 4]), byteArray(WireKind.OpenArray, false), 0))).toBe(
      "Array element count 5 exceeds the message data",
    );
  });
});

describe("fixed values", () => {
  it("GUIDs go in the Windows layout", () => {
    const guid = "{9997F6BC-1208-4812-A4E0-0675F19572DA}";
    const bytes = guidToBytes(guid);
    expect(Array.from(bytes)).toEqual([
      0xbc, 0xf6, 0x97, 0x99, 0x08, 0x12, 0x12, 0x48, 0xa4, 0xe0, 0x06, 0x75, 0xf1, 0x95, 0x72, 0xda,
    ]);
    expect(bytesToGuid(bytes)).toBe(guid);
    expect(guidToBytes("9997f6bc-1208-4812-a4e0-0675f19572da")).toEqual(bytes);
    expect(errorOf(() => guidToBytes("{nope}"))).toBe("'{nope}' is not a valid GUID value");
  });

  it("currency is scaled by 10,000; 8-byte integers are bigints", () => {
    const currency: WireType = { name: "Currency", kind: WireKind.Currency, size: 8, signed: true, slot: 8, min: 8, length: 0, interfaceId: -1 };
    const uint64: WireType = { name: "UInt64", kind: WireKind.Integer, size: 8, signed: false, slot: 8, min: 8, length: 0, interfaceId: -1 };
    const m = new MessageData();
    writeValue(m, currency, -12.3456);
    writeValue(m, uint64, 2n ** 64n - 1n);
    expect(m.readInt64(0)[0]).toBe(-123456n);
    expect(readValue(m, currency, 0)).toEqual([-12.3456, 8]);
    expect(readValue(m, uint64, 8)).toEqual([2n ** 64n - 1n, 16]);
  });

  it("OLE dates keep the time of day before 1899-12-30", () => {
    for (const [ole, iso] of [
      [0, "1899-12-30T00:00:00.000Z"],
      [-1.25, "1899-12-29T06:00:00.000Z"],
      [-1.75, "1899-12-29T18:00:00.000Z"],
      [45000.75, "2023-03-15T18:00:00.000Z"],
    ] as const) {
      expect(oleDateToDate(ole).toISOString()).toBe(iso);
      expect(dateToOleDate(new Date(iso))).toBe(ole);
    }
  });
});
