// The page's own files: index.html loads the host's script first and asks nothing of any
// other origin; the build copies the host's script.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const read = (p: string) => readFileSync(fileURLToPath(new URL(p, import.meta.url)), "utf8");

describe("index.html", () => {
  const html = read("../index.html");

  it("loads the host's external script before anything else", () => {
    const scripts = [...html.matchAll(/<script\b[^>]*\bsrc="([^"]*)"/g)].map((m) => m[1]);
    expect(scripts[0]).toBe("host/external.js");
    expect(html.indexOf("host/external.js")).toBeLessThan(html.indexOf("type=\"module\""));
  });

  it("refers to files of its own origin only", () => {
    const refs = [...html.matchAll(/\b(?:src|href)="([^"]*)"/g)].map((m) => m[1]!);
    expect(refs.length).toBeGreaterThan(0);
    for (const r of refs) expect(r).not.toMatch(/^(?:[a-z][a-z0-9+.-]*:|\/\/)/i);
  });
});
