import { describe, expect, it } from "vitest";

import { MemoryStorage } from "./external_storage";
import { QuickAccess } from "./quick_access";
import { SettingKeys } from "./user_settings";

const A = "{0A000000-0000-4000-8000-000000000001}";
const B = "{0B000000-0000-4000-8000-000000000002}";
const guid = (n: number) => `{0C00000${n}-0000-4000-8000-000000000000}`;

describe("the palette's quick access", () => {
  it("keeps the favourites as a JSON array of GUIDs under FavoriteVendors, in the order marked", () => {
    const storage = new MemoryStorage();
    const quick = new QuickAccess(storage);
    quick.setFavourite(B, true);
    quick.setFavourite(A.toLowerCase(), true);
    quick.setFavourite(B, true);
    expect(JSON.parse(storage.getItem(SettingKeys.FavoriteVendors)!)).toEqual([B, A]);
    expect(quick.isFavourite(A)).toBe(true);
    quick.setFavourite(B, false);
    expect(quick.favourites()).toEqual([A]);
    // Another page over the same storage (a restart) reads them back.
    expect(new QuickAccess(storage).favourites()).toEqual([A]);
  });

  it("counts each use under VendorUsageStats and lists the five used most, the later use first among equals", () => {
    const storage = new MemoryStorage();
    const quick = new QuickAccess(storage);
    let now = 1000;
    for (const [n, times] of [[1, 1], [2, 3], [3, 2], [4, 1], [5, 2], [6, 1], [7, 4]] as const)
      for (let i = 0; i < times; ++i) quick.recordUse(guid(n), ++now);
    expect(quick.mostUsed()).toEqual([guid(7), guid(2), guid(5), guid(3), guid(6)]);
    // Only kinds the module offers.
    expect(quick.mostUsed(new Set([guid(1), guid(2)]))).toEqual([guid(2), guid(1)]);
    const stored = JSON.parse(storage.getItem(SettingKeys.VendorUsageStats)!) as { guid: string; count: number; lastUsed: number }[];
    expect(stored.find((r) => r.guid === guid(2))).toEqual({ guid: guid(2), count: 3, lastUsed: 1004 });
  });

  it.each([
    ["not JSON", "{"],
    ["not an array", '{"guid":"x"}'],
    ["records without a count", `[{"guid":"${A}"},{"guid":"${B}","count":-1},{"count":2},null,7]`],
  ])("reads stored usage that is %s as none and replaces it at the next use", (_what, text) => {
    const storage = new MemoryStorage();
    storage.setItem(SettingKeys.VendorUsageStats, text);
    storage.setItem(SettingKeys.FavoriteVendors, text);
    const quick = new QuickAccess(storage);
    expect(quick.mostUsed()).toEqual([]);
    expect(quick.favourites()).toEqual([]);
    quick.recordUse(A, 5);
    expect(JSON.parse(storage.getItem(SettingKeys.VendorUsageStats)!)).toEqual([{ guid: A, count: 1, lastUsed: 5 }]);
  });

  it("merges records of one kind written in other cases or twice", () => {
    const storage = new MemoryStorage();
    storage.setItem(SettingKeys.VendorUsageStats, JSON.stringify([
      { guid: A.toLowerCase(), count: 2, lastUsed: 10 },
      { guid: A.slice(1, -1), count: 3, lastUsed: 20 },
      { guid: B, count: 4, lastUsed: 5 },
    ]));
    expect(new QuickAccess(storage).usage()).toEqual([
      { guid: A, count: 5, lastUsed: 20 },
      { guid: B, count: 4, lastUsed: 5 },
    ]);
  });

  it("keeps the switches as present or absent keys and tells its listeners of every change", () => {
    const storage = new MemoryStorage();
    const quick = new QuickAccess(storage);
    let heard = 0;
    const stop = quick.subscribe(() => ++heard);
    expect([quick.frequentlyUsedDisabled, quick.collapsed]).toEqual([false, false]);
    quick.frequentlyUsedDisabled = true;
    quick.collapsed = true;
    expect([storage.getItem(SettingKeys.FrequencyUsedDisabled) !== null, storage.getItem(SettingKeys.QuickAccessCollapsed) !== null]).toEqual([true, true]);
    quick.collapsed = false;
    expect(storage.getItem(SettingKeys.QuickAccessCollapsed)).toBeNull();
    stop();
    quick.setFavourite(A, true);
    expect(heard).toBe(3);
  });
});
