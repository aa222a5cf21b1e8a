// Batched property reads: one RequestPropertyValues request (owner -4, object -4, method 7)
// carries a tree of selectors; the server calls every selected getter and answers all their
// replies as one stream of chunks (int32 length, then a getter's reply without its header).
//
// Selector list: int32 n, then n selectors, each an int32 code and its fields:
//   method id       a getter without arguments (its reply is read by the reader registered
//                   for that id; the generated modules register one per getter)
//   5               the object's identity (Module, Instance, found)
//   -1              the object itself (owner, object, interface id)
//   -2              all items of a list: count getter, item getter, simple flag, and for
//                   items that are not simple a selector list applied to each
//   -3              a range [start, end) of items: as -2 with int64 start and end
//   -4              an interface-valued getter and a selector list applied to its object
//   -5              the object through another interface (id, ignore-cast-error flag) and a
//                   selector list applied through it
// The reply mirrors the tree; a list the server could not apply (null object, failed cast)
// answers a count of 0 and reads as null.
import { EQZException } from "./exceptions";
import { CommonHeaderSize, MessageData, MessageType } from "./message";
import type { ObjectProxy } from "./proxy";
import { type ObjectIdentity, readObjectIdentity } from "./proxy";
import { ServiceOwner, ReservedMethod } from "./session";
import { type MethodLayout, type RemoteResolver, decodeMessage, singleValueReader } from "./wire";

export type PropertySelector =
  | { readonly code: "getter"; readonly methodId: number }
  | { readonly code: "identity" }
  | { readonly code: "self" }
  | {
      readonly code: "items";
      readonly countId: number;
      readonly itemId: number;
      readonly selectors: readonly PropertySelector[] | null; // null: simple items
    }
  | {
      readonly code: "range";
      readonly countId: number;
      readonly itemId: number;
      readonly start: bigint;
      readonly end: bigint;
      readonly selectors: readonly PropertySelector[] | null;
    }
  | { readonly code: "interface"; readonly getterId: number; readonly selectors: readonly PropertySelector[] }
  | {
      readonly code: "cast";
      readonly interfaceId: number;
      readonly ignoreCastError: boolean;
      readonly selectors: readonly PropertySelector[];
    };

// What a method's layout or a plain id gives.
type MethodRef = MethodLayout | number;
const idOf = (m: MethodRef): number => (typeof m === "number" ? m : m.id);

// ---- Selector builders.
export function selectPropertyDescs(...getters: MethodRef[]): PropertySelector[] {
  return getters.map((g) => ({ code: "getter", methodId: idOf(g) }));
}
export function selectObjectIdPropertySelectorDesc(): PropertySelector {
  return { code: "identity" };
}
export function selectSelfPropertyDesc(): PropertySelector {
  return { code: "self" };
}
export function selectInterfacePropertyDesc(getter: MethodRef, selectors: readonly PropertySelector[]): PropertySelector {
  return { code: "interface", getterId: idOf(getter), selectors };
}
export function selectIntfCastPropertyDesc(
  interfaceId: number,
  selectors: readonly PropertySelector[],
  ignoreCastError = false,
): PropertySelector {
  return { code: "cast", interfaceId, ignoreCastError, selectors };
}
// Items of a list through its count and item getters; without selectors the item getter's
// own values are read (simple items).
export function selectCustomItemsPropertyDesc(
  count: MethodRef,
  item: MethodRef,
  selectors: readonly PropertySelector[] | null = null,
): PropertySelector {
  return { code: "items", countId: idOf(count), itemId: idOf(item), selectors };
}
export function selectCustomItemRangePropertyDesc(
  count: MethodRef,
  item: MethodRef,
  start: number | bigint,
  end: number | bigint,
  selectors: readonly PropertySelector[] | null = null,
): PropertySelector {
  return { code: "range", countId: idOf(count), itemId: idOf(item), start: BigInt(start), end: BigInt(end), selectors };
}
// A list interface's Count and Items members: the caller names their getters, for example
// { count: IQZList_get_Count_MethodID, items: IQZList_getItem_MethodID } of qz.core.
export interface ListMembers {
  readonly count: MethodRef;
  readonly items: MethodRef;
}
export function selectListPropertyDesc(list: ListMembers, selectors: readonly PropertySelector[] | null = null) {
  return selectCustomItemsPropertyDesc(list.count, list.items, selectors);
}
export function selectListRangePropertyDesc(
  list: ListMembers,
  start: number | bigint,
  end: number | bigint,
  selectors: readonly PropertySelector[] | null = null,
) {
  return selectCustomItemRangePropertyDesc(list.count, list.items, start, end, selectors);
}
export const selectItemsPropertyDesc = selectCustomItemsPropertyDesc;
export const selectItemRangePropertyDesc = selectCustomItemRangePropertyDesc;

