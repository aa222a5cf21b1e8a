import { describe, expect, it } from "vitest";

import type { IQZSlidingWindowColumnDefExtension_Proxy } from "../../generated/qz.lag.rpc";
import type { IQZTuneColumnDef_Proxy } from "../../generated/qz.data.rpc";
import { type LagColumn, parseDepth, readLag, writeLag } from "./lag_columns";

function column(calls: string[], history = 0, forecast = 0): LagColumn {
  const ext = {
    get_History: async () => history,
    get_Forecast: async () => forecast,
    set_History: async (v: number) => void calls.push(`History=${v}`),
    set_Forecast: async (v: number) => void calls.push(`Forecast=${v}`),
  };
  return { name: "Sales", caption: "Sales", usage: 0, def: {} as IQZTuneColumnDef_Proxy, extension: ext as unknown as IQZSlidingWindowColumnDefExtension_Proxy };
}

describe("a lag written back", () => {
  it.each([
    ["nothing changed", { history: 2, forecast: 1 }, []],
    ["the history", { history: 3, forecast: 1 }, ["History=3"]],
    ["the forecast", { history: 2, forecast: 0 }, ["Forecast=0"]],
    ["both, history first", { history: 0, forecast: 4 }, ["History=0", "Forecast=4"]],
  ])("%s", async (_what, after, expected) => {
    const calls: string[] = [];
    const c = column(calls, 2, 1);
    await writeLag(c, await readLag(c), after);
    expect(calls).toEqual(expected);
  });

  it("a column without the lag's extension reads as no lag and writes nothing", async () => {
    const c: LagColumn = { ...column([]), extension: null };
    expect(await readLag(c)).toEqual({ history: 0, forecast: 0 });
    await expect(writeLag(c, { history: 0, forecast: 0 }, { history: 1, forecast: 0 })).resolves.toBeUndefined();
  });
});

describe("a depth typed", () => {
  it.each([
    ["2", 2],
    ["", 0],
    ["  ", 0],
    ["-3", -3],
    ["1e2", null],
    ["two", null],
    ["99999999999", null],
  ])("%j gives %j", (text, expected) => {
    expect(parseDepth(text)).toBe(expected);
  });
});
