import { describe, expect, it } from "vitest";

import type { WizardScope } from "../../wizards/wizard";
import { DataType } from "../../propedit/formats";
import { columnTargets, moved, otherRegexShown, replaceSources, rulesApply, variableTargets } from "./replace";

// Answers every interface asked with itself.
const any = <T extends object>(o: T) => Object.assign(o, { $queryInterface: async () => o });

function fakeScope(engine: object): WizardScope {
  const component = any({ get_Engine: async () => engine });
  const node = any({ get_Component: async () => component });
  return { access: { node } } as unknown as WizardScope;
}

const list = <T>(items: T[]) => ({ get_Count: async () => items.length, getItem: async (i: number) => items[i] ?? null });

describe("what the replace editor reads of the node", () => {
  // A column's table has the column's keys; a variable's has variant keys whatever the
  // variable's type, so its rules are always offered.
  it.each([
    ["every column's table, in the columns' order, with the column's keys", "get_ColumnDefs", columnTargets, [DataType.String, DataType.Integer], [DataType.String, DataType.Integer], [true, false]],
    ["every variable's table, in the variables' order, with variant keys", "get_Variables", variableTargets, [DataType.Integer, DataType.DateTime], [DataType.Variant, DataType.Variant], [true, true]],
  ] as const)("%s", async (_what, read, targetsOf, types, keys, rules) => {
    const tables = [{ t: 1 }, { t: 2 }];
    const owners = ["City", "Code"].map((name, i) => ({ get_Name: async () => name, get_DataType: async () => types[i], get_Extension: async () => any({ get_ReplaceTable: async () => tables[i] }) }));
    const engine = any({ [read]: async () => list(owners) });
    const targets = await targetsOf(fakeScope(engine));
    expect(targets.map((t) => [t.name, t.dataType, rulesApply(t.dataType)])).toEqual([
      ["City", keys[0], rules[0]],
      ["Code", keys[1], rules[1]],
    ]);
    expect(targets.map((t) => t.table)).toEqual(tables);
  });

  it("the substitution inputs by their GUIDs, captions and the usages of their columns", async () => {
    const guids = ["{A}", "{B}"];
    const column = (name: string, usage: number) => ({ get_Name: async () => name, get_UsageType: async () => usage });
    const ports: Record<string, object> = {
      "{A}": { get_DisplayName: async () => "Substitution table", get_Name: async () => "ReplaceDataSource", get_Port: async () => any({ get_TuneColumnDefs: async () => list([column("Code", 3), column("Name", 4), column("Capital", 6)]) }) },
      "{B}": { get_DisplayName: async () => "", get_Name: async () => "ReplaceDataSource_2", get_Port: async () => null },
    };
    const items = any({ FindItemByGuid: async (g: string) => ports[g] ?? null });
    const engine = any({
      get_ReplaceSourcesCount: async () => guids.length,
      ReplaceSourceGuids: async (i: number) => guids[i],
      get_InputPorts: async () => items,
    });
    const sources = await replaceSources(fakeScope(engine));
    expect(sources.map((s) => [s.guid, s.caption, s.columns.map((c) => `${c.name}:${c.usage}`)])).toEqual([
      ["{A}", "Substitution table", ["Code:3", "Name:4", "Capital:6"]],
      ["{B}", "ReplaceDataSource_2", []],
    ]);
  });
});

describe("the rules reordered", () => {
  it.each([
    ["up", 2, 1, ["a", "c", "b"]],
    ["down", 0, 1, ["b", "a", "c"]],
    ["to the end", 0, 2, ["b", "c", "a"]],
  ])("%s", (_what, from, to, order) => {
    expect(moved(["a", "b", "c"], from, to)).toEqual(order);
  });
});

describe("the rules offered", () => {
  it.each([
    ["text", DataType.String, true],
    ["variant", DataType.Variant, true],
    ["a type not known yet", DataType.None, true],
    ["integer", DataType.Integer, false],
    ["float", DataType.Float, false],
    ["date and time", DataType.DateTime, false],
    ["Boolean", DataType.Boolean, false],
  ])("for keys of %s: %s", (_what, type, offered) => {
    expect(rulesApply(type)).toBe(offered);
  });
});

describe("the regular expression for other values shown", () => {
  it.each([
    ["text keys, not checked", DataType.String, false, true],
    ["integer keys, not checked", DataType.Integer, false, false],
    ["integer keys holding it checked (to be seen and cleared)", DataType.Integer, true, true],
    ["date keys holding it checked", DataType.DateTime, true, true],
  ])("for %s", (_what, type, checked, shown) => {
    expect(otherRegexShown(type, checked)).toBe(shown);
  });
});