// ---- Readers of getter replies, by method id.
export type PropertyValueReader = (reply: MessageData, resolver: RemoteResolver) => unknown;
const readers = new Map<number, PropertyValueReader>();

export function registerPropertyValueReader(methodId: number, reader: PropertyValueReader): void {
  readers.set(methodId, reader);
}
// The reader of a getter's reply from its layout: the result (or, with var and out
// parameters, all the reply's values).
export function layoutReader(layout: MethodLayout): PropertyValueReader {
  const reply = layout.reply;
  if (!reply) throw new EQZException(`${layout.name} has no reply`);
  const onlyResult = reply.params.length === 1 && reply.params[0]!.name === "Result";
  const result = onlyResult ? singleValueReader(reply) : null;
  if (result) return result;
  return (m, resolver) => {
    const values = decodeMessage(m, reply, resolver);
    return onlyResult ? values.Result : values;
  };
}
export function registerLayoutReader(layout: MethodLayout): void {
  registerPropertyValueReader(layout.id, layoutReader(layout));
}
export function findPropertyValueReader(methodId: number): PropertyValueReader | undefined {
  return readers.get(methodId);
}

// ---- Results.
export interface ItemValues {
  readonly totalCount: number;
  readonly rangeStartIndex: number;
  // Per item: the item getter's value (simple items) or the values of its selector list.
  readonly items: unknown[];
}
export interface IdentityValue {
  readonly identity: ObjectIdentity;
  readonly found: boolean;
}

export const PropertyValueTexts = {
  noReader: (id: number) => `No property value reader registered for method ${id}`,
  truncated: "The property values reply ends before its selectors",
} as const;

// ---- The request.
function writeList(m: MessageData, selectors: readonly PropertySelector[]): void {
  m.writeInt32(selectors.length);
  for (const s of selectors) {
    switch (s.code) {
      case "getter":
        m.writeInt32(s.methodId);
        break;
      case "identity":
        m.writeInt32(ReservedMethod.GetObjectId);
        break;
      case "self":
        m.writeInt32(-1);
        break;
      case "items":
        m.writeInt32(-2);
        m.writeInt32(s.countId);
        m.writeInt32(s.itemId);
        m.writeInt32(s.selectors ? 0 : 1);
        if (s.selectors) writeList(m, s.selectors);
        break;
      case "range":
        m.writeInt32(-3);
        m.writeInt32(s.countId);
        m.writeInt32(s.itemId);
        m.writeInt32(s.selectors ? 0 : 1);
        m.writeInt64(s.start);
        m.writeInt64(s.end);
        if (s.selectors) writeList(m, s.selectors);
        break;
      case "interface":
        m.writeInt32(-4);
        m.writeInt32(s.getterId);
        writeList(m, s.selectors);
        break;
      case "cast":
        m.writeInt32(-5);
        m.writeInt32(s.interfaceId);
        m.writeInt32(s.ignoreCastError ? 1 : 0);
        writeList(m, s.selectors);
        break;
    }
  }
}

export const PropertyValuesRequestSize = 36; // the root object's identifier at 32

export function writePropertyValuesRequest(
  m: MessageData,
  rootObjectId: number,
  selectors: readonly PropertySelector[],
): void {
  m.staticDataSize = PropertyValuesRequestSize;
  m.writeRequestHeader(
    MessageType.Request,
    ServiceOwner.PropertyValues,
    ServiceOwner.PropertyValues,
    ReservedMethod.RequestPropertyValues,
  );
  m.setInt32(32, rootObjectId);
  writeList(m, selectors);
}

