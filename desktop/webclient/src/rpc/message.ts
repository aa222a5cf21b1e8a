// The remote message: one binary message of the remote interface protocol with its typed
// writers and readers (the web client's twin of the server's message buffer; the format is
// described in docs/remote.md).
//
// A header of 20 bytes (32 for requests and notifications), the parameter area of fixed
// slots up to staticDataSize, then the dynamic area, where values of variable size are
// appended in slot order. A slot of a variable-size value holds its position in the dynamic
// area, counted from staticDataSize. All integers are little-endian; nothing is aligned.
//
// Every read is checked against the message's size before anything is allocated or copied
// (a string's length, an array's count times the fewest bytes of one element, a variant's
// type), so a damaged message from the peer raises an EQZException and never reads past its
// end. A received message keeps its size: a parameter area beyond its end raises.
import { EQZException } from "./exceptions";
import { TypedVariant, VarType, type VariantValue, dateToOleDate } from "./variant";

// ---- Header
export const MessageSignature = 0x5a51; // the bytes "QZ"

export const MessageType = {
  Request: 0,
  Response: 1,
  Notification: 2, // a one-way request: no reply
  Exception: 3,
  RemoveThread: 4,
} as const;

export const CommonHeaderSize = 20;
export const RequestHeaderSize = 32;

export const SignatureOffset = 0;
export const MessageTypeOffset = 2;
export const ProcessIDOffset = 4;
export const ThreadIDOffset = 8;
export const MessageIDOffset = 16;
export const ObjectOwnerIDOffset = 20;
export const ObjectIDOffset = 24;
export const MethodIDOffset = 28;

// 32 for requests and notifications, 20 for responses and exceptions, 0 otherwise.
export function messageHeaderSize(type: number): number {
  if (type === MessageType.Request || type === MessageType.Notification) return RequestHeaderSize;
  if (type === MessageType.Response || type === MessageType.Exception) return CommonHeaderSize;
  return 0;
}

export const MaxMessageSize = 2147483647;
// The largest message the page accepts from the server.
export const MaxReceivedMessageSize = 512 * 1024 * 1024;

// Code pages of string records.
export const CP_UTF8 = 65001;
export const CP_UTF16 = 1200;

// Interface references: int32 owner, int32 object; (-1, -1) is nil. Bit 31 of the object
// identifier is the release flag (the receiver takes over one reference).
export interface RemoteObjectRef {
  ownerId: number;
  objectId: number;
}
export const NullRemoteObject: Readonly<RemoteObjectRef> = Object.freeze({ ownerId: -1, objectId: -1 });
export const ReleaseFlag = 0x80000000;

export function isNullRef(ref: RemoteObjectRef): boolean {
  return ref.objectId < 0 && ref.ownerId < 0;
}

// ---- Texts
export const Texts = {
  messageSizeNegative: "Message size cannot be negative",
  messageSizeIncrementNegative: "Message size increment cannot be negative",
  maximumMessageSizeExceeded: "Maximum message size exceeded",
  unsupportedArgumentType: "Unsupported argument type",
  unsupportedCodePage: (cp: number) =>
    `The string has unsupported codepage ${cp}. Only UTF-8 and UTF-16 are supported.`,
  outOfBounds: (size: number, position: number, of: number) =>
    `Message data out of bounds: ${size} bytes at position ${position} of ${of} bytes`,
  shorterThanParameters: (size: number, params: number) =>
    `Message of ${size} bytes is shorter than its parameter area of ${params} bytes`,
  invalidUtf16Length: (n: number) => `UTF-16 string of odd byte length ${n}`,
  invalidElementCount: (n: number) => `Array element count ${n} exceeds the message data`,
  invalidSignature: "Invalid message signature",
  invalidMessageType: (t: number) => `Invalid message type ${t}`,
  valueNotInRange: (v: number | bigint, range: string) =>
    `${v} value is not in the range of allowable values ${range}`,
} as const;

const Sender = "TQZMessageDynamicData";

function error(message: string): EQZException {
  return new EQZException(message, Sender);
}

// The count of a list or array to be sent: raises outside the 32-bit range.
export function remoteArgumentRangeCheck(value: number | bigint): number {
  if (typeof value === "number" && !Number.isFinite(value))
    throw new EQZException(Texts.valueNotInRange(value, "Integer"));
  const n = typeof value === "bigint" ? value : BigInt(Math.trunc(value));
  if (n < -2147483648n || n > 2147483647n) throw new EQZException(Texts.valueNotInRange(value, "Integer"));
  return Number(n);
}

