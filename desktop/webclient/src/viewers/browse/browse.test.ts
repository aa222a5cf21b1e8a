// The table view's viewer over a stand-in of the view's pages: cells merged over their
// column's style, the pages kept under the cap, a page of another generation dropped and the
// grid told to read again, the columns in the grid only.
import { describe, expect, it, vi } from "vitest";

import type { TQZBrowseViewDataPage, TQZBrowseViewValueAttribute } from "../../generated/qz.views";
import { EAbort } from "../../generated/qz.core.rpc";
import type { ViewFollow } from "../../registries/view_vendors";
import { followOutput } from "../follow";
import { BrowseOptionTexts, type BrowseOptionsLike, CompareType, DefaultSearchSettings, GridOptionNames, type SearchLike, SearchMode, type SearchParamsLike, readOptions, runSearch, writeOption, decodeMarks, groupStarts, asciiLower, DefaultSortSettings, type SortSettingsLike, readSortSettings, writeSortSettings, BrowseSortTexts, DefaultGridOptions, leadingColumns, shownText, type BrowseData, type BrowseFormatAccess, BrowseFormatTexts, applyFormats, formatPreview, formattable, BrowseFilterTexts, type BrowseFilterControl, BrowseLineTexts, applyFilter, BrowsePrepareTexts, type BrowseViewAccess, openBrowseView, prepareNotice, BrowseViewSource, CellKind, MaxCellsPerRequest, MaxCopyCells, browseColumns, cellRange, clipboardCell, copyCells, inRange, lineIndex, mergeCell, pageRows, followComputation, type ComputationTracker, editGroupKeys, type GroupKeysEdit } from "./browse";

const text = (t: string): TQZBrowseViewValueAttribute => ({ Kind: CellKind.ValueText, Value: t });
const align = (a: number): TQZBrowseViewValueAttribute => ({ Kind: CellKind.HorizontalAlignment, Value: a });
const style = (s: number): TQZBrowseViewValueAttribute => ({ Kind: CellKind.Style, Value: s });
const rightDefaults = [text(""), align(1), style(0)];

// Rows of "r<source row>" in one column, under a generation the test sets.
class Pages implements BrowseData {
  generation = 1n;
  rowCount = 10_000_000n;
  calls: [number, number][] = [];
  async GetDataPage(columns: number[], first: bigint, last: bigint): Promise<TQZBrowseViewDataPage> {
    this.calls.push([Number(first), Number(last)]);
    const end = last >= this.rowCount ? this.rowCount - 1n : last;
    const Cells: TQZBrowseViewValueAttribute[][][] = [];
    const RecIndexes: bigint[] = [];
    for (let r = first; r <= end; ++r) {
      Cells.push(columns.map(() => [text(`r${r}`)]));
      RecIndexes.push(r);
    }
    return { Generation: this.generation, RowCount: this.rowCount, FirstRow: first, Cells, RecIndexes };
  }
}

function ask(source: BrowseViewSource, startRow: number, endRow: number) {
  return new Promise<{ rows: Record<string, unknown>[]; lastRow?: number } | "failed">((resolve) =>
    source.getRows({
      startRow,
      endRow,
      successCallback: (rows: Record<string, unknown>[], lastRow?: number) => resolve({ rows, lastRow }),
      failCallback: () => resolve("failed"),
      sortModel: [],
      filterModel: null,
    } as never),
  );
}

