import { describe, expect, it } from "vitest";

import type { IQZGroupDataColumnDefExtension_Proxy } from "../../generated/qz.group.rpc";
import type { IQZTuneColumnDef_Proxy } from "../../generated/qz.data.rpc";
import { type GroupColumn, type GroupColumnState, GroupFunction, GroupFunctionCaptions, GroupUsage, functionsOf, hasFunction, parseOrder, readGroupColumn, withFunction, writeGroupColumn } from "./group_columns";

// A column whose settings record every write, in order.
function recording(calls: string[], extension = true): GroupColumn {
  const rec =
    (name: string) =>
    async (v: unknown): Promise<void> =>
      void calls.push(`${name}=${String(v)}`);
  const ext = {
    get_GroupFunctions: async () => 0b11,
    get_Order: async () => -1,
    get_Separator: async () => ",",
    get_UniqueOnly: async () => true,
    get_Sort: async () => false,
    get_SortDirection: async () => 0,
    get_Wrapper: async () => "",
    set_GroupFunctions: rec("GroupFunctions"),
    set_Order: rec("Order"),
    set_Separator: rec("Separator"),
    set_UniqueOnly: rec("UniqueOnly"),
    set_Sort: rec("Sort"),
    set_SortDirection: rec("SortDirection"),
    set_Wrapper: rec("Wrapper"),
  };
  return {
    name: "Amount",
    caption: "Amount",
    usage: GroupUsage.Fact,
    def: { set_UsageType: rec("UsageType") } as unknown as IQZTuneColumnDef_Proxy,
    extension: extension ? (ext as unknown as IQZGroupDataColumnDefExtension_Proxy) : null,
  };
}

const base: GroupColumnState = { usage: GroupUsage.Fact, functions: 0b11, order: -1, separator: ",", uniqueOnly: true, sort: false, sortDirection: 0, wrapper: "" };

describe("the functions of a fact as a set", () => {
  it("has one caption per function, List last", () => {
    expect(GroupFunctionCaptions).toHaveLength(14);
    expect(GroupFunctionCaptions[GroupFunction.List]).toBe("List");
  });

  it.each([
    ["Sum added to nothing", 0, GroupFunction.Sum, true, 0b1],
    ["List added to Sum", 0b1, GroupFunction.List, true, 0b10000000000001],
    ["Count taken from Sum and Count", 0b11, GroupFunction.Count, false, 0b1],
    ["a function added twice", 0b10, GroupFunction.Count, true, 0b10],
    ["a function taken that is not there", 0b1, GroupFunction.List, false, 0b1],
  ])("%s", (_what, set, f, on, expected) => {
    expect(withFunction(set, f, on)).toBe(expected);
    expect(hasFunction(expected, f)).toBe(on);
  });

  it("lists the functions of a set in their order", () => {
    expect(functionsOf(0b10000000000011)).toEqual([GroupFunction.Sum, GroupFunction.Count, GroupFunction.List]);
  });
});

describe("a column written back", () => {
  it("writes nothing when nothing changed", async () => {
    const calls: string[] = [];
    await writeGroupColumn(recording(calls), base, { ...base });
    expect(calls).toEqual([]);
  });

  it("writes only what changed: the usage first, then the extension's settings in their order", async () => {
    const calls: string[] = [];
    const after: GroupColumnState = { ...base, wrapper: "'", functions: withFunction(base.functions, GroupFunction.List, true), usage: GroupUsage.Dimension, sort: true };
    await writeGroupColumn(recording(calls), base, after);
    expect(calls).toEqual(["UsageType=6", `GroupFunctions=${0b10000000000011}`, "Sort=true", "Wrapper='"]);
  });

  it("reads the settings of the column and its extension", async () => {
    expect(await readGroupColumn(recording([]))).toEqual(base);
  });

  it("without an extension only the usage is written", async () => {
    const calls: string[] = [];
    await writeGroupColumn(recording(calls, false), base, { ...base, usage: GroupUsage.None, functions: 0 });
    expect(calls).toEqual(["UsageType=0"]);
  });
});

describe("an order typed", () => {
  it.each([
    ["3", 3],
    [" 12 ", 12],
    ["-1", -1],
    ["+2", 2],
    ["1.5", null],
    ["x", null],
    ["", null],
    ["2147483648", null],
    ["-2147483648", -2147483648],
  ])("%j gives %j", (text, expected) => {
    expect(parseOrder(text)).toBe(expected);
  });
});
