import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import type { IQZFilterColumnCollection_Proxy, IQZFilterColumnItem_Proxy } from "../generated/qz.filter.rpc";
import { DataType } from "../propedit/formats";
import { TypedVariant, VarType, type VariantValue } from "../rpc/variant";
import { ConditionErrors, answeredRows, columnOptions, dateSourcesFor, fitted, readConditions, readSnapshot, restoreSnapshot, writeConditions, writeFlags } from "./conditions";
import { BlankCondition, type ConditionRow, type ConditionValues, compareValueText, conditionRow, listValues, parseValue, periodText, relationsFor, typesForColumn, unitWord, valueText } from "./conditions_model";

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
    ["an absolute base date", row({ relation: 20, periodType: 4, periodCount: 2, dateSource: 2, baseDate: "2024-03-15" }), "last 2 years from 2024.03.15"],
    ["a typed float range", row({ relation: 8, dataType: DataType.Float, lower: "2,5", upper: "1e21" }), "2.5 and 1E21"],
    ["a typed date", row({ relation: 0, dataType: DataType.DateTime, value: "2024-03-15 06:30" }), "2024.03.15 06:30:00"],
    ["a typed date list", row({ relation: 10, dataType: DataType.DateTime, list: "2024-03-15\n2024-03-16 12:00" }), "'2024.03.15', '2024.03.16 12:00:00'"],
    ["a text where an integer is asked, quoted in a list", row({ relation: 10, dataType: DataType.Integer, list: "1\nabc" }), "1, 'abc'"],
    ["a range", row({ relation: 8, lower: "20", upper: "60" }), "20 and 60"],
    ["null test", row({ relation: 6 }), ""],
    ["a value", row({ relation: 0, value: "30" }), "30"],
    ["a negative count, no unit word", row({ relation: 20, periodType: 2, periodCount: -1 }), "last -1  from current date"],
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
    const list = `${"a".repeat(43)}\n😀xyz`;
    const text = compareValueText({ ...BlankCondition, relation: 10, dataType: DataType.String, list });
    expect(text).toBe(`'${"a".repeat(43)}', '…`);
  });
});

// The cases the server's test checks GetCompareValueText on: the client's text of each, read
// from the item's values as the step reads them, is the server's.
describe("the value part's text is the server's on the shared table", () => {
  const table = readFileSync(fileURLToPath(new URL("../../../../nodes/transform/filter/testdata/compare_value_texts.tsv", import.meta.url)), "utf8");
  const value = (field: string): VariantValue => {
    if (field === "") return undefined;
    if (field === "null") return null;
    const rest = field.slice(2);
    switch (field[0]) {
      case "s":
        return rest;
      case "i": {
        const n = BigInt(rest);
        return n >= -2147483648n && n <= 2147483647n ? Number(n) : n;
      }
      case "f":
        return Number(rest);
      case "d":
        return new TypedVariant(VarType.Date, Number(rest));
      default:
        return rest === "1";
    }
  };
  const cases = table
    .split("\n")
    .filter((line) => line !== "" && !line.startsWith("#"))
    .map((line) => line.split("\t"));
  const at = (f: readonly string[], i: number): string => f[i] ?? "";
  it("holds the cases", () => expect(cases.length).toBeGreaterThan(40));
  it.each(cases.map((f) => [f.slice(0, 10).join(" "), f] as const))("%s", (_what, f) => {
    const values: ConditionValues = {
      Name: "c",
      RowNumberer: 0,
      DataType: Number(at(f, 1)),
      RelationType: Number(at(f, 0)),
      ConcatenationType: 0,
      CaseSensitive: false,
      CompareValue: value(at(f, 2)),
      CompareValueLowerBound: value(at(f, 3)),
      CompareValueUpperBound: value(at(f, 4)),
      CompareValueList: at(f, 5) === "" ? [] : at(f, 5).split("|").map(value),
      CompareValuePeriodType: Number(at(f, 6)),
      CompareValuePeriodCount: Number(at(f, 7)),
      CompareValuePeriodDateSourceType: Number(at(f, 8)),
      CompareValuePeriodBaseDate: at(f, 9) === "" ? 0 : Number(at(f, 9)),
    };
    expect(compareValueText(conditionRow(values, {}))).toBe(at(f, 10));
  });
});

