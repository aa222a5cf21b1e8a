// The console: the messages of the runs (errors, warnings and hints), each with the node it is
// about and its time, kept for the session in a store of its own that the console panel
// shows and the runs add to. The store keeps the latest MaxConsoleMessages messages.
import { createContext } from "react";

import { EQZAggregateException, EQZException, Exception, ExceptionType } from "../rpc/exceptions";

// "output": a line a run's program wrote (a Program Execution node's).
export type ConsoleKind = "error" | "warning" | "hint" | "output";
export const ConsoleKinds: readonly ConsoleKind[] = ["error", "warning", "hint", "output"];

export interface ConsoleEntry {
  readonly kind: ConsoleKind;
  // The node's name ("" when the message is about no one node).
  readonly node: string;
  readonly time: Date;
  readonly text: string;
  // What the message is, where it can come twice (a record of the session's log that two
  // overlapping runs both read): the console keeps one message of a key.
  readonly key?: string;
}

export interface ConsoleMessage extends ConsoleEntry {
  readonly id: number;
}

export const MaxConsoleMessages = 1000;

export class ConsoleStore {
  private list: readonly ConsoleMessage[] = [];
  private nextId = 1;
  private readonly listeners = new Set<() => void>();
  // Who wants to be told that messages arrived (the panel opens itself).
  private readonly arrivals = new Set<(added: readonly ConsoleMessage[]) => void>();

  constructor(readonly limit = MaxConsoleMessages) {}