// Ill-formed input becomes U+FFFD; a leading byte order mark is text like any other.
const utf8Decoder = new TextDecoder("utf-8", { ignoreBOM: true });
const utf8Encoder = new TextEncoder(); // unpaired surrogates become U+FFFD

// ---------------------------------------------------------------------------------------
// The message buffer.
const NoBytes = new Uint8Array(0);
const NoBytesView = new DataView(NoBytes.buffer);

// The buffers of the parts read as messages of their own (readMessage): small ones are cut
// from a block shared with the parts read after them (a reply of a thousand nodes' values
// has tens of thousands of parts, and a buffer of its own each costs more than its copy).
const PartBlockSize = 65536;
const SharedPartLimit = 4096;
let partBlock = NoBytes;
let partBlockUsed = 0;
function partBytes(size: number): Uint8Array {
  if (size > SharedPartLimit) return new Uint8Array(size);
  if (partBlockUsed + size > partBlock.length) {
    partBlock = new Uint8Array(PartBlockSize);
    partBlockUsed = 0;
  }
  const bytes = partBlock.subarray(partBlockUsed, partBlockUsed + size);
  partBlockUsed += size;
  return bytes;
}

export class MessageData {
  private data: Uint8Array;
  private view: DataView;
  private size = 0;
  private staticSize = 0;
  private received = false;

  constructor(capacity = 0) {
    // An empty message shares one empty buffer (it takes a buffer of its own when it grows).
    this.data = capacity === 0 ? NoBytes : new Uint8Array(capacity);
    this.view = capacity === 0 ? NoBytesView : new DataView(this.data.buffer);
  }

  // A message that arrived: its bytes (copied), staticDataSize 0, marked received.
  static received(bytes: Uint8Array): MessageData {
    if (bytes.length > MaxReceivedMessageSize) throw error(Texts.maximumMessageSizeExceeded);
    const m = new MessageData(bytes.length);
    m.data.set(bytes);
    m.size = bytes.length;
    m.received = true;
    return m;
  }

  // The capacity the buffer takes when it must hold size bytes: twice the size, at least 60,
  // and 2,147,483,647 from 1,073,741,824 on.
  static growCapacity(size: number): number {
    if (size >= 1073741824) return MaxMessageSize;
    return Math.max(60, 2 * size);
  }

  // ---- Sizes
  get dataSize(): number {
    return this.size;
  }
  set dataSize(value: number) {
    if (value < 0) throw error(Texts.messageSizeNegative);
    this.reserve(value);
    // New bytes are zero: a reused buffer never shows an earlier message.
    if (value > this.size) this.data.fill(0, this.size, value);
    this.size = value;
  }
  get staticDataSize(): number {
    return this.staticSize;
  }
  // Callers set it before writing or reading slots; a message being built grows to it.
  set staticDataSize(value: number) {
    if (value < 0) throw error(Texts.messageSizeNegative);
    if (value > this.size) {
      if (this.received) throw error(Texts.shorterThanParameters(this.size, value));
      this.dataSize = value;
    }
    this.staticSize = value;
  }
  get capacity(): number {
    return this.data.length;
  }
  // Bytes of the dynamic area (0 when staticDataSize lies beyond dataSize).
  get dynamicSize(): number {
    return this.size > this.staticSize ? this.size - this.staticSize : 0;
  }
  get isReceived(): boolean {
    return this.received;
  }
  // The message's bytes (a view, valid until the message grows).
  bytes(): Uint8Array {
    return this.data.subarray(0, this.size);
  }
  // Back to an empty message being built.
  reset(): void {
    this.size = this.staticSize = 0;
    this.received = false;
  }

  private reserve(size: number): void {
    if (size <= this.data.length) return;
    const data = new Uint8Array(MessageData.growCapacity(size));
    data.set(this.data.subarray(0, this.size));
    this.data = data;
    this.view = new DataView(data.buffer);
  }

  // Grows dataSize by increment (checked) and answers the old dataSize (absolute offset).
  append(increment: number): number {
    if (increment < 0) throw error(Texts.messageSizeIncrementNegative);
    if (increment > MaxMessageSize - this.size) throw error(Texts.maximumMessageSizeExceeded);
    this.reserve(this.size + increment);
    const at = this.size;
    this.size += increment;
    return at;
  }

