import { describe, expect, it } from "vitest";

import { groupKinds, type PaletteVendor, PaletteSearch, buildPalette, searchPalette } from "./palette";

const v = (caption: string, group: string, priority?: number, hidden = false): PaletteVendor => ({
  guid: `{${caption}}`,
  caption,
  group,
  groupKey: `{${group}}`,
  ...(priority === undefined ? {} : { priority }),
  hidden,
});

describe("the node palette", () => {
  // In the locator's order; Import 100, Export -100, the other basic groups between.
  const palette = buildPalette([
    v("Sorting", "Reform", 50),
    v("Zebra", "Custom"),
    v("Text file", "Import", 100),
    v("Excel file", "Export", -100),
    v("Excel file", "Import", 100),
    v("Alpha", "Custom"),
    v("Browse", "Viewers", 0, true),
    v("Beta", "Another"),
    v("database", "Import", 100),
    v("database", "Import", 100),
  ]);

  it("shows groups by descending priority, equal priorities in the order first met", () => {
    expect(palette.map((g) => g.caption)).toEqual(["Import", "Reform", "Custom", "Another", "Export"]);
  });

  it("sorts a group's kinds by caption, lists a kind once per group and leaves hidden groups out", () => {
    expect(palette[0]!.vendors.map((x) => x.caption)).toEqual(["database", "Excel file", "Text file"]);
    expect(palette.flatMap((g) => g.vendors).filter((x) => x.caption === "Excel file").length).toBe(2);
    expect(palette.flatMap((g) => g.vendors).some((x) => x.caption === "Browse")).toBe(false);
  });

  it("merges groups by their identity, not their caption", () => {
    const two = buildPalette([
      { guid: "{a}", caption: "A", group: "Same", groupKey: "{g1}" },
      { guid: "{b}", caption: "B", group: "Same", groupKey: "{g2}" },
    ]);
    expect(two.map((g) => g.vendors.length)).toEqual([1, 1]);
  });

  it("searches the captions and drops empty groups", () => {
    expect(searchPalette(palette, " EXCEL ").map((g) => [g.caption, g.vendors.length])).toEqual([
      ["Import", 1],
      ["Export", 1],
    ]);
    expect(searchPalette(palette, "")).toEqual(palette);
  });

  // The captions and the search text are case folded by the locale.
  it.each([
    ["loo", undefined, ["Loop"]],
    ["LOOP", undefined, ["Loop"]],
    [" oop ", undefined, ["Loop"]],
    // Turkish folds I to a dotless ı: "ımport" finds "Import" there, not in English.
    ["ımport", "tr", ["Import xml"]],
    ["ımport", "en", []],
    // An unknown locale folds as the page's own.
    ["loo", "not a locale!", ["Loop"]],
    ["nothing", undefined, []],
  ])("searching %j (locale %s) finds %j", (text, locale, found) => {
    const groups = buildPalette([v("Loop", "Control", 10), v("Condition", "Control", 10), v("Import xml", "Import", 100)]);
    expect(new PaletteSearch(groups, locale).search(text).flatMap((g) => g.vendors.map((x) => x.caption))).toEqual(found);
  });

  describe("sub-groups", () => {
    const kind = (caption: string, subgroup?: string): PaletteVendor => ({ guid: `{${caption}}`, caption, group: "Connections", groupKey: "{c}", ...(subgroup ? { subgroup } : {}) });
    const groups = buildPalette([kind("SQLite", "Databases"), kind("REST Service"), kind("MySQL", "Databases"), kind("Files"), kind("SQLite", "Databases"), kind("ClickHouse", "Databases")]);

    it("lists a kind of a sub-group under it, once, by caption, after the group's own kinds", () => {
      expect(groups).toHaveLength(1);
      expect(groups[0]!.vendors.map((x) => x.caption)).toEqual(["Files", "REST Service"]);
      expect(groups[0]!.subgroups?.map((g) => [g.caption, g.vendors.map((x) => x.caption)])).toEqual([["Databases", ["ClickHouse", "MySQL", "SQLite"]]]);
      expect(groupKinds(groups[0]!).map((x) => x.caption)).toEqual(["Files", "REST Service", "ClickHouse", "MySQL", "SQLite"]);
    });

    it.each([
      ["sql", [], [["Databases", ["MySQL", "SQLite"]]]],
      ["rest", ["REST Service"], []],
      ["i", ["Files", "REST Service"], [["Databases", ["ClickHouse", "SQLite"]]]],
    ])("searching %j keeps the sub-groups with kinds found", (text, own, subgroups) => {
      const found = new PaletteSearch(groups).search(text);
      expect(found).toHaveLength(1);
      expect(found[0]!.vendors.map((x) => x.caption)).toEqual(own);
      expect((found[0]!.subgroups ?? []).map((g) => [g.caption, g.vendors.map((x) => x.caption)])).toEqual(subgroups);
    });

    it("drops a group whose kinds and sub-groups have nothing found", () => {
      expect(new PaletteSearch(groups).search("nothing")).toEqual([]);
    });
  });
});
