import { describe, expect, it } from "vitest";

import type { IQZFilterColumnCollection_Proxy } from "../generated/qz.filter.rpc";
import { DataType } from "../propedit/formats";
import { TypedVariant, VarType } from "../rpc/variant";
import { ConditionErrors, readConditions, writeConditions } from "./conditions";
import { BlankCondition, type ConditionRow, compareValueText, parseValue, periodText, relationsFor, typesForColumn, unitWord } from "./conditions_model";

describe("the relations and types a condition is offered", () => {
  it.each([
    ["Boolean", DataType.Boolean, [6, 7, 22, 23]],
    ["Date and time", DataType.DateTime, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 18, 19, 20, 21]],
    ["Float", DataType.Float, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    ["Integer", DataType.Integer, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    ["String", DataType.String, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]],
    ["None", DataType.None, []],
  ])("%s", (_what, type, relations) => {
    expect(relationsFor(type)).toEqual(relations);
  });
  it("gives a variant every relation", () => expect(relationsFor(DataType.Variant)).toHaveLength(24));
  it.each([
    ["an integer column: Integer, Float, Variant", DataType.Integer, [DataType.Integer, DataType.Float, DataType.Variant]],
    ["a float column: Float, Variant", DataType.Float, [DataType.Float, DataType.Variant]],
    ["a variant column: every type", DataType.Variant, [1, 2, 3, 4, 5, 6]],
    ["an untyped column: none", DataType.None, []],
  ])("%s", (_what, column, types) => {
    expect(typesForColumn(column)).toEqual(types);
  });
});

describe("the value part's text", () => {
  const row = (r: Partial<ConditionRow>): ConditionRow => ({ ...BlankCondition, ...r });
  it.each([
    ["last 3 months from the current date", row({ relation: 20, periodType: 2, periodCount: 3 }), "last 3 months from current date"],
    ["First for 1 quarter", row({ relation: 18, periodType: 3, periodCount: 1 }), "First  quarter from current date"],
    ["first 21 day from data set", row({ relation: 19, periodType: 0, periodCount: 21, dateSource: 1 }), "first 21 day from data set"],
    ["last 1 week, no count", row({ relation: 21, periodType: 1, periodCount: 1 }), "last  week from current date"],
    ["an absolute base date", row({ relation: 20, periodType: 4, periodCount: 2, dateSource: 2, baseDate: "2024-03-15" }), "last 2 years from 2024-03-15"],
    ["a range", row({ relation: 8, lower: "20", upper: "60" }), "20 and 60"],
    ["null test", row({ relation: 6 }), ""],
    ["a value", row({ relation: 0, value: "30" }), "30"],
  ])("%s", (_what, r, text) => {
    expect(compareValueText(r)).toBe(text);
  });
  it.each([
    [11, "days"],
    [22, "days"],
    [101, "day"],
    [1, "day"],
    [-1, ""],
  ])("a count of %d takes the unit word %s", (count, word) => {
    expect(unitWord(0, count)).toBe(word);
  });
  it("uses the many form for 11, the few form for 22 and the singular for 101", () => {
    expect(periodText({ relation: 20, periodType: 2, periodCount: 11, dateSource: 0, baseDate: "" })).toBe("last 11 months from current date");
    expect(periodText({ relation: 20, periodType: 2, periodCount: 101, dateSource: 0, baseDate: "" })).toBe("last 101 month from current date");
  });
  it("cuts a list of 30 short strings to 49 units and the ellipsis", () => {
    const list = Array.from({ length: 30 }, (_, i) => `s${i}`).join("\n");
    const text = compareValueText({ ...BlankCondition, relation: 10, dataType: DataType.String, list });
    expect(text).toHaveLength(50);
    expect(text.endsWith("…")).toBe(true);
    expect(text.startsWith("'s0', 's1', ")).toBe(true);
  });
  it("leaves a list of at most 50 units whole and never splits a surrogate pair", () => {
    expect(compareValueText({ ...BlankCondition, relation: 10, dataType: DataType.Integer, list: "1\n2\n3" })).toBe("1, 2, 3");
    // 48 units of text, then a character of two units at units 49 and 50, and more.
    const list = `${"a".repeat(46)}\n😀xyz`;
    const text = compareValueText({ ...BlankCondition, relation: 10, dataType: DataType.Integer, list });
    expect(text).toBe(`${"a".repeat(46)}, …`);
  });
});

