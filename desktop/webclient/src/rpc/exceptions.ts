// The page's exception classes and the exception records of the protocol: an error raised
// while the server serves a request comes back as an exception message and is raised again
// here as the class registered under its class id, with its message, type, inner
// exceptions, items, owner and a pass count one higher than the one received.
//
// Record (at position 0 of an exception message's dynamic area): int32 class id, int32 pass
// count, 8-bit message, has-inner byte and the inner record; the EQZException family adds the
// type byte, the aggregate family the type, an int32 count and the items, the property family
// the type, the owner reference (int32 owner, int32 object; (-1, -1) when none) and the
// property name. The family follows the class registered under the id: descendants of
// EQZAggregateException, of EQZPropertyException, other EQZExceptions, the base form for
// everything else and for unknown ids.

// 0 etError, 1 etWarning, 2 etHint.
export const ExceptionType = { Error: 0, Warning: 1, Hint: 2 } as const;
export type ExceptionType = (typeof ExceptionType)[keyof typeof ExceptionType];

// The runtime's generic base exception (class id 0); every exception of the protocol is one.
export class Exception extends Error {
  // How many sessions the error crossed (0 for one raised here).
  rpcPassCount = 0;
  innerException: Error | undefined;

  constructor(message: string, inner?: Error) {
    super(message);
    this.name = new.target.name;
    this.innerException = inner;
  }
}

// The generic exception as it arrives from the server.
export class ExceptionRpc extends Exception {}

export class EQZException extends Exception {
  // The class that raised the error, when one did (the message buffer names itself).
  readonly sender: string | undefined;
  exceptionType: ExceptionType = ExceptionType.Error;

  constructor(message: string, sender?: string, inner?: Error) {
    super(message, inner);
    this.sender = sender;
  }
}

export class EQZAggregateException extends EQZException {
  readonly items: Error[] = [];
}

export class EQZPropertyException extends EQZException {
  // The object whose property failed (a proxy, or the page's own object), when known.
  owner: object | null = null;
  propertyName = "";
}

// The session's errors: the session is gone, the proxy is disconnected, the session locked.
export class EQZDisconnectException extends EQZException {}
export class EQZDisconnectedSessionException extends EQZDisconnectException {}
export class EQZDisconnectedProxyException extends EQZDisconnectException {}
export class EQZLockedSessionException extends EQZException {}
// The transport lost its connection (no class id: it never crosses the wire).
export class EQZConnectionFailure extends EQZException {}

// The web client's own kinds, registered by the page alone (the server never sends them).
export class ECFError extends Exception {}
export class EListError extends Exception {}
export class EMonitor extends Exception {}
export class EMonitorLockException extends Exception {}
export class ENoMonitorSupportException extends Exception {}
export class EObjectDisposed extends Exception {}
// Kinds of the server's maintenance mode and of its database layer.
export class EQZMaintenanceModeException extends EQZException {}
export class EQZDBException extends EQZException {}

export const ExceptionTexts = {
  tooDeep: (n: number) => `Remote exception nested deeper than ${n} levels`,
} as const;
export const MaxRemoteExceptionDepth = 64;

// ---------------------------------------------------------------------------------------
// Class registry: by class id the sending class and the receiving class (the class created
// when the id arrives; the sending class unless given).
export type ExceptionClass = new (message: string) => Exception;

const sending = new Map<number, ExceptionClass>();
const receiving = new Map<number, ExceptionClass>();

export function registerExceptionClass(id: number, cls: ExceptionClass, receive?: ExceptionClass): void {
  sending.set(id, cls);
  receiving.set(id, receive ?? cls);
}

// The id a class is registered under as sending class, else as receiving class, else -1.
export function getExceptionId(cls: Function): number {
  for (const [id, c] of sending) if (c === cls) return id;
  for (const [id, c] of receiving) if (c === cls) return id;
  return -1;
}

// The receiving class of an id; the generic exception for an unknown id.
export function getExtendedExceptionClass(id: number): ExceptionClass {
  return receiving.get(id) ?? ExceptionRpc;
}

export const ExceptionFamily = { Base: 0, Exception: 1, Aggregate: 2, Property: 3 } as const;
export type ExceptionFamily = (typeof ExceptionFamily)[keyof typeof ExceptionFamily];

export function exceptionFamily(id: number): ExceptionFamily {
  if (id < 0) return ExceptionFamily.Base;
  const cls = receiving.get(id);
  if (!cls) return ExceptionFamily.Base;
  const p = cls.prototype as object;
  if (p instanceof EQZAggregateException || cls === EQZAggregateException) return ExceptionFamily.Aggregate;
  if (p instanceof EQZPropertyException || cls === EQZPropertyException) return ExceptionFamily.Property;
  if (p instanceof EQZException || cls === EQZException) return ExceptionFamily.Exception;
  return ExceptionFamily.Base;
}

// The runtime's own registrations; the generated modules (qz.<name>.rpc.ts) add those of
// their descriptions under the same ids as the server's.
registerExceptionClass(0, Exception, ExceptionRpc);
registerExceptionClass(1, EQZException);
registerExceptionClass(2, EQZAggregateException);
registerExceptionClass(3, EQZPropertyException);
registerExceptionClass(4, EQZDisconnectException);
registerExceptionClass(5, EQZDisconnectedSessionException);
registerExceptionClass(6, EQZDisconnectedProxyException);
registerExceptionClass(7, EQZLockedSessionException);
registerExceptionClass(26, ECFError);
registerExceptionClass(46, EListError);
registerExceptionClass(48, EMonitor);
registerExceptionClass(49, EMonitorLockException);
registerExceptionClass(51, ENoMonitorSupportException);
registerExceptionClass(54, EObjectDisposed);
registerExceptionClass(71, EQZMaintenanceModeException);
registerExceptionClass(74, EQZDBException);