  // ---- Header
  isSignatureValid(): boolean {
    return this.size >= 2 && this.view.getUint16(0, true) === MessageSignature;
  }
  get messageType(): number {
    return this.getUint8(MessageTypeOffset);
  }
  get processId(): number {
    return this.getInt32(ProcessIDOffset);
  }
  set processId(v: number) {
    this.setInt32(ProcessIDOffset, v);
  }
  get threadId(): bigint {
    return this.getUint64(ThreadIDOffset);
  }
  set threadId(v: bigint) {
    this.setUint64(ThreadIDOffset, v);
  }
  get messageId(): number {
    return this.getInt32(MessageIDOffset);
  }
  set messageId(v: number) {
    this.setInt32(MessageIDOffset, v);
  }
  get objectOwnerId(): number {
    return this.getInt32(ObjectOwnerIDOffset);
  }
  get objectId(): number {
    return this.getInt32(ObjectIDOffset);
  }
  get methodId(): number {
    return this.getInt32(MethodIDOffset);
  }

  // Signature, type, reserved byte 0, target and method (processId, threadId and messageId
  // are the session's); grows the message to the request header when shorter.
  writeRequestHeader(type: number, ownerId: number, objectId: number, methodId: number): void {
    if (this.size < RequestHeaderSize && !this.received) this.dataSize = RequestHeaderSize;
    this.setUint16(SignatureOffset, MessageSignature);
    this.setUint8(MessageTypeOffset, type);
    this.setUint8(MessageTypeOffset + 1, 0);
    this.setInt32(ObjectOwnerIDOffset, ownerId);
    this.setInt32(ObjectIDOffset, objectId);
    this.setInt32(MethodIDOffset, methodId);
  }

  // Signature, type and the three fields a reply repeats from its request.
  writeReplyHeader(type: number, processId: number, threadId: bigint, messageId: number): void {
    if (this.size < CommonHeaderSize && !this.received) this.dataSize = CommonHeaderSize;
    this.setUint16(SignatureOffset, MessageSignature);
    this.setUint8(MessageTypeOffset, type);
    this.setUint8(MessageTypeOffset + 1, 0);
    this.setInt32(ProcessIDOffset, processId);
    this.setUint64(ThreadIDOffset, threadId);
    this.setInt32(MessageIDOffset, messageId);
  }

  // Checks a message that arrived: the signature, a known type and a size that holds the
  // type's header.
  checkReceivedHeader(): void {
    if (this.size < CommonHeaderSize) throw error(Texts.shorterThanParameters(this.size, CommonHeaderSize));
    if (this.view.getUint16(0, true) !== MessageSignature) throw error(Texts.invalidSignature);
    const type = this.data[MessageTypeOffset]!;
    if (type > MessageType.RemoveThread) throw error(Texts.invalidMessageType(type));
    if (this.size < messageHeaderSize(type))
      throw error(Texts.shorterThanParameters(this.size, messageHeaderSize(type)));
  }

