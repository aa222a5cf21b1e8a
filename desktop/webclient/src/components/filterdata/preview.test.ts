import { describe, expect, it } from "vitest";

import type { IQZWorkItem_Proxy } from "../../generated/qz.core.rpc";
import type { TQZFilterDataPreview } from "../../generated/qz.rowfilter";
import { PreviewMaxRows, PreviewMaxScanned, previewRows, runPreview } from "./preview";

const Limit = "Maximum scanned row count reached: 1000";

// A work item that finishes after `polls` asks, failing with `error` when one is given.
function workItem(polls: number, error?: string) {
  let asked = 0;
  let disposed = false;
  const item = {
    get_Finished: async () => ++asked > polls,
    get_Failed: async () => error !== undefined,
    RaiseException: async () => {
      throw new Error(error);
    },
    $dispose: () => {
      disposed = true;
    },
  };
  return { item: item as unknown as IQZWorkItem_Proxy, asked: () => asked, disposed: () => disposed };
}

function engine(item: IQZWorkItem_Proxy | null, last: TQZFilterDataPreview) {
  const calls: [number, bigint][] = [];
  return {
    calls,
    PreviewAsync: async (rows: number, scanned: bigint) => {
      calls.push([rows, scanned]);
      return item;
    },
    get_LastPreview: async () => last,
  };
}

const noSleep = async () => undefined;
const found: TQZFilterDataPreview = { Columns: ["Region", "Amount"], Data: ["North", 10, "South", null], Message: "" };

describe("the row filter's preview", () => {
  it("asks for 25 rows among 1000 scanned and shows the rows its work item left", async () => {
    const w = workItem(3);
    const e = engine(w.item, found);
    const preview = await runPreview(e, noSleep);
    expect(e.calls).toEqual([[PreviewMaxRows, PreviewMaxScanned]]);
    expect([PreviewMaxRows, PreviewMaxScanned]).toEqual([25, 1000n]);
    expect(w.asked()).toBe(4);
    expect(w.disposed()).toBe(true);
    expect(preview).toEqual({ columns: ["Region", "Amount"], rows: [["North", 10], ["South", null]], limit: null });
  });

  it("shows the rows found before the scan limit with the limit's message", async () => {
    const e = engine(workItem(0, Limit).item, { ...found, Message: Limit });
    const preview = await runPreview(e, noSleep);
    expect(preview.limit).toBe(Limit);
    expect(preview.rows).toHaveLength(2);
  });

  it.each([
    ["the input not activated", "Failed to apply filter, input not activated", ""],
    ["a condition's error while a limit's message is left", "The comparison value is null", Limit],
  ])("raises any other failure: %s", async (_what, error, left) => {
    const e = engine(workItem(1, error).item, { Columns: [], Data: [], Message: left });
    await expect(runPreview(e, noSleep)).rejects.toThrow(error);
  });

  it.each([
    ["no columns", { Columns: [], Data: [1, 2], Message: "" }, []],
    ["no rows", { Columns: ["A"], Data: [], Message: "" }, []],
    ["a cut last row is left out", { Columns: ["A", "B"], Data: [1, 2, 3], Message: "" }, [[1, 2]]],
    ["three columns", { Columns: ["A", "B", "C"], Data: [1, 2, 3, 4, 5, 6], Message: "" }, [[1, 2, 3], [4, 5, 6]]],
  ] as const)("rows of the values: %s", (_what, preview, rows) => {
    expect(previewRows({ ...preview, Columns: [...preview.Columns], Data: [...preview.Data] })).toEqual(rows);
  });
});
