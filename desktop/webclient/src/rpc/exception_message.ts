// Exception records and exception messages (the record format is in exceptions.ts).
import {
  EQZAggregateException,
  EQZException,
  EQZPropertyException,
  Exception,
  ExceptionFamily,
  ExceptionTexts,
  ExceptionType,
  MaxRemoteExceptionDepth,
  exceptionFamily,
  getExceptionId,
  getExtendedExceptionClass,
} from "./exceptions";
import { CommonHeaderSize, MessageData, MessageType, NullRemoteObject, isNullRef } from "./message";
import type { RemoteResolver } from "./wire";

// Fewest bytes of a record: id, pass count, an empty message, the has-inner byte.
const MinRecordSize = 4 + 4 + 4 + 1;

function typeOf(e: Error): ExceptionType {
  return e instanceof EQZException ? e.exceptionType : ExceptionType.Error;
}

// Appends the record of e (any Error: one of another class goes as the generic exception).
export function writeExceptionRecord(m: MessageData, e: Error, resolver?: RemoteResolver): void {
  const id = getExceptionId(e.constructor);
  const family = exceptionFamily(id);
  m.writeInt32(id);
  m.writeInt32(e instanceof Exception ? e.rpcPassCount : 0);
  m.writeAnsiString(e.message);
  const inner = e instanceof Exception ? e.innerException : undefined;
  m.writeUint8(inner ? 1 : 0);
  if (inner) writeExceptionRecord(m, inner, resolver);
  if (family === ExceptionFamily.Base) return;
  m.writeUint8(typeOf(e));
  if (family === ExceptionFamily.Aggregate) {
    const items = e instanceof EQZAggregateException ? e.items : [];
    m.writeCount(items.length);
    for (const item of items) writeExceptionRecord(m, item, resolver);
  } else if (family === ExceptionFamily.Property) {
    const p = e instanceof EQZPropertyException ? e : undefined;
    m.writeRef(p?.owner && resolver ? resolver.getRemoteObjectId(p.owner, 0, false) : NullRemoteObject);
    m.writeAnsiString(p?.propertyName ?? "");
  }
}

function readType(m: MessageData, position: number): [ExceptionType, number] {
  const [t, next] = m.readUint8(position);
  // A type beyond the known ones reads as an error.
  return [(t <= ExceptionType.Hint ? t : ExceptionType.Error) as ExceptionType, next];
}

// Reads the record at a position; answers the exception and the next position.
export function readExceptionRecord(
  m: MessageData,
  position: number,
  resolver?: RemoteResolver,
  depth = 0,
): [Exception, number] {
  if (depth > MaxRemoteExceptionDepth) throw new EQZException(ExceptionTexts.tooDeep(MaxRemoteExceptionDepth));
  let pos = position;
  let id: number, passCount: number, message: string, hasInner: number;
  [id, pos] = m.readInt32(pos);
  [passCount, pos] = m.readInt32(pos);
  [message, pos] = m.readString(pos);
  [hasInner, pos] = m.readUint8(pos);
  let inner: Exception | undefined;
  if (hasInner) [inner, pos] = readExceptionRecord(m, pos, resolver, depth + 1);
  const cls = getExtendedExceptionClass(id);
  let e: Exception;
  switch (exceptionFamily(id)) {
    case ExceptionFamily.Base:
      e = new cls(message);
      e.innerException = inner;
      break;
    case ExceptionFamily.Exception: {
      let type: ExceptionType;
      [type, pos] = readType(m, pos);
      e = new cls(message);
      e.innerException = inner;
      if (e instanceof EQZException) e.exceptionType = type;
      break;
    }
    case ExceptionFamily.Aggregate: {
      let type: ExceptionType, count: number;
      [type, pos] = readType(m, pos);
      [count, pos] = m.readCount(pos, MinRecordSize);
      const made = new cls(message);
      const a = made instanceof EQZAggregateException ? made : new EQZAggregateException(message);
      for (let i = 0; i < count; ++i) {
        let item: Exception;
        [item, pos] = readExceptionRecord(m, pos, resolver, depth + 1);
        a.items.push(item);
      }
      // The base part's single inner exception is not used by an aggregate.
      a.exceptionType = type;
      e = a;
      break;
    }
    default: {
      let type: ExceptionType, property: string;
      [type, pos] = readType(m, pos);
      const [ref, after] = m.readRef(pos);
      [property, pos] = m.readString(after);
      const made = new cls(message);
      const p = made instanceof EQZPropertyException ? made : new EQZPropertyException(message);
      p.owner = resolver && !isNullRef(ref) && ref.objectId >= 0 ? resolver.getObjectProxy(ref, 0) : null;
      p.propertyName = property;
      p.innerException = inner;
      p.exceptionType = type;
      e = p;
    }
  }
  // One more crossing; a count at its end wraps rather than overflows.
  e.rpcPassCount = (passCount + 1) | 0;
  return [e, pos];
}

// An exception message answering a request: type 3, the request's three echoed fields,
// StaticDataSize 20 and the record at position 0.
export function writeExceptionMessage(
  m: MessageData,
  e: Error,
  processId: number,
  threadId: bigint,
  messageId: number,
  resolver?: RemoteResolver,
): void {
  m.staticDataSize = CommonHeaderSize;
  m.writeReplyHeader(MessageType.Exception, processId, threadId, messageId);
  writeExceptionRecord(m, e, resolver);
}

export function readExceptionMessage(m: MessageData, resolver?: RemoteResolver): Exception {
  m.staticDataSize = CommonHeaderSize;
  return readExceptionRecord(m, 0, resolver)[0];
}
