import { describe, expect, it } from "vitest";

import { buildPalette, searchPalette } from "./palette";

const v = (caption: string, group: string, hidden = false) => ({ guid: `{${caption}}`, caption, group, hidden });

describe("the node palette", () => {
  const palette = buildPalette([
    v("Sorting", "Reform"),
    v("Zebra", "Custom"),
    v("Text file", "Import"),
    v("Excel file", "Export"),
    v("Excel file", "Import"),
    v("Alpha", "Custom"),
    v("Browse", "Viewers", true),
    v("Beta", "Another"),
    v("database", "Import"),
  ]);

  it("puts Import first, then the known groups in order, then the others by caption", () => {
    expect(palette.map((g) => g.caption)).toEqual(["Import", "Export", "Reform", "Another", "Custom"]);
  });

  it("sorts a group's kinds by caption and leaves hidden groups out", () => {
    expect(palette[0]!.vendors.map((x) => x.caption)).toEqual(["database", "Excel file", "Text file"]);
    expect(palette.flatMap((g) => g.vendors).some((x) => x.caption === "Browse")).toBe(false);
  });

  it("searches the captions and drops empty groups", () => {
    expect(searchPalette(palette, " EXCEL ").map((g) => [g.caption, g.vendors.length])).toEqual([
      ["Import", 1],
      ["Export", 1],
    ]);
    expect(searchPalette(palette, "")).toEqual(palette);
  });
});
