import { describe, expect, it } from "vitest";

import type { IQZTuneColumnDefs_Proxy } from "../generated/qz.data.rpc";
import { ObjectProxy } from "../rpc/proxy";
import { changedKeys, tunedColumns } from "./tuned_columns";

describe("the columns of a tuned input", () => {
  it("each with its caption (the name when it has none), usage and the node's extension", async () => {
    const asked: unknown[] = [];
    const extension = { $queryInterface: async (cls: unknown) => (asked.push(cls), { ext: true }) };
    const defs = [
      { get_Name: async () => "City", get_DisplayName: async () => "Город", get_UsageType: async () => 6, get_Extension: async () => extension },
      { get_Name: async () => "Amount", get_DisplayName: async () => "", get_UsageType: async () => 0, get_Extension: async () => null },
    ];
    const list = { get_Count: async () => defs.length, getItem: async (i: number) => defs[i] ?? null } as unknown as IQZTuneColumnDefs_Proxy;
    const columns = await tunedColumns(list, ObjectProxy);
    expect(columns.map((c) => [c.name, c.caption, c.usage, c.extension])).toEqual([
      ["City", "Город", 6, { ext: true }],
      ["Amount", "Amount", 0, null],
    ]);
    expect(asked).toEqual([ObjectProxy]);
  });

  it("no column settings give no columns", async () => {
    expect(await tunedColumns(null, ObjectProxy)).toEqual([]);
  });
});

describe("the settings changed", () => {
  it("in the order of the keys, only those that differ", () => {
    expect(changedKeys({ a: 1, b: "x", c: true }, { a: 1, b: "y", c: false }, ["c", "a", "b"])).toEqual(["c", "b"]);
  });
});