  // ---- Slots: absolute offsets from the message start, checked against dataSize.
  private slot(offset: number, size: number): number {
    if (offset < 0 || offset + size > this.size) throw error(Texts.outOfBounds(size, offset, this.size));
    return offset;
  }
  getUint8(offset: number): number {
    return this.view.getUint8(this.slot(offset, 1));
  }
  setUint8(offset: number, v: number): void {
    this.view.setUint8(this.slot(offset, 1), v);
  }
  getInt8(offset: number): number {
    return this.view.getInt8(this.slot(offset, 1));
  }
  setInt8(offset: number, v: number): void {
    this.view.setInt8(this.slot(offset, 1), v);
  }
  getUint16(offset: number): number {
    return this.view.getUint16(this.slot(offset, 2), true);
  }
  setUint16(offset: number, v: number): void {
    this.view.setUint16(this.slot(offset, 2), v, true);
  }
  getInt16(offset: number): number {
    return this.view.getInt16(this.slot(offset, 2), true);
  }
  setInt16(offset: number, v: number): void {
    this.view.setInt16(this.slot(offset, 2), v, true);
  }
  getInt32(offset: number): number {
    return this.view.getInt32(this.slot(offset, 4), true);
  }
  setInt32(offset: number, v: number): void {
    this.view.setInt32(this.slot(offset, 4), v, true);
  }
  getUint32(offset: number): number {
    return this.view.getUint32(this.slot(offset, 4), true);
  }
  setUint32(offset: number, v: number): void {
    this.view.setUint32(this.slot(offset, 4), v, true);
  }
  getInt64(offset: number): bigint {
    return this.view.getBigInt64(this.slot(offset, 8), true);
  }
  setInt64(offset: number, v: bigint): void {
    this.view.setBigInt64(this.slot(offset, 8), BigInt.asIntN(64, v), true);
  }
  getUint64(offset: number): bigint {
    return this.view.getBigUint64(this.slot(offset, 8), true);
  }
  setUint64(offset: number, v: bigint): void {
    this.view.setBigUint64(this.slot(offset, 8), BigInt.asUintN(64, v), true);
  }
  getFloat32(offset: number): number {
    return this.view.getFloat32(this.slot(offset, 4), true);
  }
  setFloat32(offset: number, v: number): void {
    this.view.setFloat32(this.slot(offset, 4), v, true);
  }
  getFloat64(offset: number): number {
    return this.view.getFloat64(this.slot(offset, 8), true);
  }
  setFloat64(offset: number, v: number): void {
    this.view.setFloat64(this.slot(offset, 8), v, true);
  }
  getRef(offset: number): RemoteObjectRef {
    return { ownerId: this.getInt32(offset), objectId: this.getInt32(offset + 4) };
  }
  setRef(offset: number, ref: RemoteObjectRef): void {
    this.setInt32(offset, ref.ownerId);
    this.setInt32(offset + 4, ref.objectId | 0);
  }
  // size raw bytes at an absolute offset (a copy).
  getBytes(offset: number, size: number): Uint8Array {
    return this.data.slice(this.slot(offset, size), offset + size);
  }
  setBytes(offset: number, bytes: Uint8Array): void {
    this.data.set(bytes, this.slot(offset, bytes.length));
  }

  // ---- The dynamic area. Every append answers the value's position; every read takes a
  // position and answers the value and the next position.

  // The absolute offset of size bytes at a position of the dynamic area; raises when they
  // are not all inside the message.
  dynamicOffset(position: number, size: number): number {
    if (position < 0 || position + size > this.dynamicSize)
      throw error(Texts.outOfBounds(size, position, this.dynamicSize));
    return this.staticSize + position;
  }

  private appendAt(size: number): number {
    return this.append(size);
  }

  writeBytes(bytes: Uint8Array): number {
    const at = this.appendAt(bytes.length);
    this.data.set(bytes, at);
    return at - this.staticSize;
  }
  writeUint8(v: number): number {
    const at = this.appendAt(1);
    this.view.setUint8(at, v);
    return at - this.staticSize;
  }
  writeInt8(v: number): number {
    const at = this.appendAt(1);
    this.view.setInt8(at, v);
    return at - this.staticSize;
  }
  writeUint16(v: number): number {
    const at = this.appendAt(2);
    this.view.setUint16(at, v, true);
    return at - this.staticSize;
  }
  writeInt16(v: number): number {
    const at = this.appendAt(2);
    this.view.setInt16(at, v, true);
    return at - this.staticSize;
  }
  writeInt32(v: number): number {
    const at = this.appendAt(4);
    this.view.setInt32(at, v, true);
    return at - this.staticSize;
  }
  writeUint32(v: number): number {
    const at = this.appendAt(4);
    this.view.setUint32(at, v, true);
    return at - this.staticSize;
  }
  writeInt64(v: bigint): number {
    const at = this.appendAt(8);
    this.view.setBigInt64(at, BigInt.asIntN(64, v), true);
    return at - this.staticSize;
  }
  writeUint64(v: bigint): number {
    const at = this.appendAt(8);
    this.view.setBigUint64(at, BigInt.asUintN(64, v), true);
    return at - this.staticSize;
  }
  writeFloat32(v: number): number {
    const at = this.appendAt(4);
    this.view.setFloat32(at, v, true);
    return at - this.staticSize;
  }
  writeFloat64(v: number): number {
    const at = this.appendAt(8);
    this.view.setFloat64(at, v, true);
    return at - this.staticSize;
  }
  writeRef(ref: RemoteObjectRef): number {
    const at = this.writeInt32(ref.ownerId);
    this.writeInt32(ref.objectId | 0);
    return at;
  }
  // An array's element count (range-checked to 32 bits first).
  writeCount(count: number | bigint): number {
    return this.writeInt32(remoteArgumentRangeCheck(count));
  }

