import { describe, expect, it } from "vitest";

import type { IQZReplaceTable_Proxy } from "../../generated/qz.replace.rpc";
import { DataType } from "../../propedit/formats";
import { NullGuid, ReplaceMode, type ReplaceTableState, RuleType, duplicateRows, readReplaceTable, readSnapshot, restoreSnapshot, writeReplaceTable } from "./replace_table";

// A value as the server keeps it: its type, null or a text (or the variant set, with its
// text); a float's text has 15 digits, as a locale's text of it may.
class FakeValue {
  text: string | null = null;
  exact: unknown = undefined;
  constructor(public type: number) {}
  async set_DataType(t: number) {
    // The stored value converted: a number's text kept, the exact variant given up.
    this.type = t;
    this.exact = undefined;
  }
  async get_DataType() {
    return this.type;
  }
  async get_IsNull() {
    return this.text === null;
  }
  async get_AsString() {
    if (this.text !== null && this.type === DataType.Float) return String(Number(Number(this.text).toPrecision(15)));
    return this.text ?? "";
  }
  async get_AsVariant() {
    if (this.exact !== undefined) return this.exact;
    return this.type === DataType.Integer || this.type === DataType.Float ? Number(this.text) : this.text;
  }
  async set_AsString(v: string) {
    if (this.type === DataType.Integer && !/^-?\d+$/.test(v)) throw new Error(`"${v}" is not a valid integer value`);
    if (this.type === DataType.Float && !Number.isFinite(Number(v))) throw new Error(`"${v}" is not a valid floating point value`);
    this.text = v;
    this.exact = undefined;
  }
  async set_AsVariant(v: unknown) {
    this.text = String(v);
    this.exact = v;
  }
  async Clear() {
    this.text = null;
    this.exact = undefined;
  }
}

class FakeList<T> {
  readonly items: T[] = [];
  constructor(private readonly make: () => T) {}
  async get_Count() {
    return this.items.length;
  }
  async getItem(i: number) {
    return this.items[i] ?? null;
  }
  async get_Add() {
    const item = this.make();
    this.items.push(item);
    return item;
  }
  async Delete(i: number) {
    this.items.splice(i, 1);
  }
}

function fakeTable(inputType: number, calls: string[]) {
  const pair = () => {
    const value = new FakeValue(inputType);
    // A new item's replacement has the table's output type.
    const by = new FakeValue(s.output === DataType.None ? inputType : s.output);
    return { value, by, get_DataValue: async () => value, get_ReplaceBy: async () => by };
  };
  const rule = () => {
    const r: { expression: string; replacement: string; type: number } = { expression: "", replacement: "", type: RuleType.Value };
    return {
      r,
      get_RegularExpression: async () => r.expression,
      set_RegularExpression: async (v: string) => void (r.expression = v),
      get_Replacement: async () => r.replacement,
      set_Replacement: async (v: string) => void (r.replacement = v),
      get_ReplacementType: async () => r.type,
      set_ReplacementType: async (v: number) => void (r.type = v),
    };
  };
  const pairs = new FakeList(pair);
  const rules = new FakeList(rule);
  const other = new FakeValue(inputType);
  const s = { mode: 0, other: false, otherRegex: false, cs: false, precision: 0, output: 0, source: NullGuid, duplicates: [] as number[] };
  const set =
    <K extends keyof typeof s>(k: K) =>
    async (v: (typeof s)[K]) => {
      calls.push(String(k));
      s[k] = v;
    };
  // The output type converts the stored results at once (the replacement for other values
  // only while other values are replaced); a variant target converts nothing.
  const setOutput = async (v: number) => {
    await set("output")(v);
    const target = v === DataType.None ? inputType : v;
    if (target === DataType.Variant) return;
    for (const p of pairs.items) if (p.by.type !== target) await p.by.set_DataType(target);
    if (s.other && other.type !== target) await other.set_DataType(target);
  };
  const table = {
    get_Items: async () => pairs,
    get_RegularExpressions: async () => rules,
    get_ReplacementForOther: async () => other,
    get_ReplaceMode: async () => s.mode,
    set_ReplaceMode: set("mode"),
    get_ReplaceOther: async () => s.other,
    set_ReplaceOther: set("other"),
    get_ReplaceOtherRegex: async () => s.otherRegex,
    set_ReplaceOtherRegex: set("otherRegex"),
    get_CaseSensivity: async () => s.cs,
    set_CaseSensivity: set("cs"),
    get_Precision: async () => s.precision,
    set_Precision: set("precision"),
    get_OutputDataType: async () => s.output,
    set_OutputDataType: setOutput,
    get_ReplaceSourceID: async () => s.source,
    set_ReplaceSourceID: set("source"),
    GetDuplicates: async () => s.duplicates,
    SortAsync: async () => {
      calls.push("sort");
      return { get_Finished: async () => true, get_Failed: async () => false, RaiseException: async () => undefined };
    },
  };
  return { table: table as unknown as IQZReplaceTable_Proxy, pairs, rules, other, s };
}