describe("the table view's viewer", () => {
  it("merges a cell's list over its column's default style", () => {
    expect(mergeCell(rightDefaults, [text("42")])).toEqual({ text: "42", align: 1, italic: false, isNull: false });
    expect(mergeCell(rightDefaults, [align(2), style(2)])).toEqual({ text: "", align: 2, italic: true, isNull: true });
    expect(mergeCell([text(""), align(2), style(0)], [style(2)])).toEqual({ text: "", align: 2, italic: true, isNull: true });
  });

  it("keeps a page's cells under the cap", () => {
    for (const [columns, rows] of [
      [1, 100],
      [20, 100],
      [1000, 65],
      [100_000, 1],
    ] as const) {
      expect(pageRows(columns)).toBe(rows);
      expect(pageRows(columns) * columns <= MaxCellsPerRequest || pageRows(columns) === 1).toBe(true);
    }
  });

  it("shows a Boolean column's values as true and false", async () => {
    const pages = new Pages();
    pages.GetDataPage = async (_c, first) => ({ Generation: 1n, RowCount: 2n, FirstRow: first, Cells: [[[text("True")]], [[style(2)]]], RecIndexes: [0n, 1n] });
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "f", caption: "", name: "f", source: 0, defaults: [text(""), align(2), style(0)], boolean: true }]);
    const got = await ask(source, 0, 2);
    if (got === "failed") throw new Error("failed");
    expect((got.rows[0]!.c0 as { text: string }).text).toBe("true");
    expect((got.rows[1]!.c0 as { isNull: boolean }).isNull).toBe(true);
  });

  it("drops the error of a page read before a change notice of the input, and reports one read after", async () => {
    const pages = new Pages();
    let fail: ((e: unknown) => void) | null = null;
    pages.GetDataPage = () => new Promise((_resolve, reject) => (fail = reject));
    const errors: unknown[] = [];
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "n", caption: "", name: "n", source: 0, defaults: rightDefaults }], () => undefined, (e) => errors.push(e));
    const stale = ask(source, 0, 100);
    await new Promise((r) => setTimeout(r, 0));
    source.markStale();
    fail!(new Error("Data set is not in the opened state"));
    expect(await stale).toBe("failed");
    expect(errors).toEqual([]);
    const fresh = ask(source, 0, 100);
    await new Promise((r) => setTimeout(r, 0));
    fail!(new Error("the server's error"));
    expect(await fresh).toBe("failed");
    expect(errors.map((e) => (e as Error).message)).toEqual(["the server's error"]);
  });

  it("scrolls 10,000,000 rows to the last with one page a block", async () => {
    const pages = new Pages();
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "n", caption: "", name: "n", source: 0, defaults: rightDefaults }]);
    const got = await ask(source, 9_999_900, 10_000_000);
    if (got === "failed") throw new Error("failed");
    expect(got.rows.length).toBe(100);
    expect(got.lastRow).toBe(10_000_000);
    expect((got.rows[99]!.c0 as { text: string }).text).toBe("r9999999");
    expect(got.rows[99]!.$rec).toBe(9_999_999);
    expect(pages.calls).toEqual([[9_999_900, 9_999_999]]);
  });

  it("drops a page of another generation and has the grid read again", async () => {
    const pages = new Pages();
    let stale = 0;
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "n", caption: "", name: "n", source: 0, defaults: rightDefaults }], () => ++stale);
    expect(await ask(source, 0, 100)).not.toBe("failed");
    pages.generation = 2n;
    pages.rowCount = 5n;
    expect(await ask(source, 100, 200)).toBe("failed");
    expect(stale).toBe(1);
    expect(source.rowCount).toBe(5);
    const again = await ask(source, 0, 100);
    if (again === "failed") throw new Error("failed");
    expect(again.rows.length).toBe(5);
    expect(again.lastRow).toBe(5);
    expect(stale).toBe(1);
  });

  it("shows the columns in the grid by their names, their captions beside, with their default styles", async () => {
    const asked: number[][] = [];
    const columns = await browseColumns({
      data: new Pages(),
      prepare: async () => undefined,
      columns: async () => [
        { name: "a", caption: "A", source: 1, inGrid: true },
        { name: "b", caption: "", source: 0, inGrid: true },
        { name: "c", caption: "C", source: 2, inGrid: false },
        { name: "d", caption: "", source: 3, inGrid: true, type: 1 },
      ],
      defaultStyle: async (sources) => {
        asked.push(sources);
        return sources.map(() => rightDefaults);
      },
    });
    expect(columns.map((c) => [c.field, c.headerName, c.caption, c.source])).toEqual([
      ["c1", "a", "A", 1],
      ["c0", "b", "", 0],
      ["c3", "d", "", 3],
    ]);
    expect(columns.map((c) => !!c.boolean)).toEqual([false, false, true]);
    expect(asked).toEqual([[1, 0, 3]]);
  });

  it("reads pages after a change of the rows, under the new generation, without a second read", async () => {
    const pages = new Pages();
    let stale = 0;
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "n", caption: "", name: "n", source: 0, defaults: rightDefaults }], () => ++stale);
    expect(await ask(source, 0, 100)).not.toBe("failed");
    let release!: () => void;
    const sorted = source.changeRows(
      () =>
        new Promise<void>((r) => {
          release = () => {
            pages.generation = 5n;
            r();
          };
        }),
    );
    const asked = ask(source, 0, 100);
    await Promise.resolve();
    expect(pages.calls.length).toBe(1);  // the page waits for the change
    release();
    await sorted;
    expect(await asked).not.toBe("failed");
    expect(source.generation).toBe(5n);
    expect(stale).toBe(0);
  });

  it("goes to the line the # column numbers, from 1 to the row count", () => {
    for (const [text, count, index] of [
      ["1", 10, 0],
      ["10", 10, 9],
      [" 5000000 ", 10_000_000, 4_999_999],
      ["5,000,000", 10_000_000, 4_999_999],
      ["11", 10, null],
      ["0", 10, null],
      ["-3", 10, null],
      ["2.5", 10, null],
      ["", 10, null],
      ["1e3", 10_000, null],
      ["1", 0, null],
    ] as const)
      expect(lineIndex(text, count)).toBe(index);
  });

  it("selects a rectangle of cells from either corner", () => {
    const r = cellRange({ row: 7, column: 2 }, { row: 3, column: 0 });
    expect(r).toEqual({ firstRow: 3, lastRow: 7, firstColumn: 0, lastColumn: 2 });
    for (const [row, column, inside] of [
      [3, 0, true],
      [7, 2, true],
      [5, 1, true],
      [2, 1, false],
      [8, 1, false],
      [5, 3, false],
    ] as const)
      expect(inRange(r, row, column)).toBe(inside);
    expect(inRange(null, 0, 0)).toBe(false);
  });

  it("quotes a cell's text that would break the copied lines", () => {
    for (const [text, copied] of [
      ["plain", "plain"],
      ["", ""],
      ["a\tb", '"a\tb"'],
      ["two\nlines", '"two\nlines"'],
      ['say "hi"', '"say ""hi"""'],
      ["cr\r", '"cr\r"'],
    ] as const)
      expect(clipboardCell(text)).toBe(copied);
  });

  const threeColumns = () => [
    { field: "c0", headerName: "a", caption: "", name: "a", source: 0, defaults: rightDefaults },
    { field: "c1", headerName: "b", caption: "", name: "b", source: 1, defaults: rightDefaults },
    { field: "c2", headerName: "c", caption: "", name: "c", source: 2, defaults: rightDefaults },
  ];

  it("copies the selected cells as tab-separated lines, a null cell empty", async () => {
    const pages = new Pages();
    pages.rowCount = 10n;
    pages.GetDataPage = async (columns, first, last) => {
      pages.calls.push([Number(first), Number(last)]);
      const Cells: TQZBrowseViewValueAttribute[][][] = [];
      for (let r = first; r <= last; ++r) Cells.push(columns.map((c) => (c === 2 && r === 4n ? [style(2)] : [text(`${r}:${c}`)])));
      return { Generation: 1n, RowCount: 10n, FirstRow: first, Cells, RecIndexes: [] };
    };
    const source = new BrowseViewSource(pages, threeColumns());
    source.rowCount = 10;
    expect(await copyCells(source, cellRange({ row: 4, column: 2 }, { row: 3, column: 1 }))).toBe("3:1\t3:2\n4:1\t");
    // Rows past the end are left out.
    expect(await copyCells(source, cellRange({ row: 8, column: 0 }, { row: 20, column: 0 }))).toBe("8:0\n9:0");
    expect(pages.calls.at(-1)).toEqual([8, 9]);
  });

  it("reads a large copy in pages under the cap of cells a request", async () => {
    const pages = new Pages();
    const source = new BrowseViewSource(pages, threeColumns());
    source.rowCount = Number(pages.rowCount);
    const rows = 50_000;
    const copied = await copyCells(source, cellRange({ row: 0, column: 0 }, { row: rows - 1, column: 2 }));
    expect(copied.split("\n").length).toBe(rows);
    for (const [first, last] of pages.calls) expect((last - first + 1) * 3).toBeLessThanOrEqual(MaxCellsPerRequest);
    expect(pages.calls[0]![0]).toBe(0);
    expect(pages.calls.at(-1)![1]).toBe(rows - 1);
  });

  it("refuses a copy above its cap before reading, and one whose rows changed meanwhile", async () => {
    const pages = new Pages();
    const source = new BrowseViewSource(pages, threeColumns());
    source.rowCount = Number(pages.rowCount);
    const tooMany = Math.floor(MaxCopyCells / 3) + 1;
    await expect(copyCells(source, cellRange({ row: 0, column: 0 }, { row: tooMany - 1, column: 2 }))).rejects.toThrow(BrowseLineTexts.tooManyCells(tooMany * 3));
    expect(pages.calls).toEqual([]);
    const read = pages.GetDataPage.bind(pages);
    pages.GetDataPage = async (c, f, l) => {
      const page = await read(c, f, l);
      pages.generation += 1n;
      return page;
    };
    await expect(copyCells(source, cellRange({ row: 0, column: 0 }, { row: 30_000, column: 2 }))).rejects.toThrow(BrowseLineTexts.changed);
    // The grid shows generation 1: a copy read under another is refused.
    source.generation = 1n;
    pages.GetDataPage = read;
    pages.generation = 2n;
    await expect(copyCells(source, cellRange({ row: 0, column: 0 }, { row: 1, column: 0 }))).rejects.toThrow(BrowseLineTexts.changed);
  });

  // The view's filter over a record of its calls; the failing step given.
  class Filter implements BrowseFilterControl {
    calls: string[] = [];
    conditions = ["old"];
    stashed: string[] | null = null;
    on = true;
    constructor(readonly fail: "none" | "prepare" | "invalid" = "none") {}
    async stash() {
      this.calls.push("stash");
      this.stashed = [...this.conditions];
    }
    async restore() {
      this.calls.push("restore");
      if (this.stashed) this.conditions = [...this.stashed];
    }
    async enabled() {
      return this.on;
    }
    async setEnabled(v: boolean) {
      this.calls.push(`enabled ${v}`);
      this.on = v;
    }
    prepared = 0;
    async prepare() {
      this.calls.push("prepare");
      ++this.prepared;
      if (this.fail === "prepare" && this.prepared === 1) throw new Error("Failed to define time span");
    }
    async invalid() {
      return this.fail === "invalid" && this.prepared === 1;
    }
  }

  it("applies a filter: conditions written, enabled when there are any, data prepared", async () => {
    for (const [rows, enabled] of [
      [["a > 1"], true],
      [[], false],
    ] as const) {
      const f = new Filter();
      await applyFilter(f, async () => void (f.conditions = [...rows]), enabled);
      expect(f.conditions).toEqual(rows);
      expect(f.calls).toEqual(["stash", `enabled ${enabled}`, "prepare"]);
    }
  });

  it("puts the former conditions and switch back when the filter fails, the rows prepared with them", async () => {
    for (const [fail, message] of [
      ["prepare", "Failed to define time span"],
      ["invalid", BrowseFilterTexts.notPrepared],
      ["write", "refused"],
    ] as const) {
      const f = new Filter(fail === "write" ? "none" : fail);
      const write = async () => {
        f.conditions = ["new"];
        if (fail === "write") throw new Error("refused");
      };
      await expect(applyFilter(f, write, false)).rejects.toThrow(message);
      expect(f.conditions).toEqual(["old"]);
      expect(f.on).toBe(true);
      expect(f.calls.slice(-3)).toEqual(["restore", "enabled true", "prepare"]);
    }
  });

  // The server's formatting stood in for: "0.00" and "#,##0" fit numbers, "yyyy" dates; others
  // come out empty.
  const formats = (): BrowseFormatAccess & { written: [string, string][] } => {
    const written: [string, string][] = [];
    return {
      written,
      columns: async () => [
        { name: "f", type: 3, format: "" },
        { name: "i", type: 4, format: "" },
        { name: "d", type: 2, format: "" },
        { name: "s", type: 5, format: "" },
      ],
      samples: async () => ({ FloatSample: "1234.5678", DateSample: "14.03.2001 13:30:55" }),
      test: async (sample, format, type) =>
        format === "0.00" && type !== 2 ? Number(sample).toFixed(2) : format === "yyyy" && type === 2 ? "2001" : "",
      write: async (name, format) => void written.push([name, format]),
    };
  };

  it("opens the grid without rows when the kept sort cannot be prepared, and says why", async () => {
    const cases: { what: string; prepare: () => Promise<void>; invalid: boolean; notice: { error: string; text: string } | null }[] = [
      { what: "prepared", prepare: async () => undefined, invalid: false, notice: null },
      { what: "the kernel's error", prepare: async () => Promise.reject(new Error('Column "Flag" not found')), invalid: true, notice: { error: 'Column "Flag" not found', text: BrowsePrepareTexts.notPrepared } },
      { what: "left unprepared without an error", prepare: async () => undefined, invalid: true, notice: { error: "", text: BrowsePrepareTexts.notPrepared } },
    ];
    for (const k of cases) {
      const view: BrowseViewAccess = {
        data: new Pages(),
        prepare: k.prepare,
        invalid: async () => k.invalid,
        columns: async () => [{ name: "a", caption: "", source: 0, inGrid: true }],
        defaultStyle: async (sources) => sources.map(() => rightDefaults),
      };
      const errors: unknown[] = [];
      let made = 0;
      let opened: BrowseViewSource | null = null;
      const notice = await new Promise<unknown>((resolve) =>
        openBrowseView(
          view,
          (source) => {
            ++made;
            opened = source;
            return { reload: () => undefined, update: async () => undefined, destroy: () => undefined };
          },
          (e) => errors.push(e),
          resolve,
        ),
      );
      expect([k.what, made, errors, notice]).toEqual([k.what, 1, [], k.notice]);
      // Unprepared data shows no rows, and none are asked of the view.
      const got = await ask(opened!, 0, 100);
      expect([k.what, got === "failed" ? -1 : got.rows.length, got === "failed" ? -1 : got.lastRow]).toEqual([k.what, k.notice ? 0 : 100, k.notice ? 0 : 10_000_000]);
      expect([k.what, (view.data as Pages).calls.length]).toEqual([k.what, k.notice ? 0 : 1]);
      // Prepared again: the rows come back.
      opened!.unprepared = false;
      const back = await ask(opened!, 0, 2);
      expect([k.what, back === "failed" ? -1 : back.rows.length]).toEqual([k.what, 2]);
    }
  });

  it("keeps its one grid across a run's notices: a click made meanwhile stays, the notice is the new run's", async () => {
    type Run = { prepare: () => Promise<void>; invalid: boolean; columns: string[]; rows: bigint };
    const ok = (columns: string[], rows: bigint): Run => ({ prepare: async () => undefined, invalid: false, columns, rows });
    const refused: Run = { prepare: async () => Promise.reject(new Error('Column "Flag" not found')), invalid: true, columns: ["Row", "Text"], rows: 2_000n };
    const cases: { what: string; first: Run; next: Run; notices: unknown[] }[] = [
      { what: "a run of fewer rows", first: ok(["Row", "Flag"], 10_000_000n), next: ok(["Row", "Flag"], 2_000n), notices: [null, null] },
      { what: "a run that retyped the columns", first: ok(["Row", "Flag"], 10_000_000n), next: ok(["Row", "Integer"], 2_000n), notices: [null, null] },
      { what: "a run after one the kept sort failed on", first: refused, next: ok(["Row", "Flag"], 2_000n), notices: [{ error: 'Column "Flag" not found', text: BrowsePrepareTexts.notPrepared }, null] },
      { what: "a run the kept sort fails on", first: ok(["Row", "Flag"], 10_000_000n), next: refused, notices: [null, { error: 'Column "Flag" not found', text: BrowsePrepareTexts.notPrepared }] },
    ];
    for (const k of cases) {
      let run = k.first;
      const pages = new Pages();
      pages.rowCount = run.rows;
      const view: BrowseViewAccess = {
        data: pages,
        prepare: () => run.prepare(),
        invalid: async () => run.invalid,
        columns: async () => run.columns.map((name, source) => ({ name, caption: "", source, inGrid: true })),
        defaultStyle: async (sources) => sources.map(() => rightDefaults),
      };
      // The grid as the viewer makes it: a click selects a cell on it.
      const grids: { clicked: number | null; destroyed: boolean; columns: string[] }[] = [];
      let source: BrowseViewSource | null = null;
      const notices: unknown[] = [];
      const errors: unknown[] = [];
      const opened = openBrowseView(
        view,
        (s, columns) => {
          source = s;
          const made = { clicked: null as number | null, destroyed: false, columns: columns.map((c) => c.name) };
          grids.push(made);
          return { reload: () => undefined, update: async (_list, shown) => void (made.columns = shown.map((c) => c.name)), destroy: () => void (made.destroyed = true) };
        },
        (e) => errors.push(e),
        (n) => notices.push(n),
      );
      // The run's notices (closed, changed, opened), a click between them.
      const listeners: (() => void)[] = [];
      const follow: ViewFollow = {
        onChange: (l) => (listeners.push(l), () => undefined),
        refresh: async () => {
          run = k.next;
          pages.generation += 1n;
          pages.rowCount = run.rows;
          return true;
        },
        dispose: () => undefined,
      };
      let refreshed: Promise<void> = Promise.resolve();
      const off = followOutput(follow, { changed: () => source?.markStale(), reload: () => void (refreshed = opened.refresh()), empty: () => undefined, fail: (t) => errors.push(t) });
      await vi.waitFor(() => expect(grids.length).toBe(1));
      listeners.forEach((l) => l());
      grids[0]!.clicked = 7;
      listeners.forEach((l) => l());
      await vi.waitFor(() => expect(notices.length).toBe(2));
      await refreshed;
      expect([k.what, grids.length, grids[0]!.destroyed, grids[0]!.clicked, grids[0]!.columns, notices, errors]).toEqual([k.what, 1, false, 7, k.next.columns, k.notices, []]);
      // The same source reads the new run's rows (none while the data is not prepared).
      const got = await ask(source!, 0, 100);
      expect([k.what, got === "failed" ? -1 : got.lastRow]).toEqual([k.what, k.next.invalid ? 0 : 2_000]);
      off();
      opened.close();
      expect(grids[0]!.destroyed).toBe(true);
    }
  });

  it("after a sort or grouping reads whether the view's data stayed unprepared", async () => {
    expect(await prepareNotice({ invalid: async () => true }, BrowsePrepareTexts.sort)).toEqual({ error: "", text: BrowsePrepareTexts.sort });
    expect(await prepareNotice({ invalid: async () => false }, BrowsePrepareTexts.grouping)).toBeNull();
    expect(await prepareNotice({}, BrowsePrepareTexts.sort)).toBeNull();
  });

  it("previews a format on its type's sample and refuses one the sample does not come out of", async () => {
    const a = formats();
    const samples = await a.samples();
    for (const [column, format, shown] of [
      [{ name: "f", type: 3 }, "0.00", "1234.57"],
      [{ name: "i", type: 4 }, "0.00", "1234567.00"],
      [{ name: "d", type: 2 }, "yyyy", "2001"],
      [{ name: "f", type: 3 }, "  ", BrowseFormatTexts.general],
      [{ name: "d", type: 2 }, "0.00", null],
      [{ name: "f", type: 3 }, "yyyy", null],
    ] as const) {
      const got = formatPreview(a.test, samples, column, format);
      if (shown === null) await expect(got).rejects.toThrow(BrowseFormatTexts.unfit(format, column.name));
      else expect(await got).toBe(shown);
    }
    expect([1, 2, 3, 4, 5, 6].filter(formattable)).toEqual([2, 3, 4]);
  });

  it("writes the changed formats only when every one fits", async () => {
    const a = formats();
    await applyFormats(a, new Map([["f", "0.00"], ["d", "yyyy"], ["gone", "0.00"]]));
    expect(a.written).toEqual([["f", "0.00"], ["d", "yyyy"]]);
    const b = formats();
    await expect(applyFormats(b, new Map([["f", "0.00"], ["i", "yyyy"]]))).rejects.toThrow(BrowseFormatTexts.unfit("yyyy", "i"));
    expect(b.written).toEqual([]);
  });

  it("leads the grid with the row and record numbers the options ask for", () => {
    const row = { $row: 4, $rec: 41 };
    for (const [options, shown] of [
      [DefaultGridOptions, [["#", "5"]]],
      [{ ...DefaultGridOptions, ShowRecNo: true }, [["#", "5"], ["No", "42"]]],
      [{ ...DefaultGridOptions, ShowRowNo: false, ShowRecNo: true }, [["No", "42"]]],
      [{ ...DefaultGridOptions, ShowRowNo: false }, []],
    ] as const)
      expect(leadingColumns(options).map((c) => [c.headerName, c.number(row)])).toEqual(shown);
    expect(leadingColumns({ ...DefaultGridOptions, ShowRowNo: false, ShowRecNo: true })[0]!.number({ $row: 0, $rec: -1 })).toBe("");
  });

  it("shows a null cell empty, or as null where the option asks", () => {
    const nullCell = mergeCell(rightDefaults, [style(2)]);
    const empty = mergeCell(rightDefaults, [text("")]);
    for (const [cell, showNulls, shown] of [
      [nullCell, false, ""],
      [nullCell, true, "null"],
      [empty, true, ""],
      [mergeCell(rightDefaults, [text("7")]), true, "7"],
    ] as const)
      expect(shownText(cell, { ...DefaultGridOptions, ShowNulls: showNulls })).toBe(shown);
  });
});