  // The messages, oldest first; a new array after every change (a snapshot for React).
  get messages(): readonly ConsoleMessage[] {
    return this.list;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  onArrival(listener: (added: readonly ConsoleMessage[]) => void): () => void {
    this.arrivals.add(listener);
    return () => this.arrivals.delete(listener);
  }

  add(entries: readonly ConsoleEntry[]): void {
    const keys = new Set<string>();
    for (const m of this.list) if (m.key !== undefined) keys.add(m.key);
    const fresh = entries.filter((e) => {
      if (e.key === undefined) return true;
      if (keys.has(e.key)) return false;
      keys.add(e.key);
      return true;
    });
    if (fresh.length === 0) return;
    const added = fresh.map((e) => ({ ...e, id: this.nextId++ }));
    const all = [...this.list, ...added];
    this.list = all.length > this.limit ? all.slice(all.length - this.limit) : all;
    for (const l of [...this.listeners]) l();
    for (const l of [...this.arrivals]) l(added);
  }

  clear(): void {
    if (this.list.length === 0) return;
    this.list = [];
    for (const l of [...this.listeners]) l();
  }
}

// The messages of the kinds shown.
export function filterConsole(messages: readonly ConsoleMessage[], kinds: ReadonlySet<ConsoleKind>): ConsoleMessage[] {
  return messages.filter((m) => kinds.has(m.kind));
}

export function countByKind(messages: readonly ConsoleMessage[]): Record<ConsoleKind, number> {
  const counts: Record<ConsoleKind, number> = { error: 0, warning: 0, hint: 0, output: 0 };
  for (const m of messages) ++counts[m.kind];
  return counts;
}

// The page's console.
export const appConsole = new ConsoleStore();
export const ConsoleContext = createContext<ConsoleStore>(appConsole);

// The kind of an error as the server typed it (an error that is no server exception is an error).
export function errorKind(error: unknown): ConsoleKind {
  if (!(error instanceof EQZException)) return "error";
  if (error.exceptionType === ExceptionType.Warning) return "warning";
  if (error.exceptionType === ExceptionType.Hint) return "hint";
  return "error";
}

// The messages an error tree holds, in the order the error box lists them: the error itself,
// the items of an aggregate and the inner errors, each with its own kind.
export function errorMessages(error: unknown, depth = 0, out: { kind: ConsoleKind; text: string }[] = []): { kind: ConsoleKind; text: string }[] {
  if (error === null || error === undefined) return out;
  const text = error instanceof Error ? error.message : String(error);
  out.push({ kind: errorKind(error), text });
  if (depth > 16 || !(error instanceof Error)) return out;
  if (error instanceof EQZAggregateException) for (const item of error.items) errorMessages(item, depth + 1, out);
  const inner = error instanceof Exception ? error.innerException : (error as { cause?: unknown }).cause;
  if (inner) errorMessages(inner, depth + 1, out);
  return out;
}

// TDateTime (days since 1899-12-30, the time of day as the fraction; the server's local time)
// as the page's local time.
export function fromDateTime(value: number): Date {
  const days = Math.trunc(value);
  const ms = Math.round(Math.abs(value - days) * 86_400_000);
  return new Date(1899, 11, 30 + days, 0, 0, 0, ms);
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

// The time as the console shows it: hours, minutes and seconds.
export function formatConsoleTime(time: Date): string {
  return `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}`;
}

// The console's lines of what a node's program wrote: the server keeps each line as
// "<milliseconds since 1970>\t<text>"; a line without its time gets the time given.
export function programOutput(node: string, lines: readonly string[], now: Date = new Date()): ConsoleEntry[] {
  return lines.map((line) => {
    const tab = line.indexOf("\t");
    const ms = tab > 0 ? Number(line.slice(0, tab)) : NaN;
    const timed = Number.isFinite(ms) && /^\d+$/.test(line.slice(0, tab));
    return { kind: "output", node, time: timed ? new Date(ms) : now, text: timed ? line.slice(tab + 1) : line };
  });
}

// The messages of a run in the order they came (a stable sort: messages of one time keep theirs).
export function byTime<T extends ConsoleEntry>(messages: readonly T[]): T[] {
  return messages
    .map((m, i) => ({ m, i }))
    .sort((a, b) => a.m.time.getTime() - b.m.time.getTime() || a.i - b.i)
    .map(({ m }) => m);
}

// A record of the session's log as the server gives it: its id, time (TDateTime), level
// (TQZLogLevel: 3 an event, 4 a warning, 5 an error, 6 a fatal error), the caption of the node
// it is about ("" for none) and its text.
export interface SessionLogRecord {
  readonly Id: bigint;
  readonly Time: number;
  readonly Level: number;
  readonly Node: string;
  readonly Text: string;
}

// The console's kind of a logged level; lower levels have none.
export function logLevelKind(level: number): ConsoleKind | null {
  if (level >= 5) return "error";
  if (level === 4) return "warning";
  if (level === 3) return "hint";
  return null;
}

// The console's messages of the session's log records, each keyed by its record.
export function loggedMessages(records: readonly SessionLogRecord[]): ConsoleEntry[] {
  const entries: ConsoleEntry[] = [];
  for (const r of records) {
    const kind = logLevelKind(r.Level);
    if (kind) entries.push({ kind, node: r.Node, time: fromDateTime(r.Time), text: r.Text, key: `log:${r.Id}` });
  }
  return entries;
}

// Reads a session's log from a mark on, each record once: while a run is under way (with its
// progress) and when it has ended, the readings go one after another, each from the newest
// record the ones before it met. A reading that fails leaves the mark where it was: the next
// one reads its records.
export class SessionLogReader {
  private last: Promise<unknown> = Promise.resolve();

  // read: the log's records above the id, oldest first; mark: the newest record not to read.
  constructor(
    private readonly read: (fromId: bigint) => Promise<readonly SessionLogRecord[]>,
    private mark: bigint,
  ) {}

  // The console's messages of the records logged since the last reading.
  next(): Promise<ConsoleEntry[]> {
    const reading = this.last.then(async () => {
      const from = this.mark;
      const records = (await this.read(from)).filter((r) => r.Id > from);
      for (const r of records) if (r.Id > this.mark) this.mark = r.Id;
      return loggedMessages(records);
    });
    this.last = reading.catch(() => undefined);
    return reading;
  }
}