const Written: ReplaceTableState = {
  mode: ReplaceMode.Table,
  pairs: [
    { value: "Oslo", replaceBy: "OSL" },
    { value: "Bergen", replaceBy: "BGO" },
  ],
  rules: [{ expression: "(\\d+)", replacement: "<$1>", type: RuleType.Expression }],
  replaceOther: true,
  replaceOtherRegex: false,
  other: "other",
  caseSensitive: true,
  precision: 0.5,
  outputType: 0,
  source: NullGuid,
  duplicates: [],
  sort: false,
};

describe("a replacement table edited in the page", () => {
  it("is written whole and reads back as it was written", async () => {
    const calls: string[] = [];
    const fake = fakeTable(DataType.String, calls);
    await writeReplaceTable(fake.table, Written);
    expect(await readReplaceTable(fake.table)).toEqual(Written);
    // The output type converts the stored results (the replacement for other values only while
    // other values are replaced): it goes after ReplaceOther and before the pairs; the method last.
    expect(calls.slice(0, 2)).toEqual(["other", "output"]);
    expect(calls.at(-1)).toBe("mode");
  });

  it("keeps a null text of a string apart from the empty text", async () => {
    const fake = fakeTable(DataType.String, []);
    const pairs = [
      { value: null, replaceBy: "none" },
      { value: "", replaceBy: null },
    ];
    await writeReplaceTable(fake.table, { ...Written, pairs, other: null });
    expect(fake.pairs.items.map((p) => [p.value.text, p.by.text])).toEqual([
      [null, "none"],
      ["", null],
    ]);
    expect(fake.other.text).toBeNull();
    expect((await readReplaceTable(fake.table)).pairs).toEqual(pairs);
  });

  it("drops the pairs and rules past the rows and keeps the order of the rows", async () => {
    const fake = fakeTable(DataType.String, []);
    await writeReplaceTable(fake.table, Written);
    await writeReplaceTable(fake.table, { ...Written, pairs: [{ value: "Bergen", replaceBy: "B" }], rules: [] });
    const read = await readReplaceTable(fake.table);
    expect(read.pairs).toEqual([{ value: "Bergen", replaceBy: "B" }]);
    expect(read.rules).toEqual([]);
  });

  it.each([
    ["a text column keeps an empty text", DataType.String, "", ""],
    ["a number column takes an empty text as null", DataType.Integer, "", null],
    ["a number column takes its digits", DataType.Integer, "12", "12"],
  ])("%s", async (_what, type, text, stored) => {
    const fake = fakeTable(type, []);
    await writeReplaceTable(fake.table, { ...Written, pairs: [{ value: text, replaceBy: text }], rules: [], replaceOther: false });
    expect(fake.pairs.items[0]!.value.text).toBe(stored);
  });

  it("passes a value the server refuses on as the server's text", async () => {
    const fake = fakeTable(DataType.Integer, []);
    await expect(writeReplaceTable(fake.table, { ...Written, pairs: [{ value: "abc", replaceBy: "1" }] })).rejects.toThrow('"abc" is not a valid integer value');
  });

  it("sorts on the server after the pairs only when asked", async () => {
    const calls: string[] = [];
    const fake = fakeTable(DataType.String, calls);
    await writeReplaceTable(fake.table, Written);
    expect(calls).not.toContain("sort");
    await writeReplaceTable(fake.table, { ...Written, sort: true });
    expect(calls.at(-1)).toBe("sort");
  });

  it("leaves the other replacement alone unless other values are replaced", async () => {
    const fake = fakeTable(DataType.String, []);
    fake.other.text = "kept";
    await writeReplaceTable(fake.table, { ...Written, replaceOther: false, other: "new" });
    expect(fake.other.text).toBe("kept");
  });
});