// The search marks of a page: the matches listed (-1) or the others (-2), by row and input
// column; marks asked only while a search text is set, and only for the rows read.
describe("search marks", () => {
  const cases: { name: string; list: number[]; rows: number; columns: number; expected: number[][] }[] = [
    { name: "matches listed", list: [-1, 0, 5], rows: 2, columns: 3, expected: [[0], [2]] },
    { name: "the others listed", list: [-2, 1, 4], rows: 2, columns: 3, expected: [[0, 2], [0, 2]] },
    { name: "no match", list: [-1], rows: 2, columns: 2, expected: [[], []] },
    { name: "every cell matches", list: [-2], rows: 1, columns: 2, expected: [[0, 1]] },
    { name: "no answer", list: [], rows: 1, columns: 2, expected: [[]] },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(decodeMarks(c.list, c.rows, c.columns).map((s) => [...s].sort())).toEqual(c.expected);
    });

  it("the rows read carry the marks of the text set", async () => {
    const pages = new Pages();
    const asked: [string, bigint, bigint][] = [];
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "Row", caption: "Row", name: "Row", source: 0, defaults: [] }]);
    source.marks = {
      preview: async (text, first, last) => {
        asked.push([text, first, last]);
        return [-1, 1];
      },
      columnCount: async () => 1,
    };
    const before = await source.rows(0, 3);
    expect(before!.rows.every((r) => r.$marks === undefined)).toBe(true);
    expect(asked).toEqual([]);
    source.markText = "r1";
    const after = await source.rows(0, 3);
    expect(asked).toEqual([["r1", 0n, 2n]]);
    expect(after!.rows.map((r) => [...((r.$marks as Set<number>) ?? [])])).toEqual([[], [0], []]);
  });
});

