// What the page shows of an error: its type, its message and, one level at a time, its inner
// errors and the items of an aggregate.
import { EQZAggregateException, EQZException, ExceptionType, Exception } from "../rpc/exceptions";

export interface ErrorLine {
  readonly depth: number;
  readonly type: string;
  readonly message: string;
}

const TypeCaptions: Record<number, string> = {
  [ExceptionType.Error]: "Error",
  [ExceptionType.Warning]: "Warning",
  [ExceptionType.Hint]: "Hint",
};

export function describeError(error: unknown, depth = 0, out: ErrorLine[] = []): ErrorLine[] {
  if (!(error instanceof Error)) {
    out.push({ depth, type: "Error", message: String(error) });
    return out;
  }
  const kind = error instanceof EQZException ? TypeCaptions[error.exceptionType] ?? "Error" : "Error";
  out.push({ depth, type: `${kind}: ${error.name || error.constructor.name}`, message: error.message });
  if (depth > 16) return out;
  if (error instanceof EQZAggregateException) for (const item of error.items) describeError(item, depth + 1, out);
  const inner = error instanceof Exception ? error.innerException : (error as { cause?: unknown }).cause;
  if (inner) describeError(inner, depth + 1, out);
  return out;
}
