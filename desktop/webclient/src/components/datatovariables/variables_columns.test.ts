import { describe, expect, it } from "vitest";

import { DataType } from "../../rpc/data_source_cache";
import { GroupFunctionCaptions, type GroupColumnState } from "../groupdata/group_columns";
import { VariablesUsage, moved, offeredFunctions, shownOrder, variableNames, variablesOrder } from "./variables_columns";

const captions = (fs: number[]) => fs.map((f) => GroupFunctionCaptions[f]);
const base: GroupColumnState = { usage: 0, functions: 0, order: -1, separator: ",", uniqueOnly: true, sort: false, sortDirection: 0, wrapper: "" };

describe("the functions offered per type", () => {
  const all = [...GroupFunctionCaptions];
  const cases: [string, number, string[]][] = [
    ["Float", DataType.Float, all.filter((c) => c !== "List")],
    ["Integer", DataType.Integer, all.filter((c) => c !== "List")],
    ["String", DataType.String, all.filter((c) => !["Sum", "Average", "Median", "Standard deviation"].includes(c))],
    ["Date/time", DataType.DateTime, all.filter((c) => !["Sum", "Average", "Median", "Standard deviation", "List"].includes(c))],
    ["Boolean", DataType.Boolean, all.filter((c) => !["Sum", "Average", "Median", "Standard deviation", "List"].includes(c))],
    ["Variant", DataType.Variant, all.filter((c) => !["Sum", "Average", "Median", "Standard deviation", "List"].includes(c))],
  ];
  for (const [title, type, want] of cases) it(title, () => expect(captions(offeredFunctions(type))).toEqual(want));
});

describe("moving a column", () => {
  const cases: [string, number, GroupColumnState, boolean, GroupColumnState][] = [
    ["an Integer in gets Sum", DataType.Integer, base, true, { ...base, usage: VariablesUsage.Active, functions: 1 }],
    ["a Float in gets Sum", DataType.Float, base, true, { ...base, usage: VariablesUsage.Active, functions: 1 }],
    ["a String in gets Only", DataType.String, base, true, { ...base, usage: VariablesUsage.Active, functions: 1 << 12 }],
    ["a Date/time in gets Only", DataType.DateTime, base, true, { ...base, usage: VariablesUsage.Active, functions: 1 << 12 }],
    ["functions already chosen stay", DataType.Integer, { ...base, functions: 1 << 5 }, true, { ...base, usage: VariablesUsage.Active, functions: 1 << 5 }],
    ["moved out loses its functions", DataType.Integer, { ...base, usage: VariablesUsage.Active, functions: 3, order: 2 }, false, { ...base, usage: 0, functions: 0, order: 2 }],
  ];
  for (const [title, type, from, into, want] of cases) it(title, () => expect(moved(from, type, into)).toEqual(want));
});

describe("the variables' order and names", () => {
  it("orders by Order, the negative first, ties in column order", () => {
    const col = (name: string, order: number, usage: number = VariablesUsage.Active) => ({ name, state: { ...base, usage, order } });
    const got = variablesOrder([col("a", 2), col("b", 1), col("c", -1), col("d", 1), col("e", 0, VariablesUsage.None)]).map((c) => c.name);
    expect(got).toEqual(["c", "b", "d", "a"]);
  });
  const cases: [string, [string, number][], string[][]][] = [
    ["a column's variables in the functions' order", [["Amount", (1 << 13) | (1 << 5) | 1]], [["Amount_Sum", "Amount_Median", "Amount_Concat"]]],
    ["one function: the column's name", [["Amount", 1], ["Price", (1 << 1) | 1]], [["Amount"], ["Price_Sum", "Price_Count"]]],
    ["the name another variable keeps", [["A", 3], ["A_Sum", 1 << 12], ["A_Sum_Only", 1 << 3]], [["A_Sum", "A_Count"], ["A_Sum_Only"], ["A_Sum_Only_Max"]]],
    ["the name free once its holder takes the column's", [["A", 1], ["A_Sum", 1 << 12]], [["A"], ["A_Sum"]]],
    ["in another letter case", [["a", 3], ["A_Sum", 1 << 12]], [["a_Sum", "a_Count"], ["A_Sum_Only"]]],
    ["two columns claiming one name in two letter cases", [["a", 1], ["A", 1 << 1]], [["a_Sum"], ["A_Count"]]],
    ["no functions", [["A", 0]], [[]]],
  ];
  for (const [title, columns, want] of cases) it(`names ${title}`, () => expect(variableNames(columns.map(([name, functions]) => ({ name, functions })))).toEqual(want));
});

describe("the order shown", () => {
  // Only the default is left empty: an order below it sorts first and shows so.
  const cases: [number, string][] = [[-1, ""], [-5, "-5"], [-2147483648, "-2147483648"], [0, "0"], [3, "3"]];
  for (const [order, text] of cases) it(`${order}`, () => expect(shownOrder(order)).toBe(text));
});