// The group headers: a row starts a group when its grouping values differ from the row
// before's, the page's first row compared with the row read before the page.
describe("group headers", () => {
  const cases: { name: string; previous: string[] | null; keys: string[][]; caseless?: boolean[]; localeFold?: boolean; expected: boolean[] }[] = [
    { name: "the first row of the table", previous: null, keys: [["a"], ["a"], ["b"]], expected: [true, false, true] },
    { name: "a page inside a group", previous: ["a"], keys: [["a"], ["b"], ["b"]], expected: [false, true, false] },
    { name: "a page starting a group", previous: ["a"], keys: [["b"]], expected: [true] },
    { name: "two columns, one differing", previous: ["a", "1"], keys: [["a", "2"], ["a", "2"]], expected: [true, false] },
    { name: "an empty page", previous: ["a"], keys: [], expected: [] },
    { name: "case-sensitive: values differing in case are two groups", previous: null, keys: [["a"], ["A"]], expected: [true, true] },
    { name: "the case mode off: values differing in case are one group", previous: ["Ab"], keys: [["aB"], ["AB"], ["b"]], caseless: [true], expected: [false, false, true] },
    { name: "the case mode off for the second column only", previous: ["a", "x"], keys: [["a", "X"], ["A", "X"]], caseless: [false, true], expected: [false, true] },
    { name: "compared by bytes: only ASCII A-Z fold, Ä and ä are two groups", previous: null, keys: [["A"], ["a"], ["Ä"], ["ä"], ["Ö"]], caseless: [true], expected: [true, false, true, true, true] },
    { name: "compared by bytes, case-sensitive: A and a two groups", previous: ["A"], keys: [["a"], ["Ä"], ["ä"]], caseless: [false], expected: [true, true, true] },
    { name: "with the locale's collation: Ä and ä one group, A and a one group", previous: null, keys: [["A"], ["a"], ["Ä"], ["ä"]], caseless: [true], localeFold: true, expected: [true, false, true, false] },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(groupStarts(c.previous, c.keys, c.caseless, c.localeFold)).toEqual(c.expected);
    });

  it("folds only ASCII A-Z as the kernel does without a collation", () => {
    expect(asciiLower("AZaz@[`{ÄÖÜẞ Ω")).toBe("azaz@[`{ÄÖÜẞ Ω");
  });


  it("reads the row before the page and the grouping columns with it", async () => {
    const pages = new Pages();
    const source = new BrowseViewSource(pages, [{ field: "c0", headerName: "Row", caption: "Row", name: "Row", source: 0, defaults: [] }]);
    source.groupNames = ["Row"];
    source.groupSources = [0];
    const got = await source.rows(5, 3);
    // One request from the row before, the shown column and the grouping column.
    expect(pages.calls).toEqual([[4, 7]]);
    expect(got!.rows.map((r) => r.$row)).toEqual([5, 6, 7]);
    // Each row's own value: every row starts a group of its own.
    expect(got!.rows.map((r) => r.$group)).toEqual(["Row: r5", "Row: r6", "Row: r7"]);
    const top = await source.rows(0, 2);
    expect(pages.calls.at(-1)).toEqual([0, 1]);
    expect(top!.rows.map((r) => r.$group)).toEqual(["Row: r0", "Row: r1"]);
  });
});

