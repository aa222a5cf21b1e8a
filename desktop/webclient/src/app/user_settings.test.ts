import { describe, expect, it } from "vitest";

import type { SerializedDockview } from "dockview-react";

import { favoritePackages, noteRecentPackages, recentPackages, toggleFavoritePackage } from "../homepage/recent_packages";
import { loadLayout, readInspectorEnabled, saveLayout, writeInspectorEnabled } from "./dock_layout";
import { type KeyValueStorage, MemoryStorage } from "./external_storage";
import { readRightPanelWidth, rightPanelWidth, writeRightPanelWidth } from "./user_settings";

const layout = { grid: { root: { type: "branch", data: [] }, width: 800, height: 600, orientation: "HORIZONTAL" }, panels: {} } as unknown as SerializedDockview;

// Each setting written through its module lands under the name the users' stored settings
// have, and a value stored under that name reads back.
describe("the user settings under their stored names", () => {
  it.each([
    ["InspectorEnabled", (s: KeyValueStorage) => writeInspectorEnabled(s, false), (s: KeyValueStorage) => readInspectorEnabled(s), false],
    ["WorkbenchLayout", (s: KeyValueStorage) => saveLayout(s, layout), (s: KeyValueStorage) => loadLayout(s), layout],
    ["RecentPackages", (s: KeyValueStorage) => noteRecentPackages(s, ["a.tvp"]), (s: KeyValueStorage) => recentPackages(s), ["a.tvp"]],
    ["FavoritePackages", (s: KeyValueStorage) => toggleFavoritePackage(s, "f.tvp"), (s: KeyValueStorage) => favoritePackages(s), ["f.tvp"]],
    ["StoredPnlRightWidth", (s: KeyValueStorage) => writeRightPanelWidth(s, 512.4), (s: KeyValueStorage) => readRightPanelWidth(s), 512],
  ] as const)("%s", (key, write, read, value) => {
    const written = new MemoryStorage();
    write(written);
    expect([...Array(written.length).keys()].map((i) => written.key(i))).toEqual([key]);
    const stored = new MemoryStorage();
    stored.setItem(key, written.getItem(key)!);
    expect(read(stored)).toEqual(value);
  });
});

describe("the width a right-hand panel opens at from the stored pixels", () => {
  it.each([
    ["360", 360],
    [" 520 ", 520],
    [null, 400],
    ["", 400],
    ["0", 400],
    ["-5", 400],
    ["12.5", 400],
    ["wide", 400],
  ])("%s gives %d", (stored, px) => {
    expect(rightPanelWidth(stored)).toBe(px);
  });

  it("keeps the width the user gave a panel, not a collapsed one", () => {
    const storage = new MemoryStorage();
    writeRightPanelWidth(storage, 0);
    expect(storage.getItem("StoredPnlRightWidth")).toBeNull();
    writeRightPanelWidth(storage, 455.6);
    expect(readRightPanelWidth(storage)).toBe(456);
  });
});
