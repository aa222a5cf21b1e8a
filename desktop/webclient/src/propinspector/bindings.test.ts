import { describe, expect, it } from "vitest";

import type { Inspection } from "../app/workflow_model";
import type { IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import { WizardSession } from "../wizards/wizard";
import { DataKind, type InspectorProperty } from "./properties";
import { ImmediateSource, type PropertyBindings } from "./source";

const property = (name: string, index?: number): InspectorProperty => ({
  name,
  caption: index === undefined ? name : `${name}[${index}]`,
  dataKind: DataKind.Integer,
  editor: "integer",
  form: "field",
  readable: true,
  writable: true,
  indexed: index !== undefined,
  ...(index === undefined ? {} : { index }),
});

// A node's binder on the server: the variables reaching it, and its bindings by path; a
// variable it does not know is refused with its text.
function binder(log: string[]): PropertyBindings & { bindings: Map<string, string> } {
  const variables = ["Year", "City"];
  const bindings = new Map<string, string>();
  return {
    bindings,
    variables: async () => variables,
    // The command line takes no variable: the node keeps no bind of it.
    bound: async (path) => (path.join(".") === "CmdLine" ? null : { variable: bindings.get(path.join(".")) ?? null }),
    bind: async (path, variable) => {
      if (path.join(".") === "CmdLine") throw new Error("The setting Engine.CmdLine cannot be bound to a variable");
      if (variable !== null && !variables.includes(variable)) throw new Error(`Variable "${variable}" does not reach the node's control variables`);
      log.push(`${path.join(".")} := ${variable ?? "none"}`);
      if (variable === null) bindings.delete(path.join("."));
      else bindings.set(path.join("."), variable);
    },
  };
}
const editor = {} as IQZInterfaceEditor_Proxy;
const bracket = (log: string[]) => async (change: () => Promise<void>) => {
  log.push("begin");
  try {
    await change();
  } finally {
    log.push("end");
  }
};

// The binding paths of a property under the group path of its source.
const Paths: [string, string[], InspectorProperty, string][] = [
  ["a setting of the node", [], property("Rows"), "Rows"],
  ["a setting of a group", ["Settings"], property("Depth"), "Settings.Depth"],
  ["an element of an indexed setting", ["Settings"], property("Items", 2), "Settings.Items.[2]"],
];

describe("the inspector's bindings of settings to variables", () => {
  it.each(Paths)("binds %s at once, in the node's configuring bracket, and clears it", async (_case, path, p, full) => {
    const log: string[] = [];
    const server = binder(log);
    const source = new ImmediateSource(editor, bracket(log), null, path, server);
    await source.bindings!.bind(p, "Year");
    expect(await source.bindings!.bound(p)).toEqual({ variable: "Year" });
    await source.bindings!.bind(p, null);
    expect(await source.bindings!.bound(p)).toEqual({ variable: null });
    expect(log).toEqual(["begin", `${full} := Year`, "end", "begin", `${full} := none`, "end"]);
  });

  it("raises the server's refusal of a variable that does not reach the node", async () => {
    const log: string[] = [];
    const source = new ImmediateSource(editor, bracket(log), null, [], binder(log));
    await expect(source.bindings!.bind(property("Rows"), "Gone")).rejects.toThrow('Variable "Gone" does not reach the node\'s control variables');
  });

  it("tells a setting that takes no variable, and refuses to bind it", async () => {
    const log: string[] = [];
    const source = new ImmediateSource(editor, bracket(log), null, [], binder(log));
    expect(await source.bindings!.bound(property("CmdLine"))).toBeNull();
    await expect(source.bindings!.bind(property("CmdLine"), "Year")).rejects.toThrow("cannot be bound to a variable");
    expect(log).toEqual(["begin", "end"]);
  });

  it("offers no bindings without the node's binder", () => {
    expect(new ImmediateSource(editor, bracket([]), null).bindings).toBeUndefined();
  });
});

describe("a wizard's bindings of settings to variables", () => {
  function wizard(log: string[]) {
    const server = binder(log);
    const inspection: Inspection = { editor, configure: bracket(log), bindings: server, close: async () => undefined };
    const session = new WizardSession(() => inspection);
    return { session, server, source: session.source(editor) };
  }

  it.each([
    ["bound", ["Year"], "Year", ["begin", "Rows := Year", "end"]],
    ["bound to another variable", ["Year", "City"], "City", ["begin", "Rows := City", "end"]],
    ["bound, then cleared", ["Year", null], undefined, ["begin", "Rows := none", "end"]],
  ] as [string, (string | null)[], string | undefined, string[]][])("keeps a setting %s until finished, the last choice taken", async (_case, choices, after, written) => {
    const log: string[] = [];
    const { session, server, source } = wizard(log);
    for (const c of choices) await source.bindings!.bind(property("Rows"), c);
    expect(log).toEqual([]);
    expect(source.bindings!.kept!(property("Rows"))).toEqual({ variable: choices[choices.length - 1] });
    expect(session.changes()).toHaveLength(1);
    expect(await session.apply()).toBe(true);
    expect(log).toEqual(written);
    expect(server.bindings.get("Rows")).toBe(after);
    expect(session.dirty).toBe(false);
  });

  it("keeps a refused binding with the server's text and the wizard's other changes apart", async () => {
    const log: string[] = [];
    const { session, source } = wizard(log);
    await source.bindings!.bind(property("Rows"), "Gone");
    await source.bindings!.bind(property("Seed"), "Year");
    expect(await session.apply()).toBe(false);
    expect(source.bindings!.refusal!(property("Rows"))).toBe('Variable "Gone" does not reach the node\'s control variables');
    expect(source.bindings!.refusal!(property("Seed"))).toBeNull();
    expect(source.refusal!(property("Rows"))).toBeNull();
    expect(log).toEqual(["begin", "Seed := Year", "end"]);
  });
});