describe("typed texts as the compared values", () => {
  it.each([
    ["an integer", "30", DataType.Integer, 30],
    ["a big integer", "9000000000", DataType.Integer, 9000000000n],
    ["a float with a comma", "2,5", DataType.Float, 2.5],
    ["a date", "2024-03-15", DataType.DateTime, new TypedVariant(VarType.Date, 45366)],
    ["a leap day", "2024-02-29", DataType.DateTime, new TypedVariant(VarType.Date, 45351)],
    ["a date and time", "2024-03-15 18:00", DataType.DateTime, new TypedVariant(VarType.Date, 45366.75)],
    ["a year below 100 as typed", "0050-01-01", DataType.DateTime, new TypedVariant(VarType.Date, -675696)],
    ["true", "True", DataType.Boolean, true],
    ["an empty string", "", DataType.String, ""],
    ["a string of blanks as typed", "  ", DataType.String, "  "],
    ["null", null, DataType.String, null],
    ["an empty integer: null", "", DataType.Integer, null],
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
    ["2024-02-31", DataType.DateTime],
    ["2023-02-29", DataType.DateTime],
    ["2024-13-01", DataType.DateTime],
    ["2024-00-10", DataType.DateTime],
    ["2024-03-15 24:00", DataType.DateTime],
    ["2024-03-15 12:60", DataType.DateTime],
    ["0000-01-01", DataType.DateTime],
    ["yes", DataType.Boolean],
  ])("leaves %s for type %d a text, for the server's check", (text, type) => {
    expect(parseValue(text, type)).toBe(text);
  });
});

// A filter as the server keeps it: items with their settings, an ID and a display name each;
// Verify refuses a Less relation with a text on an Integer condition, as the server's check
// does. Every setter call is noted.
function fakeFilter() {
  type Item = Record<string, unknown>;
  const items: Item[] = [];
  const sets: string[] = [];
  let nextId = 1;
  const flags = { Filtered: false, CaseSensitive: false, UseGlobalCaseSensitive: false };
  const make = (): Item => {
    const s: Item = { Name: "", RowNumberer: 0, DataType: 0, RelationType: 4, ConcatenationType: 0, CaseSensitive: false, CompareValue: undefined, CompareValueLowerBound: undefined, CompareValueUpperBound: undefined, CompareValueList: [], CompareValuePeriodType: 0, CompareValuePeriodCount: 1, CompareValuePeriodDateSourceType: 0, CompareValuePeriodBaseDate: 0 };
    const proxy: Record<string, unknown> = { id: nextId++, displayName: "" };
    for (const k of Object.keys(s)) {
      proxy[`get_${k}`] = async () => s[k];
      proxy[`set_${k}`] = async (v: unknown) => {
        sets.push(k);
        s[k] = v;
      };
    }
    proxy.Verify = async () => {
      if (s.DataType === DataType.Integer && s.RelationType === 0 && typeof s.CompareValue === "string") throw new Error("The entered value does not match the filtered column type");
    };
    proxy.state = s;
    return proxy;
  };
  const filter: Record<string, unknown> = {
    get_Count: async () => items.length,
    getItem: async (i: number) => items[i] ?? null,
    get_Add: async () => {
      const item = make();
      items.push(item);
      return item;
    },
    Delete: async (i: number) => void items.splice(i, 1),
    Move: async (from: number, to: number) => void items.splice(to, 0, ...items.splice(from, 1)),
  };
  for (const k of Object.keys(flags) as (keyof typeof flags)[]) {
    filter[`get_${k}`] = async () => flags[k];
    filter[`set_${k}`] = async (v: boolean) => {
      sets.push(k);
      flags[k] = v;
    };
  }
  // Each item's identity, display name and settings as they are now.
  const held = (): Record<string, unknown>[] => items.map((i) => ({ id: i.id, displayName: i.displayName, ...(i.state as Item) }));
  return { filter: filter as unknown as IQZFilterColumnCollection_Proxy, items, sets, flags, held };
}

