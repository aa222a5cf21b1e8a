import { describe, expect, it } from "vitest";

import { externalLinkAddress, folderAddress, openExternal, zoomDirection } from "./links";

describe("links inside the desktop program", () => {
  const origin = "http://127.0.0.1:4000";
  it.each([
    ["_blank", "https://example.org/a", "https://example.org/a"],
    ["_blank", "help:///index.html", "help:///index.html"],
    ["_blank", "file:///home/u/a.tvp", "file:///home/u/a.tvp"],
    ["_blank", `blob:${origin}/5f2c`, null],
    // A blob of another origin goes to the host.
    ["_blank", "blob:http://other:1/5f2c", "blob:http://other:1/5f2c"],
    ["", "https://example.org/a", null],
    ["_self", "https://example.org/a", null],
    ["_blank", "", null],
  ])("target %s, address %s: the host opens %s", (target, href, expected) => {
    expect(externalLinkAddress(target, href, origin)).toBe(expected);
  });

  it("hands the address to the host, and without one reports it on the console", async () => {
    const opened: string[] = [];
    const logged: string[] = [];
    await openExternal({ OpenURL: async (u) => void opened.push(u) }, "https://example.org/a", (t) => logged.push(t));
    await openExternal(null, "https://example.org/b", (t) => logged.push(t));
    expect([opened, logged]).toEqual([["https://example.org/a"], ['Navigation to url "https://example.org/b" was skipped']]);
  });

  it("shows a package's folder through a file address", () => {
    expect(folderAddress("/home/u/a.tvp")).toBe("file:///home/u/a.tvp");
  });

  it.each([
    ["+", true, 1],
    ["=", true, 1],
    ["-", true, -1],
    ["0", true, 0],
    ["0", false, null],
    ["a", true, null],
  ])("key %s (ctrl %s) zooms %s", (key, ctrl, expected) => {
    expect(zoomDirection(key, ctrl)).toBe(expected);
  });
});