describe("the view's options and search settings", () => {
  it("reads and writes each of the eight options through its own property", async () => {
    const values = new Map<string, boolean>();
    const calls: string[] = [];
    const o = Object.fromEntries(
      GridOptionNames.flatMap((name) => [
        [`get_${name}`, async () => values.get(name) ?? false],
        [
          `set_${name}`,
          async (v: boolean) => {
            calls.push(`${name}=${v}`);
            values.set(name, v);
          },
        ],
      ]),
    ) as unknown as BrowseOptionsLike;
    expect(new Set(GridOptionNames).size).toBe(8);
    expect(await readOptions(null)).toEqual(DefaultGridOptions);
    // Each option written on its own comes back alone.
    for (const name of GridOptionNames) {
      values.clear();
      await writeOption(o, name, true);
      const read = await readOptions(o);
      expect(GridOptionNames.filter((n) => read[n])).toEqual([name]);
    }
    expect(calls).toEqual(GridOptionNames.map((n) => `${n}=true`));
    expect(new Set(GridOptionNames.map((n) => BrowseOptionTexts[n])).size).toBe(8);
  });

  // The sort's settings beside its keys: read as the view holds them, only the changed ones
  // written, each captioned.
  it("reads and writes the sort settings", async () => {
    const values = { LocaleAware: false, BufferWhole: true };
    const calls: string[] = [];
    const s: SortSettingsLike = {
      get_LocaleAware: async () => values.LocaleAware,
      get_BufferWhole: async () => values.BufferWhole,
      set_LocaleAware: async (v) => void (calls.push(`LocaleAware=${v}`), (values.LocaleAware = v)),
      set_BufferWhole: async (v) => void (calls.push(`BufferWhole=${v}`), (values.BufferWhole = v)),
    };
    expect(await readSortSettings(null)).toEqual(DefaultSortSettings);
    expect(DefaultSortSettings).toEqual({ LocaleAware: true, BufferWhole: false });
    const read = await readSortSettings(s);
    expect(read).toEqual({ LocaleAware: false, BufferWhole: true });
    await writeSortSettings(s, read, { ...read, LocaleAware: true });
    expect(calls).toEqual(["LocaleAware=true"]);
    await writeSortSettings(s, await readSortSettings(s), { LocaleAware: true, BufferWhole: false });
    expect(calls).toEqual(["LocaleAware=true", "BufferWhole=false"]);
    expect(await readSortSettings(s)).toEqual({ LocaleAware: true, BufferWhole: false });
    expect([BrowseSortTexts.LocaleAware, BrowseSortTexts.BufferWhole]).toEqual(["Сравнивать с учётом локали", "Тип буфера данных"]);
  });

  // The view's search: its parameters as written, the position of the match it finds.
  function searchOf(hit: { row: number; column: number } | null) {
    const params: Record<string, unknown> = {};
    const calls: string[] = [];
    const p: SearchParamsLike = {
      get_CaseSensitive: async () => !!params.CaseSensitive,
      get_CompareType: async () => Number(params.CompareType ?? 0),
      get_SearchMode: async () => Number(params.SearchMode ?? 0),
      set_CaseSensitive: async (v) => void (params.CaseSensitive = v),
      set_CompareType: async (v) => void (params.CompareType = v),
      set_SearchMode: async (v) => void (params.SearchMode = v),
      set_SearchText: async (v) => void (params.SearchText = v),
      set_OrderColumnIndexes: async (v) => void (params.OrderColumnIndexes = v),
    };
    const s: SearchLike = {
      Find: async () => (calls.push("Find"), hit !== null),
      FindAgain: async () => (calls.push("FindAgain"), hit !== null),
      get_SearchRowIndex: async () => BigInt(hit?.row ?? -1),
      get_SearchColIndex: async () => hit?.column ?? -1,
    };
    return { params, calls, p, s };
  }

  it("searches the shown columns only, in the grid's order, with the settings chosen", async () => {
    const { params, calls, p, s } = searchOf({ row: 7, column: 2 });
    const how = { compareType: CompareType.Equality, caseSensitive: true, mode: SearchMode.ByColumns, columns: [2, 0] };
    expect(await runSearch(s, p, " 42 ", false, how)).toEqual({ row: 7, column: 2 });
    expect(params).toEqual({ SearchText: " 42 ", CompareType: 2, CaseSensitive: true, SearchMode: 1, OrderColumnIndexes: [2, 0] });
    expect(await runSearch(s, p, " 42 ", true, how)).toEqual({ row: 7, column: 2 });
    expect(calls).toEqual(["Find", "FindAgain"]);
  });

  it("finds nothing with no column shown, and takes no hit in a column not shown", async () => {
    const none = searchOf({ row: 1, column: 3 });
    expect(await runSearch(none.s, none.p, "x", false, { ...DefaultSearchSettings, columns: [] })).toBeNull();
    expect(none.calls).toEqual([]);
    const hidden = searchOf({ row: 1, column: 3 });
    expect(await runSearch(hidden.s, hidden.p, "x", false, { ...DefaultSearchSettings, columns: [0, 1] })).toBeNull();
    const missed = searchOf(null);
    expect(await runSearch(missed.s, missed.p, "x", false, { ...DefaultSearchSettings, columns: [0] })).toBeNull();
  });
});

