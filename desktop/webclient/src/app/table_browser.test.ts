// The table browser's rows over the block cache: the grid's blocks are the cache's blocks, so
// scrolling a 10,000,000-row table to its end costs one GetValues call per block shown.
import { afterEach, describe, expect, it, vi } from "vitest";

import * as C from "../generated/qz.core";
import { DataType } from "../rpc/data_source_cache";
import { cached, endJoined, gate, joined, table } from "../rpc/testing/cached_table";
import { TypedVariant, VarType } from "../rpc/variant";
import { type BrowserColumn, TableBrowserSource, browserColumns, cellText, openTableView } from "./table_browser";

afterEach(endJoined);

const TenMillion = 10_000_000;

async function browser(rows = TenMillion) {
  const t = table(rows);
  const cache = await cached(t);
  const columns = await browserColumns(cache, ["Id", "Name", "Flag", "Any"]);
  return { t, cache, columns, source: new TableBrowserSource(cache, columns) };
}

// The grid's request for the rows [startRow, endRow), answered as the grid takes it.
function ask(source: TableBrowserSource, startRow: number, endRow: number) {
  return new Promise<{ rows: Record<string, unknown>[]; lastRow?: number }>((resolve, reject) =>
    source.getRows({
      startRow,
      endRow,
      successCallback: (rows: Record<string, unknown>[], lastRow?: number) => resolve({ rows, lastRow }),
      failCallback: () => reject(new Error("failed")),
      sortModel: [],
      filterModel: null,
    } as never),
  );
}

describe("the table browser", () => {
  it("scrolls a 10,000,000-row table to its last row with one GetValues call per block", async () => {
    const { t, columns, source } = await browser();
    expect(columns.map((c) => [c.field, c.headerName, c.type])).toEqual([
      ["c0", "Id", DataType.Integer],
      ["c1", "Name", DataType.String],
      ["c2", "Flag", DataType.Boolean],
      ["c3", "Any", DataType.Variant],
      ["c4", "Column 5", DataType.Float],
    ]);
    const first = await ask(source, 0, 100);
    expect(first.lastRow).toBe(TenMillion);
    expect(first.rows[1]).toEqual({ $row: 1, c0: "10", c1: "row 1", c2: false, c3: 1, c4: 1.5 });
    // The row 0 is a multiple of 7: its Integer is null.
    expect(first.rows[0]!.c0).toBeNull();

    const last = await ask(source, TenMillion - 100, TenMillion);
    expect(last.rows).toHaveLength(100);
    expect(last.rows[99]).toEqual({ $row: TenMillion - 1, c0: "99999990", c1: "row 9999999", c2: false, c3: "12.5", c4: 9999999.5 });
    expect(t.getValues).toEqual([
      [0n, 100n],
      [BigInt(TenMillion - 100), 100n],
    ]);

    // Read again from the cache; a request past the end is clipped to the table.
    expect((await ask(source, TenMillion - 50, TenMillion + 50)).rows).toHaveLength(50);
    expect(t.getValues).toHaveLength(2);
  });

  it("reads the rows again after the server's change notice", async () => {
    const { t, cache, source } = await browser(250);
    let reloads = 0;
    cache.changeListeners.add(() => ++reloads);
    await ask(source, 200, 300);
    await joined()!.server.callPage(t.sinks[0]!, C.IQZNotifyDelegate_Invoke_Layout, {});
    expect(reloads).toBe(1);
    expect((await ask(source, 200, 300)).rows).toHaveLength(50);
    expect(t.getValues).toEqual([
      [200n, 50n],
      [200n, 50n],
    ]);
  });

  it("fails the grid's request when the server fails the block and passes the server's error on", async () => {
    const t = table(250, {
      getValues: () => {
        throw new Error("Data set is not in the opened state");
      },
    });
    const cache = await cached(t);
    const errors: unknown[] = [];
    const source = new TableBrowserSource(cache, await browserColumns(cache, []), (e) => errors.push(e));
    await expect(ask(source, 0, 100)).rejects.toThrow("failed");
    expect(errors).toHaveLength(1);
    expect(String(errors[0])).toContain("Data set is not in the opened state");
  });

  it("shows dates as text, 64-bit integers as text and nulls as null", () => {
    expect(cellText(DataType.DateTime, new TypedVariant(VarType.Date, 45322))).toBe("2024.01.31");
    expect(cellText(DataType.Integer, 9007199254740993n)).toBe("9007199254740993");
    expect(cellText(DataType.String, null)).toBeNull();
    expect(cellText(DataType.Float, 2.5)).toBe(2.5);
  });

  // A view closed while one of its reads is on its way (a view replaced by the next, a panel
  // closed): the read fails with the disposed cache's error, which the gone view keeps to
  // itself; a view still open passes the server's error on.
  it.each([
    { name: "closed while its columns are read", held: "rowCount", close: true, fails: false, errors: [] as string[] },
    { name: "closed while a block is read", held: "getValues", close: true, fails: false, errors: [] as string[] },
    { name: "closed while a block fails", held: "getValues", close: true, fails: true, errors: [] as string[] },
    { name: "open while a block fails", held: "getValues", close: false, fails: true, errors: ["Data set is not in the opened state"] },
  ] as const)("a view $name reports the errors of an open view only", async ({ held, close: closing, fails, errors: expected }) => {
    const g = gate();
    const t = table(250, {
      [held]: async () => {
        await g.wait();
        if (fails) throw new Error("Data set is not in the opened state");
      },
    });
    const cache = await cached(t);
    const errors: unknown[] = [];
    const grids: { source: TableBrowserSource; columns: readonly BrowserColumn[]; destroyed: boolean }[] = [];
    const close = openTableView(
      { cache, columnNames: ["Id"] },
      (source, columns) => {
        const grid = { source, columns, destroyed: false };
        grids.push(grid);
        return { reload: () => undefined, destroy: () => void (grid.destroyed = true) };
      },
      (e) => errors.push(e),
    );
    let block: Promise<unknown> = Promise.resolve();
    if (held === "getValues") {
      await vi.waitFor(() => expect(grids).toHaveLength(1));
      block = ask(grids[0]!.source, 0, 100).then(
        () => "read",
        () => "failed",
      );
    }
    await g.reached;
    if (closing) close();
    g.open();
    // The grid's request fails once the view is closed or the server failed it.
    if (held === "getValues") expect(await block).toBe(closing || fails ? "failed" : "read");
    await vi.waitFor(() => expect(errors.length).toBeGreaterThanOrEqual(expected.length));
    await new Promise((r) => setTimeout(r, 20));
    expect(errors.map((e) => (e as Error).message)).toEqual(expected);
    if (held === "rowCount") expect(grids).toHaveLength(0);
    else expect(grids[0]!.destroyed).toBe(closing);
    if (!closing) close();
  });
});
