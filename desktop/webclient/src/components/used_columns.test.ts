import { describe, expect, it } from "vitest";

import type { WizardScope } from "../wizards/wizard";
import { UsedColumnUsage, keepColumnUsage } from "./used_columns";
import type { TunedColumn } from "./tuned_columns";

// A column whose usage the server keeps, and a session that keeps the changes it is given.
function fixture(usage: number) {
  const server = { usage, writes: 0 };
  const def = {
    get_UsageType: async () => server.usage,
    set_UsageType: async (v: number) => {
      server.usage = v;
      ++server.writes;
    },
  };
  const column = { name: "G", caption: "Group", usage, def, extension: null } as unknown as TunedColumn<unknown>;
  const kept: { key: string; caption: string; write: () => Promise<void>; prepare?: () => Promise<() => Promise<void>> }[] = [];
  const session = {
    keepChange: (key: string, caption: string, write: () => Promise<void>, prepare?: () => Promise<() => Promise<void>>) => void kept.push({ key, caption, write, prepare }),
  };
  return { server, column, kept, scope: { session } as unknown as WizardScope };
}

describe("a used column's kept change", () => {
  it.each([
    ["marked used", UsedColumnUsage.None, true, UsedColumnUsage.Used, 1],
    ["no longer used", UsedColumnUsage.Used, false, UsedColumnUsage.None, 1],
    // The usage it has already: nothing is written.
    ["left used", UsedColumnUsage.Used, true, UsedColumnUsage.Used, 0],
  ])("%s", async (_what, before, used, after, writes) => {
    const { server, column, kept, scope } = fixture(before);
    expect(keepColumnUsage(scope, "partition-strata:G", "Column Group", column, used)).toBe(after);
    expect(kept.map((k) => [k.key, k.caption])).toEqual([["partition-strata:G", "Column Group"]]);
    const back = await kept[0]!.prepare!();
    await kept[0]!.write();
    expect(server).toEqual({ usage: after, writes });
    // Written before Finish, Cancel gives the column its usage back.
    await back();
    expect(server.usage).toBe(before);
  });
});