  // An AnsiChar: a byte below 0x80 goes as that UTF-16 unit, any other as 0xFFFD.
  writeAnsiChar(c: string | number): number {
    const b = typeof c === "number" ? c & 0xff : c.length ? c.charCodeAt(0) : 0;
    return this.writeUint16(b < 0x80 ? b : 0xfffd);
  }
  // A WideChar: one UTF-16 unit (the first of a text).
  writeWideChar(c: string | number): number {
    return this.writeUint16(typeof c === "number" ? c & 0xffff : c.length ? c.charCodeAt(0) : 0);
  }

  private appendStringHeader(length: number, codePage: number): number {
    if (length > MaxMessageSize - 6) throw error(Texts.maximumMessageSizeExceeded);
    const at = this.append(6 + length);
    this.view.setInt32(at, length, true);
    this.view.setUint16(at + 4, codePage, true);
    return at;
  }

  // A string and a wide string: UTF-16 with code page 1200 (the empty string: 4 bytes).
  writeString(text: string): number {
    if (text.length === 0) return this.writeInt32(0);
    if (text.length > MaxMessageSize / 2) throw error(Texts.maximumMessageSizeExceeded);
    const at = this.appendStringHeader(2 * text.length, CP_UTF16);
    let p = at + 6;
    for (let i = 0; i < text.length; ++i, p += 2) this.view.setUint16(p, text.charCodeAt(i), true);
    return at - this.staticSize;
  }
  // An 8-bit string: UTF-8 with code page 65001.
  writeAnsiString(text: string): number {
    return this.writeRawString(utf8Encoder.encode(text), CP_UTF8);
  }
  // The bytes of an 8-bit string as they stand, with their code page.
  writeRawString(bytes: Uint8Array, codePage: number): number {
    if (bytes.length === 0) return this.writeInt32(0);
    const at = this.appendStringHeader(bytes.length, codePage);
    this.data.set(bytes, at + 6);
    return at - this.staticSize;
  }

  // A variant: int16 type, an 8-byte value cell (unused bytes 0), then a string record for a
  // string. An interface (type 13) is written here without its reference: the caller
  // appends the 8 reference bytes (writeVariantValue in wire.ts does).
  writeVariant(value: VariantValue): number {
    const cell = new DataView(new ArrayBuffer(8));
    let type: number;
    let text: string | undefined;
    if (value === undefined) {
      type = VarType.Empty;
    } else if (value === null) {
      type = VarType.Null;
    } else if (typeof value === "number") {
      if (Number.isInteger(value) && value >= -2147483648 && value <= 2147483647) {
        type = VarType.Integer;
        cell.setInt32(0, value, true);
      } else {
        type = VarType.Double;
        cell.setFloat64(0, value, true);
      }
    } else if (typeof value === "boolean") {
      type = VarType.Boolean;
      cell.setUint8(0, value ? 1 : 0);
    } else if (typeof value === "string") {
      type = VarType.OleStr;
      text = value;
    } else if (typeof value === "bigint") {
      type = VarType.Int64;
      cell.setBigInt64(0, BigInt.asIntN(64, value), true);
    } else if (value instanceof Date) {
      type = VarType.Date;
      cell.setFloat64(0, dateToOleDate(value), true);
    } else if (value instanceof TypedVariant) {
      type = value.varType;
      fillCell(cell, value);
    } else if (typeof value === "object" && !Array.isArray(value) && !ArrayBuffer.isView(value)) {
      type = VarType.Unknown;
    } else {
      throw error(Texts.unsupportedArgumentType);
    }
    if (this.size > MaxMessageSize - 10) throw error(Texts.maximumMessageSizeExceeded);
    const at = this.append(10);
    this.view.setInt16(at, type, true);
    this.data.set(new Uint8Array(cell.buffer), at + 2);
    if (text !== undefined) this.writeString(text);
    return at - this.staticSize;
  }

