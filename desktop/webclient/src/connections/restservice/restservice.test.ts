import { describe, expect, it } from "vitest";

import type { IQZInterfaceEditor_Proxy } from "../../generated/qz.core.rpc";
import type { EditorValue } from "../../propedit/formats";
import { DataKind, type InspectorProperty } from "../../propinspector/properties";
import type { PropertySource } from "../../propinspector/source";
import { WizardSession, type WizardScope } from "../../wizards/wizard";
import { type QueryRemoval, serviceSettings, testService } from "./restservice";

const prop = (name: string) => ({ name, caption: name, dataKind: 0, editor: "string", form: "field", readable: true, writable: true, indexed: false }) as unknown as InspectorProperty;
const url = prop("URL");

// A wizard's source over the service's stored values: a write is kept (in its order), a read
// answers the stored value.
function keptSource(stored: Record<string, EditorValue>) {
  const kept = new Map<string, EditorValue>();
  const source: PropertySource = {
    editor: null as never,
    path: [],
    read: async (p) => stored[p.name] ?? null,
    write: async (p, value) => {
      kept.delete(p.name);
      kept.set(p.name, value);
    },
    child: async () => null,
    kept: (p) => (kept.has(p.name) ? { value: kept.get(p.name)! } : undefined),
  };
  return { source, kept };
}

// Applies the kept changes in their order as the server takes them: the URL trimmed, a new URL
// clears the switch.
function apply(stored: Record<string, EditorValue>, kept: Map<string, EditorValue>) {
  const after = { ...stored };
  for (const [name, value] of kept) {
    const taken = name === "URL" ? String(value).trim() : value;
    if (name === "URL" && taken !== after.URL) after.RemoveURLQueryString = false;
    after[name] = taken;
  }
  return after;
}

describe("the REST service's removal of the URL's query string", () => {
  it.each([
    ["a new URL shows the switch cleared", { URL: "http://h/a?x=1", RemoveURLQueryString: true }, [["URL", "http://h/b?y=2"]], false],
    ["the same URL (spaces around it) keeps the switch", { URL: "http://h/a?x=1", RemoveURLQueryString: true }, [["URL", " http://h/a?x=1 "]], true],
    ["checked after a new URL it holds", { URL: "http://h/a", RemoveURLQueryString: false }, [["URL", "http://h/b?y=2"], ["RemoveURLQueryString", true]], true],
    ["checked, then a new URL: cleared, as the server would", { URL: "http://h/a", RemoveURLQueryString: false }, [["RemoveURLQueryString", true], ["URL", "http://h/b?y=2"]], false],
    ["checked, a new URL, checked again: holds", { URL: "http://h/a", RemoveURLQueryString: false }, [["RemoveURLQueryString", true], ["URL", "http://h/b?y=2"], ["RemoveURLQueryString", true]], true],
    ["a new URL with the switch off keeps nothing more", { URL: "http://h/a", RemoveURLQueryString: false }, [["URL", "http://h/b"]], false],
  ] as const)("%s", async (_what, stored, edits, expected) => {
    const { source, kept } = keptSource({ ...stored });
    // The switch kept in the same session as the settings (its own control, not a grid row).
    const removal: QueryRemoval = {
      shown: async () => (kept.has("RemoveURLQueryString") ? (kept.get("RemoveURLQueryString") as boolean) : stored.RemoveURLQueryString),
      keep: (value) => {
        kept.delete("RemoveURLQueryString");
        kept.set("RemoveURLQueryString", value);
      },
    };
    const settings = serviceSettings(source, removal);
    for (const [name, value] of edits) {
      if (name === "URL") await settings.write(url, value);
      else removal.keep(value as boolean);
    }
    expect(await removal.shown()).toBe(expected);
    // What the editor shows is what the server holds once the kept changes are written.
    expect(apply(stored, kept).RemoveURLQueryString).toBe(expected);
    if (!stored.RemoveURLQueryString && !edits.some(([n]) => n === "RemoveURLQueryString")) expect(kept.has("RemoveURLQueryString")).toBe(false);
  });
});

// The service on the server: its time-out (a negative one refused with its text) and its
// connection, whose test answers as the host does (the failure's text, or nothing).
function serviceScope(failure: string | null, log: string[]) {
  const values: Record<string, bigint> = { TimeOut: 60000n };
  const connection = {
    TestConnection: async () => {
      log.push(`test with ${values.TimeOut}`);
      if (failure) throw new Error(failure);
    },
  };
  const editor = {
    InterfacePropInvoker: async (name: string) => ({
      get_AsInteger: async () => values[name],
      set_AsInteger: async (v: bigint) => {
        if (v < 0n) throw new Error(`Invalid ${name}: ${v}`);
        log.push(`${name} := ${v}`);
        values[name] = v;
      },
    }),
    get_OperatingReference: async () => ({ $queryInterface: async () => connection }),
  } as unknown as IQZInterfaceEditor_Proxy;
  const session = new WizardSession(() => ({ editor, configure: (change) => change(), close: async () => undefined }));
  const scope = { session, settings: session.source(editor) } as unknown as WizardScope;
  return { scope, session, values };
}

const timeOut: InspectorProperty = { name: "TimeOut", caption: "TimeOut", dataKind: DataKind.Integer, editor: "integer", form: "field", readable: true, writable: true, indexed: false };

describe("the REST service's connection test", () => {
  it.each([
    ["unchanged settings: tested as they are", null, null, null, ["test with 60000"]],
    ["a changed time-out is written first, then tested", 2000n, null, null, ["TimeOut := 2000", "test with 2000"]],
    [
      "a failed test shows the server's text",
      500n,
      "Failed to establish connection within 500 ms. Reason: Connection refused",
      "Failed to establish connection within 500 ms. Reason: Connection refused",
      ["TimeOut := 500", "test with 500"],
    ],
    ["a refused change stops it with the server's text, untested", -1n, null, "Invalid TimeOut: -1", []],
  ] as const)("%s", async (_what, kept, failure, error, log) => {
    const written: string[] = [];
    const { scope, session, values } = serviceScope(failure, written);
    if (kept !== null) await scope.settings.write(timeOut, kept);
    if (error === null) await testService(scope);
    else await expect(testService(scope)).rejects.toThrow(error);
    expect(written).toEqual(log);
    // Cancel puts back what the test wrote.
    await session.revert();
    expect(values.TimeOut).toBe(60000n);
  });
});
