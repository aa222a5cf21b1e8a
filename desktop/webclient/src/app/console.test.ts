import { describe, expect, it } from "vitest";

import { type ConsoleEntry, ConsoleStore, byTime, countByKind, filterConsole, loggedMessages, programOutput } from "./console";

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
