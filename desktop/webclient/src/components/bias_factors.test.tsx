import { type ReactElement, isValidElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { IQZSamplingUniqueValuesDataExtension_GUID } from "../generated/qz.dataset_engines";
import type { WizardScope } from "../wizards/wizard";
import { type BiasFactors, type BiasSource, type BiasValue, BiasedMethod, FactorTexts, FactorsShown, ListedValues, keepFactor, pagesAround, parseFactor, readBiasFactors, wrongElsewhere } from "./bias_factors";
import { UsedColumnUsage } from "./used_columns";

// A unique-values list: its values (null for the null), their counts, and the factors stored
// by its factors data (1.0 beyond them).
interface ListFixture {
  readonly values: readonly (string | null)[];
  readonly counts?: readonly number[];
  readonly factors?: number[];
  readonly withFactors?: boolean;
  // The unique values are computed (their object is there either way).
  readonly computed?: boolean;
}

// The node as the step asks it: its method, its columns (name, usage) and the statistics
// items of its tuned input by column index (undefined: no item; null: an item without unique
// values).
function node(options: { method?: number; columns: readonly ([string, number] | [string, number, number])[]; lists?: readonly (ListFixture | null | undefined)[]; statistics?: boolean }) {
  const asked: string[] = [];
  const writes: [number, number][] = [];
  const dataOf = (list: ListFixture) => {
    const stored = list.factors ?? [];
    return {
      Factors: async (i: bigint) => stored[Number(i)] ?? 1,
      SetFactor: async (i: bigint, v: number) => {
        while (stored.length < list.values.length) stored.push(1);
        stored[Number(i)] = v;
        writes.push([Number(i), v]);
      },
    };
  };
  const itemOf = (list: ListFixture | null) => ({
    get_Computed: async () => (!list || list.computed === false ? 0 : list.counts ? (1 << 7) | (1 << 8) : 1 << 7),
    get_UniqueValues: async () =>
      list && {
        get_Count: async () => BigInt(list.values.length),
        IsNull: async (i: bigint) => list.values[Number(i)] === null,
        AsString: async (i: bigint) => list.values[Number(i)] ?? "",
        RefCounts: async (i: bigint) => BigInt(list.counts?.[Number(i)] ?? 0),
        get_Extensions: async () => ({
          FindExtension: async (iid: string) => {
            asked.push(iid);
            const found = list.withFactors !== false && iid === IQZSamplingUniqueValuesDataExtension_GUID;
            return { Result: found, Extension: found ? { $queryInterface: async () => ({ get_Data: async () => dataOf(list) }) } : null };
          },
        }),
      },
  });
  const lists = options.lists ?? [];
  const statistics = {
    get_Count: async () => lists.length,
    getItem: async (i: number) => {
      const list = lists[i];
      return list === undefined ? null : itemOf(list);
    },
  };
  const source = {
    method: async () => options.method ?? BiasedMethod,
    columnDefs: async () => ({
      get_Count: async () => options.columns.length,
      getItem: async (i: number) => ({
        get_Name: async () => options.columns[i]![0],
        get_DisplayName: async () => "",
        get_UsageType: async () => options.columns[i]![1],
        get_DataKind: async () => options.columns[i]![2] ?? 2,
      }),
    }),
    tunedSource: async () => ({ $queryInterface: async () => (options.statistics === false ? null : { get_Statistics: async () => statistics }) }),
  } as unknown as BiasSource;
  return { source, asked, writes };
}

const U = UsedColumnUsage.Used;
const N = UsedColumnUsage.None;
const cities: ListFixture = { values: [null, "Kyiv", "Oslo", "Rome"], counts: [1, 6, 7, 7], factors: [1, 1, 2] };

// What the step shows of what it read: the state, the column, each value (text, rows, factor).
function shown(found: BiasFactors) {
  if (found.state !== "values") return { state: found.state, ...("column" in found ? { column: found.column } : {}) };
  return { state: found.state, column: found.column, values: found.values.map((v) => [v.text, v.rows, v.factor]), more: found.more };
}
const valuesOf = (values: BiasValue[], more = 0n, first = 0): BiasFactors => ({ state: "values", column: "City", values, first, total: BigInt(first + values.length) + more, more, data: {} as never });

describe("the biased column's values and factors", () => {
  it.each<[string, Parameters<typeof node>[0], ReturnType<typeof shown>]>([
    ["another method", { method: 2, columns: [["City", U]], lists: [cities] }, { state: "notBiased" }],
    ["no column marked used", { columns: [["City", N], ["Amount", N]], lists: [cities, cities] }, { state: "noColumn" }],
    ["no statistics", { columns: [["City", U]], statistics: false }, { state: "uncounted", column: "City" }],
    ["no item of the column", { columns: [["City", U]], lists: [] }, { state: "uncounted", column: "City" }],
    ["an item without unique values", { columns: [["City", U]], lists: [null] }, { state: "uncounted", column: "City" }],
    ["unique values not computed", { columns: [["City", U]], lists: [{ ...cities, computed: false }] }, { state: "uncounted", column: "City" }],
    ["no values", { columns: [["City", U]], lists: [{ values: [] }] }, { state: "empty", column: "City" }],
    // A continuous column has rows but no counted values (its list stays empty).
    ["a continuous column", { columns: [["Amount", U, 1]], lists: [{ values: [] }] }, { state: "continuous", column: "Amount" }],
    ["a continuous column before the counting", { columns: [["Amount", U, 1]], lists: [null] }, { state: "continuous", column: "Amount" }],
    ["a column of no kind", { columns: [["City", U, 0]], lists: [{ values: ["Kyiv"], factors: [2] }] }, { state: "values", column: "City", values: [["Kyiv", null, 2]], more: 0n }],
    ["values without the factors", { columns: [["City", U]], lists: [{ ...cities, withFactors: false }] }, { state: "noFactors", column: "City" }],
    [
      // The first column marked used is the biased one; the null as the client shows it, the
      // counts, the stored factors and 1.0 beyond them.
      "the first used column's values",
      { columns: [["Id", N], ["City", U], ["Amount", U]], lists: [{ values: ["1"] }, cities, { values: ["5"] }] },
      {
        state: "values",
        column: "City",
        values: [
          [null, 1n, 1],
          ["Kyiv", 6n, 1],
          ["Oslo", 7n, 2],
          ["Rome", 7n, 1],
        ],
        more: 0n,
      },
    ],
    [
      "values without counts",
      { columns: [["City", U]], lists: [{ values: ["Kyiv", "Oslo"], factors: [0.5] }] },
      {
        state: "values",
        column: "City",
        values: [
          ["Kyiv", null, 0.5],
          ["Oslo", null, 1],
        ],
        more: 0n,
      },
    ],
  ])("%s", async (_what, fixture, wanted) => {
    const { source, asked } = node(fixture);
    expect(shown(await readBiasFactors(source))).toEqual(wanted);
    for (const iid of asked) expect(iid).toBe(IQZSamplingUniqueValuesDataExtension_GUID);
  });

  it("lists the first values of a long list and counts the others", async () => {
    const values = Array.from({ length: ListedValues + 5 }, (_, i) => String(i));
    const found = await readBiasFactors(node({ columns: [["Id", U]], lists: [{ values }] }).source);
    expect(found.state === "values" && [found.values.length, found.values.at(-1)?.text, found.more]).toEqual([ListedValues, String(ListedValues - 1), 5n]);
  });

  // Every value is on a page: pages of ListedValues from a multiple of it, the last page for an
  // index past the list; each value with its own index, rows and factor.
  it.each<[string, number, [number, number, string | undefined, string | undefined, bigint]]>([
    ["the first page", 0, [0, ListedValues, "0", String(ListedValues - 1), BigInt(ListedValues + 5)]],
    ["the second page", ListedValues, [ListedValues, ListedValues, String(ListedValues), String(2 * ListedValues - 1), 5n]],
    ["the last page, of the values left", 2 * ListedValues, [2 * ListedValues, 5, String(2 * ListedValues), String(2 * ListedValues + 4), 0n]],
    ["an index inside a page starts at the page", 2 * ListedValues + 3, [2 * ListedValues, 5, String(2 * ListedValues), String(2 * ListedValues + 4), 0n]],
    ["an index past the list gives the last page", 9 * ListedValues, [2 * ListedValues, 5, String(2 * ListedValues), String(2 * ListedValues + 4), 0n]],
    ["below 0, the first page", -3, [0, ListedValues, "0", String(ListedValues - 1), BigInt(ListedValues + 5)]],
  ])("%s", async (_what, first, [from, count, firstText, lastText, more]) => {
    const values = Array.from({ length: 2 * ListedValues + 5 }, (_, i) => String(i));
    const counts = values.map((_, i) => i + 1);
    const factors = values.map((_, i) => i / 10);
    const found = await readBiasFactors(node({ columns: [["Id", U]], lists: [{ values, counts, factors }] }).source, first);
    if (found.state !== "values") throw new Error(found.state);
    expect([found.first, found.values.length, found.values[0]?.text, found.values.at(-1)?.text, found.more, found.total]).toEqual([from, count, firstText, lastText, more, BigInt(values.length)]);
    for (const v of found.values) expect([v.index, v.rows, v.factor]).toEqual([Number(v.text), BigInt(v.index + 1), v.index / 10]);
  });
});

describe("a factor as typed", () => {
  it.each<[string, number | null]>([
    ["2", 2],
    ["0", 0],
    [" 1.5 ", 1.5],
    ["1,5", 1.5],
    // Any finite real: one of 0 or less keeps none of the value's rows.
    ["-1", -1],
    ["-0,25", -0.25],
    ["-1e3", -1000],
    ["", null],
    ["two", null],
    ["NaN", null],
    ["Infinity", null],
    ["-Infinity", null],
    ["1e400", null],
  ])("%j", (text, factor) => {
    expect(parseFactor(text)).toBe(factor);
  });
});

describe("a value's kept factor", () => {
  function fixture() {
    const { source, writes } = node({ columns: [["City", U]], lists: [{ ...cities, factors: [1, 1, 2] }] });
    const kept = new Map<string, { caption: string; write: () => Promise<void>; prepare?: () => Promise<() => Promise<void>> }>();
    const session = {
      keepChange: (key: string, caption: string, write: () => Promise<void>, prepare?: () => Promise<() => Promise<void>>) => void kept.set(key, { caption, write, prepare }),
    };
    return { source, writes, kept, scope: { session } as unknown as WizardScope };
  }

  it.each<[string, number, number | null, [number, number][], number]>([
    ["a new factor", 1, 2, [[1, 2]], 2],
    ["the factor it has", 2, 2, [], 2],
    ["a value whose factor is not stored yet", 3, 0, [[3, 0]], 0],
    ["a negative factor", 1, -2, [[1, -2]], -2],
    // Not a finite number: nothing is written (the step holds the wizard).
    ["no factor", 1, null, [], 1],
  ])("%s", async (_what, index, factor, written, after) => {
    const { source, writes, kept, scope } = fixture();
    const found = await readBiasFactors(source);
    if (found.state !== "values") throw new Error(found.state);
    const value = found.values[index]!;
    const before = value.factor;
    keepFactor(scope, `sampling-factor:${index}`, `Factor ${value.text}`, found.data, value, factor);
    const change = kept.get(`sampling-factor:${index}`)!;
    expect(change.caption).toBe(`Factor ${value.text}`);
    const back = await change.prepare!();
    await change.write();
    expect(writes).toEqual(written);
    expect(await found.data.Factors(BigInt(index))).toBe(after);
    // Written before Finish, Cancel gives the value its factor back.
    await back();
    expect(await found.data.Factors(BigInt(index))).toBe(before);
  });
});

describe("the factors step as shown", () => {
  const data = {} as never;
  const values: BiasValue[] = [
    { index: 0, text: null, rows: 1n, factor: 1 },
    { index: 1, text: "Kyiv", rows: 6n, factor: 1 },
    { index: 2, text: "Oslo", rows: 7n, factor: 2 },
  ];
  const shownHtml = (found: BiasFactors, typed: Record<string, string> = {}, more: { refusal?: (v: BiasValue) => string | null; runError?: string } = {}) =>
    renderToStaticMarkup(<FactorsShown found={found} typed={typed} refusal={more.refusal ?? (() => null)} change={() => {}} count={() => {}} runError={more.runError ?? null} />);
  // Per row of the table: the value, its rows and the factor field's text.
  const rows = (html: string) =>
    [...(/<tbody>(.*?)<\/tbody>/.exec(html)?.[1] ?? "").matchAll(/<tr[^>]*>(.*?)<\/tr>/g)].map((r) => [
      ...[...r[1]!.matchAll(/<td[^>]*>([^<]*)</g)].map((c) => c[1]!).filter((t) => t !== ""),
      /value="([^"]*)"/.exec(r[1]!)?.[1],
    ]);

  it("lists each value with its rows and its factor, the null as the client shows nulls", () => {
    const html = shownHtml(valuesOf(values));
    expect(rows(html)).toEqual([
      ["(null)", "1", "1"],
      ["Kyiv", "6", "1"],
      ["Oslo", "7", "2"],
    ]);
    expect(html).toContain("<th>Rows</th>");
    expect(html).toContain('class="bias-factors-null"');
    expect(html).toContain('aria-label="Factor Oslo"');
    expect(html).not.toContain(FactorTexts.invalid);
  });

  it("shows the factors as typed, a wrong one with its text, a refused one with the server's", () => {
    const html = shownHtml(valuesOf(values), { "City:0": "-1", "City:1": "x", "City:2": "3", "Town:0": "5" }, { refusal: (v) => (v.index === 2 ? "Index value 2 is out of range" : null) });
    expect(rows(html).map((r) => r.at(-1))).toEqual(["-1", "x", "3"]);
    expect(html.split(FactorTexts.invalid).length - 1).toBe(1);
    expect(html).toContain("Index value 2 is out of range");
  });

  it("leaves the rows out without counts", () => {
    const html = shownHtml(valuesOf(values.map((v) => ({ ...v, rows: null }))));
    expect(html).not.toContain("<th>Rows</th>");
    expect(rows(html)[1]).toEqual(["Kyiv", "1"]);
    expect(html).not.toContain("bias-factors-pages");
  });

  // The page's place in the list, and the buttons to the pages before and after it.
  it.each<[string, number, bigint, string, boolean, boolean]>([
    ["the first of two pages", 0, 5n, FactorTexts.page(1, 3, 8n), true, false],
    ["a page between two", ListedValues, 5n, FactorTexts.page(ListedValues + 1, ListedValues + 3, BigInt(ListedValues) + 8n), false, false],
    ["the last page", ListedValues, 0n, FactorTexts.page(ListedValues + 1, ListedValues + 3, BigInt(ListedValues) + 3n), false, true],
  ])("%s", (_what, first, more, place, previousOff, nextOff) => {
    const html = shownHtml(valuesOf(values, more, first));
    expect(html).toContain(place);
    const button = (text: string) => new RegExp(`<button[^>]*>(?:(?!</button>).)*${text}`).exec(html)?.[0] ?? "";
    expect([button(FactorTexts.previous).includes("disabled"), button(FactorTexts.next).includes("disabled")]).toEqual([previousOff, nextOff]);
  });

  // Where the buttons lead.
  it.each<[string, number, bigint, ReturnType<typeof pagesAround>]>([
    ["one page", 0, 0n, null],
    ["the first of two", 0, 5n, { previous: null, next: ListedValues }],
    ["a page between two", ListedValues, 5n, { previous: 0, next: 2 * ListedValues }],
    ["the last of three", 2 * ListedValues, 0n, { previous: ListedValues, next: null }],
  ])("the buttons of %s", (_what, first, more, pages) => {
    expect(pagesAround({ first, more })).toEqual(pages);
  });

  it.each<[string, BiasFactors, string | undefined, string[]]>([
    ["another method", { state: "notBiased" }, undefined, [FactorTexts.notBiased.replace(/"/g, "&quot;")]],
    ["no column", { state: "noColumn" }, undefined, [FactorTexts.noColumn]],
    ["values not counted: how to count them", { state: "uncounted", column: "City" }, undefined, [FactorTexts.uncounted("City"), FactorTexts.count]],
    ["a run that failed", { state: "uncounted", column: "City" }, "No statistics", [FactorTexts.uncounted("City"), "bias-factors-run-error", "No statistics"]],
    ["no values", { state: "empty", column: "City" }, undefined, [FactorTexts.empty("City").replace(/'/g, "&#x27;")]],
    ["a continuous column", { state: "continuous", column: "Amount" }, undefined, [FactorTexts.continuous("Amount").replace(/'/g, "&#x27;"), "bias-factors-continuous"]],
  ])("%s", (_what, found, runError, texts) => {
    const html = shownHtml(found, {}, runError ? { runError } : {});
    for (const t of texts) expect(html).toContain(t);
    expect(html).not.toContain("bias-factors\"");
  });

  // A factor that is not a number holds the wizard wherever it was typed: one not in the fields
  // shown is named above them (its page, or its column when another column is the biased one).
  const onPage = (first: number, total: number) => valuesOf(values, BigInt(total - first - values.length), first);
  it.each<[string, BiasFactors, Record<string, string>, ReturnType<typeof wrongElsewhere>]>([
    ["none wrong", onPage(ListedValues, 1005), { "City:3": "2", "City:1004": "-1" }, { pages: [], columns: [] }],
    ["a wrong one in the fields shown", onPage(ListedValues, 1005), { [`City:${ListedValues + 1}`]: "x" }, { pages: [], columns: [] }],
    ["a wrong one on the page before", onPage(ListedValues, 1005), { "City:3": "x" }, { pages: [{ first: 1, last: ListedValues }], columns: [] }],
    [
      "wrong ones on the pages around, two on one",
      onPage(ListedValues, 2 * ListedValues + 5),
      { [`City:${2 * ListedValues + 4}`]: "", "City:0": "x", "City:7": "y", "City:8": "3" },
      {
        pages: [
          { first: 1, last: ListedValues },
          { first: 2 * ListedValues + 1, last: 2 * ListedValues + 5 },
        ],
        columns: [],
      },
    ],
    ["a wrong one of another column", onPage(0, 3), { "Town:1": "x", "Town:2": "y", "City:1": "2" }, { pages: [], columns: ["Town"] }],
    ["a column whose name holds a colon", onPage(0, 3), { "A:B:1": "x" }, { pages: [], columns: ["A:B"] }],
    ["no values shown", { state: "notBiased" }, { "City:1": "x" }, { pages: [], columns: ["City"] }],
  ])("%s", (_what, found, typed, wrong) => {
    expect(wrongElsewhere(found, typed)).toEqual(wrong);
  });

  // The elements of a tree whose props hold the text.
  const withText = (node: unknown, text: string): ReactElement<{ text?: string; onClick?: () => void }>[] => {
    if (Array.isArray(node)) return node.flatMap((n) => withText(n, text));
    if (!isValidElement<{ text?: string; children?: unknown }>(node)) return [];
    return [...(node.props.text === text ? [node] : []), ...withText(node.props.children, text)];
  };

  it("names a wrong factor of another page on every page, with a button to its page", () => {
    const typed = { "City:1": "x" };
    const pages: number[] = [];
    const props = { typed, refusal: () => null, change: () => {}, count: () => {}, page: (first: number) => void pages.push(first), runError: null };
    const second = valuesOf(
      values.map((v) => ({ ...v, index: v.index + ListedValues })),
      5n,
      ListedValues,
    );
    const html = renderToStaticMarkup(<FactorsShown found={second} {...props} />);
    expect(html).toContain(FactorTexts.wrongPage(1, ListedValues));
    expect(html).toContain(FactorTexts.showPage(1, ListedValues));
    expect(html).not.toContain(FactorTexts.invalid);
    const buttons = withText(FactorsShown({ found: second, ...props }), FactorTexts.showPage(1, ListedValues));
    expect(buttons).toHaveLength(1);
    buttons[0]!.props.onClick!();
    expect(pages).toEqual([0]);
    // On its own page the field says so, and nothing above it.
    const first = shownHtml(valuesOf(values, BigInt(ListedValues + 5)), typed);
    expect(first).not.toContain("bias-factors-wrong");
    expect(first.split(FactorTexts.invalid).length - 1).toBe(1);
  });

  it("names a wrong factor of another column, whatever the step shows", () => {
    for (const found of [valuesOf(values), { state: "notBiased" } as const, { state: "uncounted", column: "City" } as const]) {
      const html = shownHtml(found, { "Town:0": "x" });
      expect(html).toContain(FactorTexts.wrongColumn("Town"));
    }
  });
});
