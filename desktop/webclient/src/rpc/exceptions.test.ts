// Exception records: their bytes by family, what is rebuilt from them (class, type, inner
// exceptions, items, owner, pass count), and damaged records.
import { describe, expect, it } from "vitest";

import "../generated/qz.core.rpc";
import "../generated/qz.message.rpc";
import "../generated/qz.model.rpc";
import { EAbort, EAbortRpc, EConvertError, EConvertErrorRpc } from "../generated/qz.core.rpc";
import { EQZModelSocketIsNilException } from "../generated/qz.model.rpc";
import {
  readExceptionMessage,
  readExceptionRecord,
  writeExceptionMessage,
  writeExceptionRecord,
} from "./exception_message";
import {
  ECFError,
  EQZAggregateException,
  EQZDBException,
  EQZDisconnectedSessionException,
  EQZException,
  EQZMaintenanceModeException,
  EQZPropertyException,
  EObjectDisposed,
  Exception,
  ExceptionRpc,
  ExceptionType,
  getExceptionId,
} from "./exceptions";
import { MessageData, MessageType } from "./message";
import type { RemoteResolver } from "./wire";

function roundTrip(e: Error, resolver?: RemoteResolver): Exception {
  const m = new MessageData();
  writeExceptionMessage(m, e, 3, 4n, 5, resolver);
  const received = MessageData.received(m.bytes());
  expect(received.messageType).toBe(MessageType.Exception);
  expect([received.processId, received.threadId, received.messageId]).toEqual([3, 4n, 5]);
  return readExceptionMessage(received, resolver);
}

describe("exception records", () => {
  it("of the EQZException family: id, pass count, message, has-inner, type", () => {
    const e = new EQZException("Caution");
    e.exceptionType = ExceptionType.Warning;
    e.rpcPassCount = 4;
    const m = new MessageData();
    m.staticDataSize = 20;
    writeExceptionRecord(m, e);
    expect([...m.bytes().subarray(20)]).toEqual([
      1, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0xe9, 0xfd, ...new TextEncoder().encode("Caution"), 0, 1,
    ]);
  });

  it("rebuild the registered class with one more crossing", () => {
    const cases: [Error, Function][] = [
      [new EQZException("plain"), EQZException],
      [new EQZDisconnectedSessionException("Connection lost"), EQZDisconnectedSessionException],
      [new EQZModelSocketIsNilException("no port"), EQZModelSocketIsNilException],
      [new EAbort("aborted"), EAbortRpc],
      [new EConvertError("not a number"), EConvertErrorRpc],
      [new EQZMaintenanceModeException("maintenance"), EQZMaintenanceModeException],
      [new EQZDBException("database"), EQZDBException],
      [new ECFError("cf"), ECFError],
      [new EObjectDisposed("gone"), EObjectDisposed],
      [new TypeError("not ours"), ExceptionRpc],
    ];
    for (const [e, cls] of cases) {
      const back = roundTrip(e);
      expect(back, e.message).toBeInstanceOf(cls);
      expect(back.message).toBe(e.message);
      expect(back.rpcPassCount).toBe(1);
    }
    expect([getExceptionId(EQZMaintenanceModeException), getExceptionId(EQZDBException)]).toEqual([71, 74]);
    expect([getExceptionId(EAbort), getExceptionId(EAbortRpc), getExceptionId(EObjectDisposed)]).toEqual([19, 19, 54]);
    expect(roundTrip(roundTrip(new EQZException("twice"))).rpcPassCount).toBe(2);
  });

  it("keep inner exceptions, aggregate items in order and the property owner", () => {
    const inner = new EQZException("inner");
    inner.exceptionType = ExceptionType.Hint;
    const outer = new EQZException("outer", undefined, inner);
    const back = roundTrip(outer) as EQZException;
    expect(back.innerException).toBeInstanceOf(EQZException);
    expect((back.innerException as EQZException).exceptionType).toBe(ExceptionType.Hint);

    const a = new EQZAggregateException("three");
    a.items.push(new EQZException("1"), new Exception("2"), new EQZException("3"));
    const backA = roundTrip(a) as EQZAggregateException;
    expect(backA).toBeInstanceOf(EQZAggregateException);
    expect(backA.items.map((x) => x.message)).toEqual(["1", "2", "3"]);

    const owner = {};
    const p = new EQZPropertyException("bad");
    p.owner = owner;
    p.propertyName = "Caption";
    const stand = { standIn: true };
    const resolver: RemoteResolver = {
      getRemoteObjectId: (o) => (o === owner ? { ownerId: 1, objectId: 77 } : { ownerId: -1, objectId: -1 }),
      getObjectProxy: (ref) => (ref.objectId === 77 ? stand : null),
    };
    const backP = roundTrip(p, resolver) as EQZPropertyException;
    expect(backP.owner).toBe(stand);
    expect(backP.propertyName).toBe("Caption");
    // Without a resolver there is no owner.
    expect((roundTrip(p) as EQZPropertyException).owner).toBeNull();
  });

  it("refuse nesting deeper than 64 levels and damaged records", () => {
    let e = new EQZException("0");
    for (let i = 1; i <= 70; ++i) e = new EQZException(String(i), undefined, e);
    const m = new MessageData();
    m.staticDataSize = 20;
    writeExceptionRecord(m, e);
    const received = MessageData.received(m.bytes());
    received.staticDataSize = 20;
    expect(() => readExceptionRecord(received, 0)).toThrow("Remote exception nested deeper than 64 levels");
    const short = MessageData.received(m.bytes().subarray(0, 30));
    short.staticDataSize = 20;
    expect(() => readExceptionRecord(short, 0)).toThrow(EQZException);
  });
});