  // ---- Readers: they never change the message.
  readBytes(position: number, size: number): [Uint8Array, number] {
    if (size < 0) throw error(Texts.messageSizeNegative);
    const at = this.dynamicOffset(position, size);
    return [this.data.slice(at, at + size), position + size];
  }
  // size bytes of the dynamic area as a received message of their own, after this message's
  // first headerSize bytes (its header), copied once; and the position after them. Given into,
  // the part is read into that message (its buffer kept while the part fits, its earlier bytes
  // beyond the part's size out of reach) and into is answered: a reader of many parts taken
  // one at a time, each done with before the next, makes no message and no buffer for each.
  readMessage(position: number, size: number, headerSize: number, into?: MessageData): [MessageData, number] {
    if (size < 0) throw error(Texts.messageSizeNegative);
    const at = this.dynamicOffset(position, size);
    if (headerSize + size > MaxReceivedMessageSize) throw error(Texts.maximumMessageSizeExceeded);
    const m = into ?? new MessageData();
    let data = m.data;
    if (!into || data.length < headerSize + size) {
      data = into ? new Uint8Array(MessageData.growCapacity(headerSize + size)) : partBytes(headerSize + size);
      m.data = data;
      m.view = new DataView(data.buffer, data.byteOffset, data.length);
    }
    data.set(this.data.subarray(0, headerSize));
    data.set(this.data.subarray(at, at + size), headerSize);
    m.size = headerSize + size;
    m.staticSize = 0;
    m.received = true;
    return [m, position + size];
  }
  readUint8(position: number): [number, number] {
    return [this.view.getUint8(this.dynamicOffset(position, 1)), position + 1];
  }
  readInt8(position: number): [number, number] {
    return [this.view.getInt8(this.dynamicOffset(position, 1)), position + 1];
  }
  readUint16(position: number): [number, number] {
    return [this.view.getUint16(this.dynamicOffset(position, 2), true), position + 2];
  }
  readInt16(position: number): [number, number] {
    return [this.view.getInt16(this.dynamicOffset(position, 2), true), position + 2];
  }
  readInt32(position: number): [number, number] {
    return [this.view.getInt32(this.dynamicOffset(position, 4), true), position + 4];
  }
  readUint32(position: number): [number, number] {
    return [this.view.getUint32(this.dynamicOffset(position, 4), true), position + 4];
  }
  readInt64(position: number): [bigint, number] {
    return [this.view.getBigInt64(this.dynamicOffset(position, 8), true), position + 8];
  }
  readUint64(position: number): [bigint, number] {
    return [this.view.getBigUint64(this.dynamicOffset(position, 8), true), position + 8];
  }
  readFloat32(position: number): [number, number] {
    return [this.view.getFloat32(this.dynamicOffset(position, 4), true), position + 4];
  }
  readFloat64(position: number): [number, number] {
    return [this.view.getFloat64(this.dynamicOffset(position, 8), true), position + 8];
  }
  readRef(position: number): [RemoteObjectRef, number] {
    const at = this.dynamicOffset(position, 8);
    return [
      { ownerId: this.view.getInt32(at, true), objectId: this.view.getInt32(at + 4, true) },
      position + 8,
    ];
  }
  // An array's element count: raises when it is negative or when that many elements of at
  // least minElementSize bytes each cannot fit in what remains of the message.
  readCount(position: number, minElementSize: number): [number, number] {
    const [n, next] = this.readInt32(position);
    if (n < 0 || n * Math.max(minElementSize, 1) > this.dynamicSize - next)
      throw error(Texts.invalidElementCount(n));
    return [n, next];
  }

  // An AnsiChar: a unit of 128 or more reads as 0x1A.
  readAnsiChar(position: number): [string, number] {
    const [u, next] = this.readUint16(position);
    return [String.fromCharCode(u >= 128 ? 0x1a : u), next];
  }
  readWideChar(position: number): [string, number] {
    const [u, next] = this.readUint16(position);
    return [String.fromCharCode(u), next];
  }

  // A string record as text of either code page (UTF-8 converted; ill-formed bytes become
  // U+FFFD). Any code page but 65001 and 1200 raises.
  readString(position: number): [string, number] {
    const r = this.locateString(position);
    if (r.codePage === 0) return ["", r.next];
    if (r.codePage === CP_UTF8) return [utf8Decoder.decode(this.data.subarray(r.at, r.at + r.length)), r.next];
    const units = r.length / 2;
    let text = "";
    // In chunks: String.fromCharCode takes its units as arguments.
    for (let i = 0; i < units; i += 8192) {
      const n = Math.min(8192, units - i);
      const chunk = new Array<number>(n);
      for (let k = 0; k < n; ++k) chunk[k] = this.view.getUint16(r.at + 2 * (i + k), true);
      text += String.fromCharCode(...chunk);
    }
    return [text, r.next];
  }
  // The code page of the string record at a position (0 for the empty string).
  readStringCodePage(position: number): number {
    return this.locateString(position).codePage;
  }

