import { describe, expect, it } from "vitest";

import {
  type ConsoleEntry,
  ConsoleStore,
  type SessionLogRecord,
  SessionLogReader,
  byTime,
  countByKind,
  filterConsole,
  loggedMessages,
  programOutput,
} from "./console";

const now = new Date(2026, 11, 31, 12, 0, 0);

describe("the console's lines of a program's output", () => {
  it.each([
    ["a timed line", "1767182400250\tfirst line", new Date(1767182400250), "first line"],
    ["a timed line holding a tab", "1767182400250\ta\tb", new Date(1767182400250), "a\tb"],
    ["an empty timed line", "1767182400250\t", new Date(1767182400250), ""],
    ["a line without its time", "no time", now, "no time"],
    ["a line whose time is no number", "12a\tx", now, "12a\tx"],
  ])("%s", (_case, line, time, text) => {
    expect(programOutput("Program Execution", [line], now)).toEqual([{ kind: "output", node: "Program Execution", time, text }]);
  });
});

describe("a run's messages in the order they came", () => {
  const at = (ms: number, text: string, kind: ConsoleEntry["kind"] = "output"): ConsoleEntry => ({ kind, node: "n", time: new Date(ms), text });
  it("sorts by time and keeps the order of messages of one time", () => {
    const sorted = byTime([at(30, "error", "error"), at(10, "one"), at(20, "two"), at(20, "three"), at(5, "zero")]);
    expect(sorted.map((m) => m.text)).toEqual(["zero", "one", "two", "three", "error"]);
  });

  it("is filtered and counted by kind with the program's output its own kind", () => {
    const store = new ConsoleStore();
    store.add([at(1, "line"), at(2, "failed", "error"), at(3, "slow", "warning"), at(4, "line 2")]);
    expect(countByKind(store.messages)).toEqual({ error: 1, warning: 1, hint: 0, output: 2 });
    expect(filterConsole(store.messages, new Set(["output"])).map((m) => m.text)).toEqual(["line", "line 2"]);
    expect(filterConsole(store.messages, new Set(["error", "warning"])).map((m) => m.text)).toEqual(["failed", "slow"]);
  });
});

describe("the session's logged records in the console", () => {
  const record = (Id: bigint, Level: number, Text: string, Node = "Import") => ({ Id, Time: 46022.5, Level, Node, Text });

  it.each([
    [3, "hint"],
    [4, "warning"],
    [5, "error"],
    [6, "error"],
  ] as const)("level %d is a message of kind %s, with its node, time and key", (level, kind) => {
    expect(loggedMessages([record(5n, level, "t")])).toEqual([{ kind, node: "Import", time: new Date(2025, 11, 31, 12, 0, 0), text: "t", key: "log:5" }]);
  });

  it("leaves out the levels below an event", () => {
    expect(loggedMessages([record(1n, 0, "trace"), record(2n, 2, "info")])).toEqual([]);
  });

  it("keeps one message of a record that two overlapping runs both read, and is filtered by kind", () => {
    const store = new ConsoleStore(3);
    const first = loggedMessages([record(1n, 4, "slow"), record(2n, 5, "failed")]);
    store.add(first);
    store.add([...loggedMessages([record(2n, 5, "failed"), record(3n, 3, "event")]), ...loggedMessages([record(3n, 3, "event")])]);
    expect(store.messages.map((m) => m.text)).toEqual(["slow", "failed", "event"]);
    expect(countByKind(store.messages)).toEqual({ error: 1, warning: 1, hint: 1, output: 0 });
    expect(filterConsole(store.messages, new Set(["warning"])).map((m) => `${m.node}: ${m.text}`)).toEqual(["Import: slow"]);
    // Messages without a key are never taken for one another.
    const plain: ConsoleEntry = { kind: "output", node: "n", time: new Date(0), text: "line" };
    store.add([plain, plain]);
    expect(store.messages.map((m) => m.text)).toEqual(["event", "line", "line"]);
  });
});

describe("the session's log read while a run is under way and when it has ended", () => {
  // A session's log as the server keeps it: the latest `limit` records, read above an id.
  function sessionLog(limit = 1000) {
    let kept: SessionLogRecord[] = [];
    let lastId = 0n;
    let failing = false;
    return {
      log(Text: string, Level = 4) {
        lastId += 1n;
        kept = [...kept, { Id: lastId, Time: 46022.5, Level, Node: "Import", Text }].slice(-limit);
        return lastId;
      },
      failNext() {
        failing = true;
      },
      // Answers after a turn, as the server does: readings can overlap.
      read: async (from: bigint) => {
        await new Promise((r) => setTimeout(r, 1));
        if (failing) {
          failing = false;
          throw new Error("connection lost");
        }
        return kept.filter((r) => r.Id > from);
      },
    };
  }
  const texts = (entries: readonly ConsoleEntry[]) => entries.map((e) => e.text);

  it("gives each record once, in the order logged, across the readings during and after the run", async () => {
    const server = sessionLog();
    const mark = server.log("before the run");
    const reader = new SessionLogReader(server.read, mark);
    const store = new ConsoleStore();
    const read = async () => {
      const batch = await reader.next();
      store.add(batch);
      return texts(batch);
    };
    server.log("a");
    server.log("b");
    expect(await read()).toEqual(["a", "b"]);
    expect(await read()).toEqual([]);
    server.log("below an event", 2);
    server.log("c");
    // A progress poll's reading still under way when the run's last one starts.
    const [poll, last] = await Promise.all([read(), (async () => (server.log("d"), read()))()]);
    expect([...poll, ...last]).toEqual(["c", "d"]);
    server.log("after the end");
    expect(await read()).toEqual(["after the end"]);
    expect(texts(store.messages)).toEqual(["a", "b", "c", "d", "after the end"]);
  });

  it("reads again what a failed reading did not take", async () => {
    const server = sessionLog();
    const reader = new SessionLogReader(server.read, 0n);
    server.log("a");
    server.failNext();
    await expect(reader.next()).rejects.toThrow("connection lost");
    server.log("b");
    expect(texts(await reader.next())).toEqual(["a", "b"]);
  });

  it("brings back no record the console let go past its limit, and reads on past the log's limit", async () => {
    const server = sessionLog(3);
    const reader = new SessionLogReader(server.read, 0n);
    const store = new ConsoleStore(2);
    for (const t of ["a", "b", "c"]) server.log(t);
    store.add(await reader.next());
    expect(texts(store.messages)).toEqual(["b", "c"]);
    // Five records between two readings: the log keeps the latest three.
    for (const t of ["d", "e", "f", "g", "h"]) server.log(t);
    const batch = await reader.next();
    expect(texts(batch)).toEqual(["f", "g", "h"]);
    store.add(batch);
    expect(texts(await reader.next())).toEqual([]);
    expect(texts(store.messages)).toEqual(["g", "h"]);
  });
});