// A row as the step holds it, without the item it came from.
const bare = ({ origin: _origin, ...row }: ConditionRow) => row;

describe("conditions written to the filter", () => {
  const age: ConditionRow = { ...BlankCondition, column: "Age", dataType: DataType.Integer, relation: 2, value: "30" };
  const city: ConditionRow = { ...BlankCondition, concatenation: 1, column: "City", dataType: DataType.String, relation: 4, value: "Oslo" };
  // The slots a condition never set read back as Null.
  const unset = { lower: null, upper: null };
  it("read back as they were written, only the relation's values stored", async () => {
    const { filter, items } = fakeFilter();
    await writeConditions(filter, [age, city]);
    expect((await readConditions(filter)).map(bare)).toEqual([
      { ...age, ...unset },
      { ...city, ...unset },
    ]);
    expect((items[0]!.state as Record<string, unknown>).CompareValue).toBe(30);
  });
  it("refused with the error of each row, the former conditions kept exactly", async () => {
    const { filter, held } = fakeFilter();
    const when: ConditionRow = { ...BlankCondition, column: "When", dataType: DataType.DateTime, relation: 3, value: "2024-03-15" };
    const share: ConditionRow = { ...BlankCondition, column: "Share", dataType: DataType.Float, relation: 0, value: "1" };
    await writeConditions(filter, [age, when, share]);
    const [, w, f] = await readConditions(filter);
    // Values no text gives back: a date with milliseconds, a float of every bit.
    const exactDate = new TypedVariant(VarType.Date, 45366.51234567);
    const exactFloat = 0.1 + 0.2;
    await (w!.origin!.item as IQZFilterColumnItem_Proxy).set_CompareValue(exactDate);
    await (f!.origin!.item as IQZFilterColumnItem_Proxy).set_CompareValue(exactFloat);
    const rows = await readConditions(filter);
    const before = held();
    const wrong: ConditionRow = { ...age, relation: 0, dataType: DataType.Integer, value: "abc" };
    // Every row edited (the date and float moved to other relations and types), one added.
    const edits = [wrong, { ...rows[1]!, relation: 8, lower: "2024-01-01", upper: "2024-02-01" }, { ...rows[2]!, dataType: DataType.Variant, value: "2" }, city];
    const refused = await writeConditions(filter, edits).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ConditionErrors);
    expect((refused as ConditionErrors).rows).toEqual(["The entered value does not match the filtered column type", null, null, null]);
    expect(held()).toEqual(before);
    expect(held()[1]!.CompareValue).toBe(exactDate);
    expect((held()[1]!.CompareValue as TypedVariant).value).toBe(45366.51234567);
    expect(held()[2]!.CompareValue).toBe(exactFloat);
  });
  it("edits each condition in place: its identity, display name and the other relations' values kept", async () => {
    const { filter, items, held } = fakeFilter();
    await writeConditions(filter, [age, city]);
    items[0]!.displayName = "Adults";
    await (items[0] as unknown as IQZFilterColumnItem_Proxy).set_CompareValueLowerBound(18);
    const [a, c] = await readConditions(filter);
    const ids = held().map((i) => i.id);
    await writeConditions(filter, [{ ...a!, relation: 4, value: "31" }, c!]);
    expect(held().map((i) => [i.id, i.displayName, i.CompareValue, i.CompareValueLowerBound, i.RelationType])).toEqual([
      [ids[0], "Adults", 31, 18, 4],
      [ids[1], "", "Oslo", undefined, 4],
    ]);
  });
  it("removes and adds conditions keeping the identities of the others, and a second write of what it answered changes nothing", async () => {
    const { filter, held, sets } = fakeFilter();
    const third: ConditionRow = { ...city, column: "Country", value: "Norway" };
    await writeConditions(filter, [age, city, third]);
    const [a, , t] = await readConditions(filter);
    const ids = held().map((i) => i.id);
    const added: ConditionRow = { ...age, relation: 3, value: "65" };
    const written = await writeConditions(filter, [a!, t!, added]);
    expect(held().map((i) => [i.id, i.Name])).toEqual([
      [ids[0], "Age"],
      [ids[2], "Country"],
      [Math.max(...(ids as number[])) + 1, "Age"],
    ]);
    sets.length = 0;
    await writeConditions(filter, written);
    expect(sets).toEqual([]);
    expect(held()).toHaveLength(3);
  });
  it("compares a String condition with the empty string, and with Null only when asked", async () => {
    const { filter, held } = fakeFilter();
    const empty: ConditionRow = { ...city, concatenation: 0, value: "" };
    const blanks: ConditionRow = { ...city, relation: 12, value: "  " };
    const nothing: ConditionRow = { ...city, value: null };
    await writeConditions(filter, [empty, blanks, nothing]);
    expect(held().map((i) => i.CompareValue)).toEqual(["", "  ", null]);
    // Editing another row leaves the empty string as it is.
    const rows = await readConditions(filter);
    expect(rows.map((r) => r.value)).toEqual(["", "  ", null]);
    await writeConditions(filter, [rows[0]!, { ...rows[1]!, value: "x" }, rows[2]!]);
    expect(held().map((i) => i.CompareValue)).toEqual(["", "x", null]);
  });
  it("puts back what a change replaced: the items in their order, each setting as read", async () => {
    const { filter, held, flags } = fakeFilter();
    await writeConditions(filter, [age, city]);
    const exact = 0.1 + 0.7;
    await ((await filter.getItem(0)) as unknown as IQZFilterColumnItem_Proxy).set_CompareValueUpperBound(exact);
    const before = held();
    const snapshot = await readSnapshot(filter);
    const [, c] = await readConditions(filter);
    await writeConditions(filter, [{ ...c!, value: "Bergen" }, { ...age, value: "40" }]);
    await writeFlags(filter, { filtered: true, useGlobalCaseSensitive: true, caseSensitive: true });
    await restoreSnapshot(filter, snapshot);
    const after = held();
    // The first item was removed by the change: it comes back with every setting, as a new item.
    expect(after.map(({ id: _id, ...rest }) => rest)).toEqual(before.map(({ id: _id, ...rest }) => rest));
    expect(after[1]!.id).toBe(before[1]!.id);
    expect(after[0]!.CompareValueUpperBound).toBe(exact);
    expect(flags).toEqual({ Filtered: false, CaseSensitive: false, UseGlobalCaseSensitive: false });
  });
  it("writes the rows by position when their items are out of order, each value exactly as its row read it", async () => {
    const { filter, held } = fakeFilter();
    const when: ConditionRow = { ...BlankCondition, column: "When", dataType: DataType.DateTime, relation: 3, value: "2024-03-15" };
    await writeConditions(filter, [when, { ...when, value: "2024-03-16" }]);
    // Values whose texts do not tell them apart from others: dates with milliseconds.
    const first = new TypedVariant(VarType.Date, 45366.51234567);
    const second = new TypedVariant(VarType.Date, 45367.51234561);
    await ((await filter.getItem(0)) as unknown as IQZFilterColumnItem_Proxy).set_CompareValue(first);
    await ((await filter.getItem(1)) as unknown as IQZFilterColumnItem_Proxy).set_CompareValue(second);
    const [a, b] = await readConditions(filter);
    await writeConditions(filter, [b!, a!]);
    expect(held().map((i) => i.CompareValue)).toEqual([second, first]);
    // A row no item was read for, written by position, gets its own value too.
    const [c, d] = await readConditions(filter);
    await writeConditions(filter, [d!, { ...c!, origin: undefined, value: "2024-03-20" }]);
    expect(held().map((i) => valueText(i.CompareValue as TypedVariant))).toEqual([valueText(first), "2024-03-20"]);
  });
  it("refuses a base date that is no date under its row, writing nothing of it", async () => {
    const { filter, held } = fakeFilter();
    const period: ConditionRow = { ...BlankCondition, column: "When", dataType: DataType.DateTime, relation: 20, periodType: 2, periodCount: 3, dateSource: 2, baseDate: "2024-03-15" };
    await writeConditions(filter, [age, period]);
    const before = held();
    const [a, p] = await readConditions(filter);
    const refused = await writeConditions(filter, [a!, { ...p!, baseDate: "15.03.2024" }]).catch((e: unknown) => e);
    expect((refused as ConditionErrors).rows).toEqual([null, '"15.03.2024" is not a valid date and time']);
    expect(held()).toEqual(before);
    expect(Number.isNaN(held()[1]!.CompareValuePeriodBaseDate)).toBe(false);
  });
  it("tells what could not be put back, after putting back everything else", async () => {
    const { filter, held, items } = fakeFilter();
    await writeConditions(filter, [age, city]);
    const before = held();
    const snapshot = await readSnapshot(filter);
    // The first item takes no row number setting any more.
    items[0]!.set_RowNumberer = async () => {
      throw new Error("Row numerators not supported");
    };
    const [a, c] = await readConditions(filter);
    const refused = await writeConditions(filter, [{ ...a!, relation: 0, value: "abc" }, { ...c!, value: "Bergen" }]).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ConditionErrors);
    expect((refused as ConditionErrors).message).toContain("Row numerators not supported");
    expect(held()).toEqual(before);
    await writeConditions(filter, [{ ...a!, value: "40" }, { ...c!, value: "Bergen" }]);
    await expect(restoreSnapshot(filter, snapshot)).rejects.toThrow("Row numerators not supported");
    expect(held()).toEqual(before);
  });
  it("writes only the switches that changed", async () => {
    const { filter, sets, flags } = fakeFilter();
    await writeFlags(filter, { filtered: true, useGlobalCaseSensitive: false, caseSensitive: false });
    expect(sets).toEqual(["Filtered"]);
    expect(flags.Filtered).toBe(true);
  });
});