// A computation followed to its end: its progress line moves with the percent of the work
// item's process (found once, given back at the end), stays at its last percent without a
// process, and its error is raised after the line went away.
describe("editGroupKeys", () => {
  it("chooses the leading column, adds, removes and turns the grouping columns", () => {
    const a = { name: "a", descending: false };
    const b = { name: "b", descending: true };
    const c = { name: "c", descending: false };
    const cases: [string, Parameters<typeof editGroupKeys>[0], GroupKeysEdit, ReturnType<typeof editGroupKeys>][] = [
      ["lead of none", [], { kind: "lead", name: "a" }, [a]],
      ["lead replaced, the others kept", [a, b], { kind: "lead", name: "c" }, [c, b]],
      ["lead kept keeps its direction", [b], { kind: "lead", name: "b" }, [b]],
      ["lead taken from the others", [a, b], { kind: "lead", name: "b" }, [{ name: "b", descending: false }]],
      ["no grouping", [a, b], { kind: "lead", name: "" }, []],
      ["added after", [a], { kind: "add", name: "c" }, [a, c]],
      ["added twice", [a, c], { kind: "add", name: "c" }, [a, c]],
      ["nothing added", [a], { kind: "add", name: "" }, [a]],
      ["removed", [a, b, c], { kind: "remove", index: 1 }, [a, c]],
      ["descending", [a, c], { kind: "direction", index: 1, descending: true }, [a, { name: "c", descending: true }]],
      ["case-insensitive", [a, c], { kind: "case", index: 0, caseSensitive: false }, [{ name: "a", descending: false, caseSensitive: false }, c]],
      ["lead kept keeps its case mode", [{ name: "a", descending: true, caseSensitive: false }, c], { kind: "lead", name: "a" }, [{ name: "a", descending: true, caseSensitive: false }, c]],
      ["a new lead is case-sensitive as the view's default", [{ name: "a", descending: false, caseSensitive: false }], { kind: "lead", name: "b" }, [{ name: "b", descending: false }]],
    ];
    for (const [what, keys, edit, expected] of cases) expect([what, editGroupKeys(keys, edit)]).toEqual([what, expected]);
  });
});