// ---- The reply.
class ChunkCursor {
  private position = 0;
  // The chunk read last: each is read into the same message, taken in before the next is read.
  private readonly chunk = new MessageData();
  constructor(
    private readonly reply: MessageData,
    private readonly resolver: RemoteResolver,
  ) {
    reply.staticDataSize = CommonHeaderSize;
  }

  // The next chunk as a response message (the outer header and the chunk's body), valid until
  // the next is read.
  next(): MessageData {
    const r = this.reply;
    if (this.position + 4 > r.dynamicSize) throw new EQZException(PropertyValueTexts.truncated);
    const [length, at] = r.readInt32(this.position);
    if (length < 0) throw new EQZException(PropertyValueTexts.truncated);
    const [chunk, next] = r.readMessage(at, length, CommonHeaderSize, this.chunk);
    this.position = next;
    return chunk;
  }

  // A chunk of fixed fields (counts): its body read from offset 20.
  fixed(size: number): MessageData {
    const m = this.next();
    m.staticDataSize = CommonHeaderSize + size;
    return m;
  }

  list(selectors: readonly PropertySelector[]): unknown[] | null {
    const n = this.fixed(4).getInt32(CommonHeaderSize);
    if (n !== selectors.length) return null;
    return selectors.map((s) => this.one(s));
  }

  private reader(id: number): PropertyValueReader {
    const r = readers.get(id);
    if (!r) throw new EQZException(PropertyValueTexts.noReader(id));
    return r;
  }

  private items(s: { itemId: number; selectors: readonly PropertySelector[] | null }, n: number): unknown[] {
    const out: unknown[] = [];
    for (let i = 0; i < n; ++i)
      out.push(s.selectors ? this.list(s.selectors) : this.reader(s.itemId)(this.next(), this.resolver));
    return out;
  }

  private one(s: PropertySelector): unknown {
    switch (s.code) {
      case "getter":
        return this.reader(s.methodId)(this.next(), this.resolver);
      case "identity":
        return readObjectIdentity(this.next()) satisfies IdentityValue;
      case "self": {
        const m = this.fixed(12);
        const ref = m.getRef(20);
        return this.resolver.getObjectProxy(ref, m.getInt32(28));
      }
      case "items": {
        const total = Number(this.fixed(8).getInt64(20));
        return { totalCount: total, rangeStartIndex: 0, items: this.items(s, total) } satisfies ItemValues;
      }
      case "range": {
        const m = this.fixed(24);
        const total = Number(m.getInt64(20));
        const start = Number(m.getInt64(28));
        const n = Number(m.getInt64(36));
        return { totalCount: total, rangeStartIndex: start, items: this.items(s, n) } satisfies ItemValues;
      }
      case "interface":
      case "cast":
        return this.list(s.selectors);
    }
  }
}

export function readPropertyValuesReply(
  reply: MessageData,
  selectors: readonly PropertySelector[],
  resolver: RemoteResolver,
): unknown[] | null {
  return new ChunkCursor(reply, resolver).list(selectors);
}

// Reads the selected values of an object in one exchange. With an interface id the
// selectors apply through that interface (a failed cast raises, or with ignoreCastError
// answers null).
export async function getPropertyValues(
  proxy: ObjectProxy,
  selectors: readonly PropertySelector[],
  cast?: { interfaceId: number; ignoreCastError?: boolean },
): Promise<unknown[] | null> {
  if (proxy.$disconnected) throw proxy.$disconnectionError();
  const session = proxy.$session;
  const root = cast ? [selectIntfCastPropertyDesc(cast.interfaceId, selectors, cast.ignoreCastError)] : selectors;
  const m = new MessageData();
  writePropertyValuesRequest(m, proxy.$state.objectId, root);
  const reply = (await session.dispatchMessage(m, true))!;
  const values = readPropertyValuesReply(reply, root, session);
  if (!cast) return values;
  return values ? (values[0] as unknown[] | null) : null;
}
