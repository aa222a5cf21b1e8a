// Wire layouts and the values they carry. The interface generator (tools/idlgen) computes
// each method's request and reply layout once for C++ and for the page and writes them into
// the generated modules (src/generated/qz.<name>.ts); the functions here write and read a
// message's values by such a layout.
//
// Values by kind:
//   integers, enumerations, sets  number (8-byte ones: bigint)
//   Boolean                       boolean
//   AnsiChar, WideChar            a string of one UTF-16 unit
//   Single, Double, TDateTime     number (TDateTime: the OLE date, see variant.ts)
//   Currency                      number (sent scaled by 10,000); Comp: bigint
//   TGUID                         "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
//   strings                       string
//   Variant                       see variant.ts
//   interfaces                    what the resolver answers for a reference (null for nil);
//                                 without a resolver the RemoteObjectRef itself
//   arrays                        arrays of their elements (a fixed array: exactly its length)
//   records                       objects with one property per field
import { EQZException } from "./exceptions";
import { MessageData, NullRemoteObject, type RemoteObjectRef, isNullRef } from "./message";
import { VarType, type VariantValue } from "./variant";

// The kinds of transportable values, in the protocol's order.
export const WireKind = {
  Integer: 0,
  Boolean: 1,
  AnsiChar: 2,
  WideChar: 3,
  Enum: 4,
  Real: 5,
  Comp: 6,
  Currency: 7,
  DateTime: 8,
  Guid: 9,
  AnsiString: 10,
  WideString: 11,
  Variant: 12,
  Set: 13,
  Interface: 14,
  Array: 15,
  DynamicArray: 16,
  OpenArray: 17,
  Record: 18,
} as const;
export type WireKind = (typeof WireKind)[keyof typeof WireKind];

// One value kind as it crosses the wire. slot: bytes in the parameter area (a position for
// variable-size kinds; for a record the sum of its fields); min: the fewest bytes of its
// dynamic-area form (what a reader needs before it believes a count).
export interface WireType {
  readonly name: string;
  readonly kind: WireKind;
  readonly size: number;
  readonly signed: boolean;
  readonly slot: number;
  readonly min: number;
  readonly length: number; // fixed arrays
  readonly element?: WireType; // arrays
  readonly fields?: readonly WireField[]; // records
  readonly interfaceId: number; // interfaces: the declared interface id (0 for IUnknown)
}
export interface WireField {
  readonly name: string;
  readonly type: WireType;
}
// A parameter (or the result, named "Result") of a message, in slot order.
export interface WireParam {
  readonly name: string;
  readonly type: WireType;
}
// A slot: a record's fields take one each, named "Param.Field".
export interface WireSlot {
  readonly offset: number;
  readonly type: WireType;
  readonly name: string;
}
export interface MessageLayout {
  readonly staticDataSize: number;
  readonly params: readonly WireParam[];
  readonly slots: readonly WireSlot[];
}
export interface MethodLayout {
  readonly id: number;
  readonly name: string; // "IQZFoo.Bar"
  readonly oneWay: boolean;
  readonly request: MessageLayout;
  readonly reply: MessageLayout | null; // null for a one-way method
}

// The root of the generated interface types.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface RemoteInterface {}

// Turns interfaces into references and back: the session's export of a local object under a
// declared interface id (with the release flag for results of invokers) and its proxies.
export interface RemoteResolver {
  getRemoteObjectId(obj: object, interfaceId: number, release: boolean): RemoteObjectRef;
  getObjectProxy(ref: RemoteObjectRef, interfaceId: number): object | null;
}

export type WireValues = Record<string, unknown>;

const VariableKinds: ReadonlySet<number> = new Set([
  WireKind.AnsiString,
  WireKind.WideString,
  WireKind.Variant,
  WireKind.Array,
  WireKind.DynamicArray,
  WireKind.OpenArray,
]);

export function isVariableSize(t: WireType): boolean {
  return VariableKinds.has(t.kind);
}

function fail(message: string): never {
  throw new EQZException(message, "TQZMessageDynamicData");
}

