// The table view's viewer over a stand-in of the view's pages: cells merged over their
// column's style, the pages kept under the cap, a page of another generation dropped and the
// grid told to read again, the columns in the grid only.
import { describe, expect, it } from "vitest";

import type { TQZBrowseViewDataPage, TQZBrowseViewValueAttribute } from "../../generated/qz.views";
import { type BrowseData, BrowseViewSource, CellKind, MaxCellsPerRequest, browseColumns, mergeCell, pageRows } from "./browse";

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
});