  private locateString(position: number): { at: number; length: number; codePage: number; next: number } {
    const [length] = this.readInt32(position);
    if (length <= 0) return { at: 0, length: 0, codePage: 0, next: position + 4 };
    const [codePage] = this.readUint16(position + 4);
    if (codePage !== CP_UTF8 && codePage !== CP_UTF16) throw error(Texts.unsupportedCodePage(codePage));
    if (codePage === CP_UTF16 && length & 1) throw error(Texts.invalidUtf16Length(length));
    const at = this.dynamicOffset(position + 6, length);
    return { at, length, codePage, next: position + 6 + length };
  }

  // A variant and the position after it (after its string record for a string). An
  // interface variant reads as VarType.Unknown: the caller reads the 8 reference bytes
  // behind it (readVariantValue in wire.ts does); here it answers the type number.
  readVariant(position: number): [VariantValue, number, number] {
    const at = this.dynamicOffset(position, 10);
    const type = this.view.getUint16(at, true);
    const c = at + 2;
    const next = position + 10;
    const v = this.view;
    switch (type) {
      case VarType.Empty:
        return [undefined, next, type];
      case VarType.Null:
        return [null, next, type];
      case VarType.Integer:
        return [v.getInt32(c, true), next, type];
      case VarType.Double:
        return [v.getFloat64(c, true), next, type];
      case VarType.Boolean:
        return [v.getUint8(c) !== 0, next, type];
      case VarType.Int64:
        return [v.getBigInt64(c, true), next, type];
      case VarType.Date: // the OLE date as it stands (oleDateToDate turns it into a Date)
        return [new TypedVariant(type, v.getFloat64(c, true)), next, type];
      case VarType.SmallInt:
        return [new TypedVariant(type, v.getInt16(c, true)), next, type];
      case VarType.Word:
        return [new TypedVariant(type, v.getUint16(c, true)), next, type];
      case VarType.LongWord:
        return [new TypedVariant(type, v.getUint32(c, true)), next, type];
      case VarType.Error:
        return [new TypedVariant(type, v.getInt32(c, true)), next, type];
      case VarType.Single:
        return [new TypedVariant(type, v.getFloat32(c, true)), next, type];
      case VarType.Currency:
        return [new TypedVariant(type, Number(v.getBigInt64(c, true)) / 10000), next, type];
      case VarType.UInt64:
        return [new TypedVariant(type, v.getBigUint64(c, true)), next, type];
      case VarType.ShortInt:
        return [new TypedVariant(type, v.getInt8(c)), next, type];
      case VarType.Byte:
        return [new TypedVariant(type, v.getUint8(c)), next, type];
      case VarType.OleStr: {
        const [text, after] = this.readString(next);
        return [text, after, type];
      }
      case VarType.Unknown:
        return [null, next, type];
      default:
        throw error(Texts.unsupportedArgumentType);
    }
  }
}

// The value cell of a typed variant; a type without a cell form raises.
function fillCell(cell: DataView, v: TypedVariant): void {
  const n = v.value;
  switch (v.varType) {
    case VarType.Empty:
    case VarType.Null:
      return;
    case VarType.SmallInt:
    case VarType.Word:
      cell.setUint16(0, Number(n) & 0xffff, true);
      return;
    case VarType.Integer:
    case VarType.LongWord:
    case VarType.Error:
      cell.setUint32(0, Number(n) >>> 0, true);
      return;
    case VarType.Single:
      cell.setFloat32(0, Number(n), true);
      return;
    case VarType.Double:
      cell.setFloat64(0, Number(n), true);
      return;
    case VarType.Date:
      cell.setFloat64(0, Number(n), true);
      return;
    case VarType.Currency:
      cell.setBigInt64(0, BigInt(Math.round(Number(n) * 10000)), true);
      return;
    case VarType.Int64:
    case VarType.UInt64:
      cell.setBigUint64(0, BigInt.asUintN(64, BigInt(n)), true);
      return;
    case VarType.Boolean:
      cell.setUint8(0, n ? 1 : 0);
      return;
    case VarType.ShortInt:
    case VarType.Byte:
      cell.setUint8(0, Number(n) & 0xff);
      return;
    default:
      throw error(Texts.unsupportedArgumentType);
  }
}