describe("followComputation", () => {
  const item = (polls: number, error?: string) => {
    let asked = 0;
    return {
      get_Finished: async () => asked++ >= polls,
      get_Failed: async () => error !== undefined,
      RaiseException: async () => {
        throw new Error(error);
      },
    };
  };
  const watch = () => {
    const seen: string[] = [];
    return {
      seen,
      begin: (text: string) => seen.push(`begin ${text}`),
      percent: (p: number) => seen.push(`${p}%`),
      end: () => seen.push("end"),
    };
  };
  const tracker = (percents: number[], found = true) => {
    const calls = { find: 0, disposed: 0, items: [] as unknown[] };
    const t: ComputationTracker = {
      FindProcessByWorkItem: async (workItem) => {
        calls.find += 1;
        calls.items.push(workItem);
        if (!found) return null;
        return {
          GetStatusEx: async () => ({ percent: percents.shift() ?? 100 }),
          $dispose: () => void (calls.disposed += 1),
        };
      },
    };
    return { t, calls };
  };
  const sleep = async () => undefined;

  it("moves the line with the process's percent and gives the process back", async () => {
    const w = watch();
    const { t, calls } = tracker([0, 35, 70]);
    const running = item(3);
    await followComputation(running, { watch: w, text: "Sorting the rows", cancel: async () => undefined, tracker: async () => t, sleep });
    expect(w.seen).toEqual(["begin Sorting the rows", "0%", "35%", "70%", "end"]);
    expect(calls.find).toBe(1);
    expect(calls.items).toEqual([running]);
    expect(calls.disposed).toBe(1);
  });

  it("keeps the line's percent without a process or without a tracker", async () => {
    for (const lookup of [async () => tracker([], false).t, async () => null, async () => Promise.reject(new Error("gone"))]) {
      const w = watch();
      await followComputation(item(2), { watch: w, text: "Filtering", cancel: async () => undefined, tracker: lookup, sleep });
      expect(w.seen).toEqual(["begin Filtering", "end"]);
    }
  });

  it("ends quietly at the abort error of a cancel asked through the line, and raises it otherwise", async () => {
    const aborted = (polls: number, e: Error) => {
      let asked = 0;
      return {
        get_Finished: async () => asked++ >= polls,
        get_Failed: async () => true,
        RaiseException: async () => {
          throw e;
        },
      };
    };
    // The user's Cancel, pressed while the computation runs.
    const pressing = () => {
      let press: (() => Promise<void>) | null = null;
      const calls = { cancel: 0 };
      return {
        calls,
        watch: { begin: (_: string, c: () => Promise<void>) => void (press = c), end: () => undefined },
        sleep: async () => void (await press?.()),
        cancel: async () => void (calls.cancel += 1),
      };
    };
    const asked = pressing();
    await followComputation(aborted(2, new EAbort("Operation aborted")), { watch: asked.watch, text: "Sorting", cancel: asked.cancel, sleep: asked.sleep });
    expect(asked.calls.cancel).toBeGreaterThan(0);
    // Not cancelled by the user: the abort error is the computation's failure.
    const w = watch();
    await expect(followComputation(aborted(1, new EAbort("Operation aborted")), { watch: w, text: "Sorting", cancel: async () => undefined, sleep })).rejects.toThrow("Operation aborted");
    // Cancelled, but another error: raised.
    const other = pressing();
    await expect(followComputation(aborted(2, new Error("The column n was not found")), { watch: other.watch, text: "Sorting", cancel: other.cancel, sleep: other.sleep })).rejects.toThrow("The column n was not found");
  });

  it("raises the computation's error once the line went away", async () => {
    const w = watch();
    const { t, calls } = tracker([50]);
    await expect(followComputation(item(1, "The column n was not found"), { watch: w, text: "Sorting", cancel: async () => undefined, tracker: async () => t, sleep })).rejects.toThrow("The column n was not found");
    expect(w.seen).toEqual(["begin Sorting", "50%", "end"]);
    expect(calls.disposed).toBe(1);
  });
});
