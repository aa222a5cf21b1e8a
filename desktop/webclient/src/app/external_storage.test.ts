import { describe, expect, it, vi } from "vitest";

import {
  ExternalStorageTexts,
  MemoryStorage,
  formatStorageText,
  loadExternalStorage,
  parseStorageText,
  saveExternalStorage,
} from "./external_storage";
import { autoSavePeriodMs, disposedCleanupIntervalMs } from "./user_settings";

function load(text: string) {
  const storage = new MemoryStorage();
  const report = vi.fn();
  loadExternalStorage({ LocalStorage: text }, storage, report);
  const pairs: [string, string][] = [];
  for (let i = 0; i < storage.length; ++i) pairs.push([storage.key(i)!, storage.getItem(storage.key(i)!)!]);
  return { pairs, reported: report.mock.calls.map((c) => c[0]) };
}

describe("the host's local storage text", () => {
  it.each([
    ["an escaped equals sign in the key", "a\\x3db=1", [["a=b", "1"]]],
    ["the first = separates", "k=v=w", [["k", "v=w"]]],
    ["escapes in the value", "k=a\\nb\\rc\\\\d", [["k", "a\nb\rc\\d"]]],
    ["an empty last line is skipped", "a=1\nb=2\n", [["a", "1"], ["b", "2"]]],
    ["an empty value", "a=", [["a", ""]]],
    ["a backslash that starts no escape stays", "a\\q=\\", [["a\\q", "\\"]]],
  ])("%s", (_, text, pairs) => {
    expect(load(text)).toEqual({ pairs, reported: [] });
  });

  it("reports a line without = and skips it", () => {
    expect(load("x\na=1")).toEqual({ pairs: [["a", "1"]], reported: ["Bad local storage pair string: x"] });
    expect(ExternalStorageTexts.badPair("x")).toBe("Bad local storage pair string: x");
  });

  it("replaces what the page had", () => {
    const storage = new MemoryStorage();
    storage.setItem("old", "1");
    loadExternalStorage({ LocalStorage: "new=2" }, storage);
    expect([storage.length, storage.getItem("old"), storage.getItem("new")]).toEqual([1, null, "2"]);
  });

  it("leaves the page's storage alone when the host has none", () => {
    const storage = new MemoryStorage();
    storage.setItem("old", "1");
    loadExternalStorage({}, storage);
    expect(storage.getItem("old")).toBe("1");
  });

  it("round-trips keys and values with line feeds, returns, backslashes and equals signs", () => {
    const pairs: [string, string][] = [
      ["line\nfeed", "v\n"],
      ["cr\r\n=key\\", "=\\x3d\\n"],
      ["", ""],
      ["plain", "text"],
    ];
    const host = { LocalStorage: "" };
    const storage = new MemoryStorage();
    for (const [k, v] of pairs) storage.setItem(k, v);
    saveExternalStorage(host, storage);
    expect(host.LocalStorage.split("\n")).toHaveLength(pairs.length);
    expect(parseStorageText(host.LocalStorage)).toEqual({ pairs, bad: [] });
    expect(load(host.LocalStorage).pairs).toEqual(pairs);
  });

  it("writes the escapes the host's file holds", () => {
    expect(formatStorageText([["a=b", "1=2"], ["x\\", "y\nz"]])).toBe("a\\x3db=1=2\nx\\\\=y\\nz");
  });
});

describe("the auto-save period from the stored minutes", () => {
  it.each([
    ["5", 300000],
    ["1", 60000],
    [" 10 ", 600000],
    [null, -1],
    ["", -1],
    ["0", -1],
    ["-5", -1],
    ["1.5", -1],
    ["five", -1],
    ["1e3", -1],
    // milliseconds beyond a 32-bit integer: the longest period the server takes
    ["100000", 35791 * 60000],
  ])("%s gives %d", (stored, ms) => {
    expect(autoSavePeriodMs(stored)).toBe(ms);
  });
});

describe("the interval of the sweep of the server's disposed objects from the stored milliseconds", () => {
  it.each([
    ["1000", 1000],
    [" 250 ", 250],
    [null, 60000],
    ["", 60000],
    ["0", 60000],
    ["-5", 60000],
    ["1.5", 60000],
    ["soon", 60000],
    // beyond what a timer takes
    ["3000000000", 60000],
  ])("%s gives %d", (stored, ms) => {
    expect(disposedCleanupIntervalMs(stored)).toBe(ms);
  });
});