describe("typed texts as the compared values", () => {
  it.each([
    ["an integer", "30", DataType.Integer, 30],
    ["a big integer", "9000000000", DataType.Integer, 9000000000n],
    ["a float with a comma", "2,5", DataType.Float, 2.5],
    ["a date", "2024-03-15", DataType.DateTime, new TypedVariant(VarType.Date, 45366)],
    ["true", "True", DataType.Boolean, true],
    ["empty: null", "", DataType.String, null],
    ["a variant number", "12", DataType.Variant, 12],
    ["a variant text", "abc", DataType.Variant, "abc"],
  ])("%s", (_what, text, type, value) => {
    expect(parseValue(text, type)).toEqual(value);
  });
  it.each([
    ["abc", DataType.Integer],
    ["2.5", DataType.Integer],
    ["x", DataType.Float],
    ["15.03.2024", DataType.DateTime],
    ["yes", DataType.Boolean],
  ])("leaves %s for type %d a text, for the server's check", (text, type) => {
    expect(parseValue(text, type)).toBe(text);
  });
});

// A filter as the server keeps it: items with their settings; Verify refuses a Less relation
// with a text on an Integer condition, as the server's check does.
function fakeFilter() {
  type Item = Record<string, unknown>;
  const items: Item[] = [];
  const make = (): Item => {
    const s: Item = { Name: "", RowNumberer: 0, DataType: 0, RelationType: 4, ConcatenationType: 0, CaseSensitive: false, CompareValue: undefined, CompareValueLowerBound: undefined, CompareValueUpperBound: undefined, CompareValueList: [], CompareValuePeriodType: 0, CompareValuePeriodCount: 1, CompareValuePeriodDateSourceType: 0, CompareValuePeriodBaseDate: 0 };
    const proxy: Record<string, unknown> = {};
    for (const k of Object.keys(s)) {
      proxy[`get_${k}`] = async () => s[k];
      proxy[`set_${k}`] = async (v: unknown) => void (s[k] = v);
    }
    proxy.Verify = async () => {
      if (s.DataType === DataType.Integer && s.RelationType === 0 && typeof s.CompareValue === "string") throw new Error("The entered value does not match the filtered column type");
    };
    proxy.state = s;
    return proxy;
  };
  const filter = {
    get_Count: async () => items.length,
    getItem: async (i: number) => items[i] ?? null,
    get_Add: async () => {
      const item = make();
      items.push(item);
      return item;
    },
    Delete: async (i: number) => void items.splice(i, 1),
  };
  return { filter: filter as unknown as IQZFilterColumnCollection_Proxy, items };
}

describe("conditions written to the filter", () => {
  const age: ConditionRow = { ...BlankCondition, column: "Age", dataType: DataType.Integer, relation: 2, value: "30" };
  const city: ConditionRow = { ...BlankCondition, concatenation: 1, column: "City", dataType: DataType.String, relation: 4, value: "Oslo" };
  it("read back as they were written, only the relation's values stored", async () => {
    const { filter, items } = fakeFilter();
    await writeConditions(filter, [age, city]);
    expect(await readConditions(filter)).toEqual([
      { ...age, baseDate: "1899-12-30" },
      { ...city, baseDate: "1899-12-30" },
    ]);
    expect((items[0]!.state as Record<string, unknown>).CompareValue).toBe(30);
  });
  it("refused with the error of each row, the former conditions kept", async () => {
    const { filter } = fakeFilter();
    await writeConditions(filter, [age]);
    const wrong: ConditionRow = { ...age, relation: 0, dataType: DataType.Integer, value: "abc" };
    const refused = await writeConditions(filter, [city, wrong]).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ConditionErrors);
    expect((refused as ConditionErrors).rows).toEqual([null, "The entered value does not match the filtered column type"]);
    expect((await readConditions(filter)).map((r) => r.column)).toEqual(["Age"]);
  });
});