// ---------------------------------------------------------------------------------------
// GUIDs: 16 bytes in the Windows layout (Data1 4, Data2 2, Data3 2 little-endian, Data4 8
// bytes as they stand).
const GuidText = /^\{?([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\}?$/;

export function guidToBytes(guid: string): Uint8Array {
  const m = GuidText.exec(guid);
  if (!m) fail(`'${guid}' is not a valid GUID value`);
  const out = new Uint8Array(16);
  const v = new DataView(out.buffer);
  v.setUint32(0, parseInt(m[1]!, 16), true);
  v.setUint16(4, parseInt(m[2]!, 16), true);
  v.setUint16(6, parseInt(m[3]!, 16), true);
  const rest = m[4]! + m[5]!;
  for (let i = 0; i < 8; ++i) out[8 + i] = parseInt(rest.substring(2 * i, 2 * i + 2), 16);
  return out;
}

// Each byte's two upper-case hex digits.
const HexDigits = Array.from({ length: 256 }, (_, i) => i.toString(16).toUpperCase().padStart(2, "0"));

export function bytesToGuid(b: Uint8Array): string {
  if (b.length < 16) throw new RangeError("A GUID takes 16 bytes");
  const h = (i: number) => HexDigits[b[i]!]!;
  // The first three fields are little-endian numbers, the last eight bytes as they stand.
  return (
    `{${h(3)}${h(2)}${h(1)}${h(0)}-${h(5)}${h(4)}-${h(7)}${h(6)}-${h(8)}${h(9)}-` +
    `${h(10)}${h(11)}${h(12)}${h(13)}${h(14)}${h(15)}}`
  );
}

// ---------------------------------------------------------------------------------------
// Fixed-size values at an absolute offset.

function charUnit(v: unknown): number {
  if (typeof v === "number") return v & 0xffff;
  const s = String(v ?? "");
  return s.length ? s.charCodeAt(0) : 0;
}

function setFixed(m: MessageData, offset: number, t: WireType, v: unknown): void {
  switch (t.kind) {
    case WireKind.Boolean:
      m.setUint8(offset, v ? 1 : 0);
      return;
    case WireKind.AnsiChar: {
      const u = charUnit(v) & 0xff;
      m.setUint16(offset, u < 0x80 ? u : 0xfffd);
      return;
    }
    case WireKind.WideChar:
      m.setUint16(offset, charUnit(v));
      return;
    case WireKind.Real:
      if (t.size === 4) m.setFloat32(offset, Number(v));
      else m.setFloat64(offset, Number(v));
      return;
    case WireKind.DateTime:
      m.setFloat64(offset, Number(v));
      return;
    case WireKind.Currency:
      m.setInt64(offset, BigInt(Math.round(Number(v) * 10000)));
      return;
    case WireKind.Guid:
      m.setBytes(offset, guidToBytes(String(v)));
      return;
    default: // integers, enumerations, sets, Comp
      switch (t.size) {
        case 1:
          m.setUint8(offset, Number(v) & 0xff);
          return;
        case 2:
          m.setUint16(offset, Number(v) & 0xffff);
          return;
        case 4:
          m.setUint32(offset, Number(v) >>> 0);
          return;
        case 8:
          m.setUint64(offset, BigInt(v as bigint | number));
          return;
        default:
          fail(`Unsupported width ${t.size} of ${t.name}`);
      }
  }
}

function getFixed(m: MessageData, offset: number, t: WireType): unknown {
  switch (t.kind) {
    case WireKind.Boolean:
      return m.getUint8(offset) !== 0;
    case WireKind.AnsiChar: {
      const u = m.getUint16(offset);
      return String.fromCharCode(u >= 128 ? 0x1a : u);
    }
    case WireKind.WideChar:
      return String.fromCharCode(m.getUint16(offset));
    case WireKind.Real:
      return t.size === 4 ? m.getFloat32(offset) : m.getFloat64(offset);
    case WireKind.DateTime:
      return m.getFloat64(offset);
    case WireKind.Currency:
      return Number(m.getInt64(offset)) / 10000;
    case WireKind.Guid:
      return bytesToGuid(m.getBytes(offset, 16));
    default:
      switch (t.size) {
        case 1:
          return t.signed ? m.getInt8(offset) : m.getUint8(offset);
        case 2:
          return t.signed ? m.getInt16(offset) : m.getUint16(offset);
        case 4:
          return t.signed ? m.getInt32(offset) : m.getUint32(offset);
        case 8:
          return t.signed ? m.getInt64(offset) : m.getUint64(offset);
        default:
          fail(`Unsupported width ${t.size} of ${t.name}`);
      }
  }
}

// ---------------------------------------------------------------------------------------
// Interfaces and variants.

function refOf(v: unknown, interfaceId: number, resolver: RemoteResolver | undefined, release: boolean) {
  if (v === null || v === undefined) return NullRemoteObject;
  if (resolver) return resolver.getRemoteObjectId(v as object, interfaceId, release);
  return v as RemoteObjectRef;
}

function objectOf(ref: RemoteObjectRef, interfaceId: number, resolver: RemoteResolver | undefined): unknown {
  if (isNullRef(ref)) return null;
  return resolver ? resolver.getObjectProxy(ref, interfaceId) : ref;
}

// Writes a variant; an interface variant is followed by the reference of the object as
// IUnknown (nil for a nil object). Answers the variant's position.
export function writeVariantValue(
  m: MessageData,
  value: VariantValue,
  resolver?: RemoteResolver,
  release = false,
): number {
  const position = m.writeVariant(value);
  if (m.getUint16(m.staticDataSize + position) === VarType.Unknown) m.writeRef(refOf(value, 0, resolver, release));
  return position;
}

// Reads a variant and, for an interface variant, the reference behind it (resolved as
// IUnknown). Answers the value and the next position.
export function readVariantValue(m: MessageData, position: number, resolver?: RemoteResolver): [unknown, number] {
  const [value, next, type] = m.readVariant(position);
  if (type !== VarType.Unknown) return [value, next];
  const [ref, after] = m.readRef(next);
  return [objectOf(ref, 0, resolver), after];
}

// ---------------------------------------------------------------------------------------
// Values of the dynamic area.

// An unsigned one-byte integer: the elements of a byte array.
function isByte(t: WireType): boolean {
  return t.kind === WireKind.Integer && t.size === 1 && !t.signed;
}

// Appends a value in its dynamic-area form; answers its position.
export function writeValue(
  m: MessageData,
  t: WireType,
  v: unknown,
  resolver?: RemoteResolver,
  release = false,
): number {
  switch (t.kind) {
    case WireKind.AnsiString:
      return m.writeAnsiString(String(v ?? ""));
    case WireKind.WideString:
      return m.writeString(String(v ?? ""));
    case WireKind.Variant:
      return writeVariantValue(m, v as VariantValue, resolver, release);
    case WireKind.Interface:
      return m.writeRef(refOf(v, t.interfaceId, resolver, release));
    case WireKind.DynamicArray:
    case WireKind.OpenArray: {
      if (isByte(t.element!)) {
        // A byte array in one block (a read's buffer may be large).
        const bytes = v instanceof Uint8Array ? v : Uint8Array.from((v ?? []) as readonly number[]);
        const at = m.writeCount(bytes.length);
        m.writeBytes(bytes);
        return at;
      }
      const items = (v ?? []) as readonly unknown[];
      const at = m.writeCount(items.length);
      for (const e of items) writeValue(m, t.element!, e, resolver, release);
      return at;
    }
    case WireKind.Array: {
      const items = (v ?? []) as readonly unknown[];
      if (items.length !== t.length) fail(`${t.name} takes ${t.length} elements, not ${items.length}`);
      const at = m.dataSize - m.staticDataSize;
      for (const e of items) writeValue(m, t.element!, e, resolver, release);
      return at;
    }
    case WireKind.Record: {
      const at = m.dataSize - m.staticDataSize;
      const r = (v ?? {}) as Record<string, unknown>;
      for (const f of t.fields!) writeValue(m, f.type, r[f.name], resolver, release);
      return at;
    }
    default: {
      const at = m.append(t.size);
      setFixed(m, at, t, v);
      return at - m.staticDataSize;
    }
  }
}

// Reads a value in its dynamic-area form; answers it and the next position. An array count
// is believed only when that many elements can follow.
export function readValue(m: MessageData, t: WireType, position: number, resolver?: RemoteResolver): [unknown, number] {
  switch (t.kind) {
    case WireKind.AnsiString:
    case WireKind.WideString:
      return m.readString(position);
    case WireKind.Variant:
      return readVariantValue(m, position, resolver);
    case WireKind.Interface: {
      const [ref, next] = m.readRef(position);
      return [objectOf(ref, t.interfaceId, resolver), next];
    }
    case WireKind.DynamicArray:
    case WireKind.OpenArray: {
      if (isByte(t.element!)) {
        const [n, pos] = m.readCount(position, 1);
        const [bytes, next] = m.readBytes(pos, n);
        return [Array.from(bytes), next];
      }
      let [n, pos] = m.readCount(position, t.element!.min);
      const items: unknown[] = [];
      for (let i = 0; i < n; ++i) {
        let e: unknown;
        [e, pos] = readValue(m, t.element!, pos, resolver);
        items.push(e);
      }
      return [items, pos];
    }
    case WireKind.Array: {
      let pos = position;
      const items: unknown[] = [];
      for (let i = 0; i < t.length; ++i) {
        let e: unknown;
        [e, pos] = readValue(m, t.element!, pos, resolver);
        items.push(e);
      }
      return [items, pos];
    }
    case WireKind.Record: {
      let pos = position;
      const r: Record<string, unknown> = {};
      for (const f of t.fields!) [r[f.name], pos] = readValue(m, f.type, pos, resolver);
      return [r, pos];
    }
    default:
      return [getFixed(m, m.dynamicOffset(position, t.size), t), position + t.size];
  }
}

// ---------------------------------------------------------------------------------------
// Whole messages.

// Writes the values of a layout's parameters (by name) into its slots and the dynamic area;
// staticDataSize is set first. release: references carry the release flag (results of the
// page's invokers).
export function encodeMessage(
  m: MessageData,
  layout: MessageLayout,
  values: WireValues,
  resolver?: RemoteResolver,
  release = false,
): void {
  m.staticDataSize = layout.staticDataSize;
  let slot = 0;
  const put = (t: WireType, v: unknown): void => {
    if (t.kind === WireKind.Record) {
      const r = (v ?? {}) as Record<string, unknown>;
      for (const f of t.fields!) put(f.type, r[f.name]);
      return;
    }
    const s = layout.slots[slot++]!;
    if (t.kind === WireKind.Interface) m.setRef(s.offset, refOf(v, t.interfaceId, resolver, release));
    else if (isVariableSize(t)) m.setInt32(s.offset, writeValue(m, t, v, resolver, release));
    else setFixed(m, s.offset, t, v);
  };
  for (const p of layout.params) put(p.type, values[p.name]);
}

// Reads a layout's parameters (by name): staticDataSize is set first (a received message
// shorter than the parameter area raises), variable-size values are read from the position
// in their slot.
export function decodeMessage(m: MessageData, layout: MessageLayout, resolver?: RemoteResolver): WireValues {
  m.staticDataSize = layout.staticDataSize;
  let slot = 0;
  const get = (t: WireType): unknown => {
    if (t.kind === WireKind.Record) {
      const r: Record<string, unknown> = {};
      for (const f of t.fields!) r[f.name] = get(f.type);
      return r;
    }
    return readSlot(m, layout.slots[slot++]!.offset, t, resolver);
  };
  const out: WireValues = {};
  for (const p of layout.params) out[p.name] = get(p.type);
  return out;
}

// The value of one slot (of a type other than a record) at its offset: staticDataSize set.
function readSlot(m: MessageData, offset: number, t: WireType, resolver?: RemoteResolver): unknown {
  if (t.kind === WireKind.Interface) return objectOf(m.getRef(offset), t.interfaceId, resolver);
  if (isVariableSize(t)) return readValue(m, t, m.getInt32(offset), resolver)[0];
  return getFixed(m, offset, t);
}

// The reader of a layout's only parameter, as decodeMessage reads it: for a message of one
// value (a getter's reply of its result alone), read many times over, it makes no object of
// named values for each and looks nothing up again.
export function singleValueReader(layout: MessageLayout): ((m: MessageData, resolver?: RemoteResolver) => unknown) | null {
  const [param] = layout.params;
  if (layout.params.length !== 1 || param!.type.kind === WireKind.Record || layout.slots.length !== 1) return null;
  const { staticDataSize } = layout;
  const { offset } = layout.slots[0]!;
  const { type } = param!;
  return (m, resolver) => {
    m.staticDataSize = staticDataSize;
    return readSlot(m, offset, type, resolver);
  };
}