describe("the rows shown once Apply has written them", () => {
  const sent: ConditionRow[] = [{ ...BlankCondition, column: "Age" }];
  const written: ConditionRow[] = [{ ...BlankCondition, column: "Age", origin: { item: {}, values: {} as never } }];
  it("are the rows answered when nothing was edited meanwhile", () => expect(answeredRows(sent, written)(sent)).toBe(written));
  it("are the rows edited while it ran", () => {
    const edited = [...sent, { ...BlankCondition, column: "City" }];
    expect(answeredRows(sent, written)(edited)).toBe(edited);
  });
});

describe("a list's values", () => {
  it.each([
    ["String: every line, the empty string too, but a trailing empty one", "a\n\n b\n", DataType.String, ["a", "", " b"]],
    ["String: an empty first line", "\nx", DataType.String, ["", "x"]],
    ["String: no lines", "", DataType.String, []],
    ["Integer: blank lines dropped", "1\n\n 2\n", DataType.Integer, [1, 2]],
  ])("%s", (_what, list, type, values) => {
    expect(listValues(list, type)).toEqual(values);
  });
});

describe("what a condition's boxes offer", () => {
  const columns = [
    { name: "City", dataType: DataType.String },
    { name: "When", dataType: DataType.DateTime },
  ];
  it("keeps a column the filter no longer has, marked missing", () => {
    const row: ConditionRow = { ...BlankCondition, column: "Town", dataType: DataType.String };
    expect(columnOptions(row, { columns, rowNumbers: false })).toEqual([
      { value: "Town", label: "Town (missing)" },
      { value: "City", label: "City" },
      { value: "When", label: "When" },
    ]);
    expect(columnOptions({ ...row, column: "City" }, { columns, rowNumbers: false }).map((o) => o.value)).toEqual(["City", "When"]);
  });
  it.each([
    ["a date condition of a filter that reads data dates", DataType.DateTime, true, [0, 1, 2]],
    ["a variant condition", DataType.Variant, true, [0, 2]],
    ["a date condition of a filter without data dates", DataType.DateTime, false, [0, 2]],
  ])("offers %s its base dates", (_what, type, fromData, sources) => {
    expect(dateSourcesFor(type, fromData)).toEqual(sources);
  });
  it("counts a period from the current date once its condition is no date condition", () => {
    const row: ConditionRow = { ...BlankCondition, column: "When", dataType: DataType.Variant, relation: 20, dateSource: 1 };
    expect(fitted(row, columns).dateSource).toBe(0);
    expect(fitted({ ...row, dataType: DataType.DateTime }, columns).dateSource).toBe(1);
  });
});