describe("a replacement table the server refuses", () => {
  it("gets back every setting, pair and rule it held, each value exactly", async () => {
    const calls: string[] = [];
    const fake = fakeTable(DataType.Float, calls);
    await writeReplaceTable(fake.table, { ...Written, pairs: [{ value: "1", replaceBy: "2" }], rules: [], other: "0.5" });
    // A value no text gives back (its text has 15 digits).
    const exact = 0.1 + 0.2;
    await fake.pairs.items[0]!.by.set_AsVariant(exact);
    const before = await readSnapshot(fake.table);
    const refused = { ...Written, mode: ReplaceMode.Source, source: "{6F1D2B7E-0000-4000-8000-000000000001}", outputType: DataType.String, precision: 2, pairs: [{ value: "5", replaceBy: "6" }, { value: "abc", replaceBy: "7" }, { value: "8", replaceBy: "9" }] };
    await expect(writeReplaceTable(fake.table, refused)).rejects.toThrow('"abc" is not a valid floating point value');
    expect(await readSnapshot(fake.table)).toEqual(before);
    expect(fake.pairs.items.map((p) => [p.value.text, p.by.exact])).toEqual([["1", exact]]);
    expect(fake.s.mode).toBe(ReplaceMode.Table);
  });

  it("gets back each value's data type, the replacement for other values converted with the results", async () => {
    const fake = fakeTable(DataType.Integer, []);
    await writeReplaceTable(fake.table, { ...Written, pairs: [{ value: "1", replaceBy: "2" }], rules: [], other: "3", outputType: DataType.Float });
    const before = await readSnapshot(fake.table);
    expect([fake.pairs.items[0]!.by.type, fake.other.type]).toEqual([DataType.Float, DataType.Float]);
    // Other values no longer replaced and the output type back to the input's: the results
    // become integers, the replacement for other values stays as it was.
    await writeReplaceTable(fake.table, { ...Written, pairs: [{ value: "1", replaceBy: "2" }], rules: [], replaceOther: false, outputType: DataType.None });
    expect(fake.pairs.items[0]!.by.type).toBe(DataType.Integer);
    await restoreSnapshot(fake.table, before);
    expect(await readSnapshot(fake.table)).toEqual(before);
    expect([fake.pairs.items[0]!.by.type, fake.other.type]).toEqual([DataType.Float, DataType.Float]);
  });

  it("is put back by its snapshot after a write the server took", async () => {
    const fake = fakeTable(DataType.String, []);
    await writeReplaceTable(fake.table, Written);
    const before = await readSnapshot(fake.table);
    await writeReplaceTable(fake.table, { ...Written, pairs: [], rules: [], replaceOther: false, caseSensitive: false, mode: ReplaceMode.None });
    await restoreSnapshot(fake.table, before);
    expect(await readReplaceTable(fake.table)).toEqual(Written);
  });
});

describe("the substitution input of a table", () => {
  const guid = "{6F1D2B7E-0000-4000-8000-000000000001}";
  it.each([
    ["kept for a substitution table", ReplaceMode.Source, guid],
    ["cleared for manual input", ReplaceMode.Table, NullGuid],
    ["kept when the values are left unchanged", ReplaceMode.None, guid],
  ])("%s", async (_what, mode, written) => {
    const fake = fakeTable(DataType.String, []);
    fake.s.source = guid;
    await writeReplaceTable(fake.table, { ...Written, mode, source: guid });
    expect(fake.s.source).toBe(written);
  });
});

describe("the duplicated pairs marked", () => {
  const pairs = (...values: (string | null)[]) => values.map((value) => ({ value, replaceBy: "x" }));
  it.each([
    ["both rows of abc and ABC without case", pairs("abc", "d", "ABC"), [2], false, [0, 2]],
    ["the later row and its first equal", pairs("a", "a", "a"), [1, 2], false, [0, 1, 2]],
    ["null keys", pairs(null, "b", null), [2], false, [0, 2]],
    ["a position past the rows is ignored", pairs("a"), [5], false, []],
    ["with case only the server's position when no earlier equal", pairs("abc", "ABC"), [1], true, [1]],
    ["the numbers of a numeric column written two ways", pairs("10", "7", "10.0"), [2], false, [0, 2]],
    ["a decimal comma", pairs("2.5", "2,5"), [1], false, [0, 1]],
    ["an equal text before an equal number", pairs("1.0", "1", "1"), [2], false, [1, 2]],
  ])("%s", (_what, rows, duplicates, caseSensitive, marked) => {
    expect([...duplicateRows({ pairs: rows, duplicates, caseSensitive })].sort()).toEqual(marked);
  });
});
