import { describe, expect, it } from "vitest";

import { MemoryStorage } from "../app/external_storage";
import { SettingKeys } from "../app/user_settings";
import { RecentTexts, favoritePackages, noteRecentPackages, openRecentPackage, recentPackages, toggleFavoritePackage } from "./recent_packages";

describe("a package opened from the home page", () => {
  const refused = new Error("The file is locked by another user");
  it.each([
    ["opens: the lists stay", "b.tvp", null, true, null, ["a.tvp", "b.tvp", "c.tvp"]],
    ["its file is gone: it leaves the recent list, the user is told", "b.tvp", refused, false, RecentTexts.gone("b.tvp"), ["a.tvp", "c.tvp"]],
    ["fails with its file in place: it stays, the server's error shown", "b.tvp", refused, true, refused.message, ["a.tvp", "b.tvp", "c.tvp"]],
    ["a favourite only, its file gone: the server's error shown", "f.tvp", refused, false, refused.message, ["a.tvp", "b.tvp", "c.tvp"]],
  ] as const)("%s", async (_what, file, failure, exists, error, recent) => {
    const storage = new MemoryStorage();
    noteRecentPackages(storage, ["a.tvp", "b.tvp", "c.tvp"]);
    toggleFavoritePackage(storage, "b.tvp");
    toggleFavoritePackage(storage, "f.tvp");
    const open = async (f: string) => {
      if (failure) throw failure;
      return f;
    };
    const opening = openRecentPackage(storage, file, open, async () => exists);
    if (error) await expect(opening).rejects.toThrow(error);
    else await expect(opening).resolves.toBe(file);
    expect(recentPackages(storage)).toEqual(recent);
    expect(favoritePackages(storage)).toEqual(["b.tvp", "f.tvp"]);
  });

  it("a file storage that cannot tell keeps the entry", async () => {
    const storage = new MemoryStorage();
    storage.setItem(SettingKeys.RecentPackages, JSON.stringify(["a.tvp"]));
    const failing = async () => {
      throw new Error("no storage");
    };
    await expect(openRecentPackage(storage, "a.tvp", failing, failing)).rejects.toThrow("no storage");
    expect(recentPackages(storage)).toEqual(["a.tvp"]);
  });
});
