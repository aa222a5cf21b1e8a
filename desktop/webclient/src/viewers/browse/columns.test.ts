// The view's column settings as the viewer writes them: the items' settings by name, the moves
// that give the shown columns the grid's order (hidden ones keep their places), the grid's
// order of locked columns, and the detail panel's fields and labels.
import { describe, expect, it } from "vitest";

import type { TQZBrowseViewValueAttribute } from "../../generated/qz.views";
import { CellKind, DefaultGridOptions, shownColumns } from "./browse";
import {
  type ColumnItemLike,
  type ColumnListLike,
  type ColumnSettings,
  ColumnTexts,
  DetailTexts,
  columnSettingsAccess,
  detailColumns,
  detailFields,
  moveShown,
  moveSteps,
  moved,
  parseWidth,
  readColumnSettings,
} from "./columns";

const text = (t: string): TQZBrowseViewValueAttribute => ({ Kind: CellKind.ValueText, Value: t });
const nullCell: TQZBrowseViewValueAttribute[] = [{ Kind: CellKind.Style, Value: 2 }];

function column(name: string, source: number, more: Partial<ColumnSettings> = {}): ColumnSettings {
  return { name, caption: "", source, type: 5, inGrid: true, inDetail: true, locked: false, width: 0, ...more };
}

// The view's items: settings kept, Move as the collection does it, every call counted.
class Items implements ColumnListLike {
  writes: string[] = [];
  constructor(public items: ColumnSettings[]) {}
  async get_Count() {
    return this.items.length;
  }
  async getItem(index: number): Promise<ColumnItemLike | null> {
    const at = this.items[index];
    if (!at) return null;
    const name = at.name;
    const set = (change: Partial<ColumnSettings>, what: string) => {
      this.writes.push(`${name}.${what}`);
      this.items = this.items.map((c) => (c.name === name ? { ...c, ...change } : c));
    };
    const now = () => this.items.find((c) => c.name === name)!;
    return {
      get_Name: async () => now().name,
      get_DisplayName: async () => now().caption,
      get_SourceColumnIndex: async () => now().source,
      get_DataType: async () => now().type,
      get_InGrid: async () => now().inGrid,
      get_InDetail: async () => now().inDetail,
      get_Locked: async () => now().locked,
      get_Width: async () => now().width,
      set_InGrid: async (v) => set({ inGrid: v }, `InGrid=${v}`),
      set_InDetail: async (v) => set({ inDetail: v }, `InDetail=${v}`),
      set_Locked: async (v) => set({ locked: v }, `Locked=${v}`),
      set_Width: async (v) => set({ width: v }, `Width=${v}`),
    };
  }
  async Move(from: number, to: number) {
    this.writes.push(`Move(${from},${to})`);
    this.items = moved(this.items, [[from, to]]);
  }
}

describe("the view's column settings", () => {
  const moves = [
    { name: "one column dragged to the front", order: "a b c d", shown: "c a b d", after: "c a b d" },
    { name: "a hidden column keeps its place", order: "a H b c", shown: "c a b", after: "c H a b" },
    { name: "hidden columns at both ends and between", order: "H1 a b H2 c", shown: "c b a", after: "H1 c b H2 a" },
    { name: "the same order moves nothing", order: "a H b", shown: "a b", after: "a H b" },
    { name: "a name the view does not hold is left out", order: "a b", shown: "x b a", after: "b a" },
  ];
  for (const c of moves)
    it(`moves the items: ${c.name}`, () => {
      const order = c.order.split(" ");
      const steps = moveSteps(order, c.shown.split(" "));
      expect(moved(order, steps).join(" ")).toBe(c.after);
      expect(steps.length).toBeLessThan(order.length);
      if (c.order === c.after) expect(steps).toEqual([]);
    });

  it("writes a column's settings to its item by name, only those changed, and refuses a name gone", async () => {
    const list = new Items([column("a", 0), column("b", 1)]);
    const access = columnSettingsAccess(async () => list);
    await access.write("b", { inGrid: false, width: 120.4 });
    await access.write("a", { locked: true, inDetail: false });
    expect(list.writes).toEqual(["b.InGrid=false", "b.Width=120", "a.InDetail=false", "a.Locked=true"]);
    await access.write("a", { width: 99_999 });
    expect((await readColumnSettings(list))[0]!.width).toBe(10000);
    await expect(access.write("gone", { inGrid: true })).rejects.toThrow(ColumnTexts.notAColumn("gone"));
  });

  it("puts the view's items in the grid's order through the view's moves", async () => {
    const list = new Items([column("a", 0), column("H", 1, { inGrid: false }), column("b", 2), column("c", 3)]);
    await moveShown(columnSettingsAccess(async () => list), ["c", "a", "b"]);
    expect(list.items.map((c) => c.name)).toEqual(["c", "H", "a", "b"]);
    expect(list.writes.every((w) => w.startsWith("Move("))).toBe(true);
  });

  it("shows the columns in the grid, the locked ones first, with their widths", async () => {
    const shown = await shownColumns(
      [column("a", 0), column("b", 1, { locked: true, width: 150 }), column("h", 2, { inGrid: false }), column("c", 3, { locked: true }), column("x", -1)],
      async (sources) => sources.map(() => []),
    );
    expect(shown.map((c) => [c.name, c.locked ?? false, c.width ?? 0])).toEqual([
      ["b", true, 150],
      ["c", true, 0],
      ["a", false, 0],
    ]);
  });

  it("takes a width typed in whole pixels, 0 for the grid's default", () => {
    for (const [typed, width] of [
      ["120", 120],
      [" 0 ", 0],
      ["10000", 10000],
      ["10001", null],
      ["-5", null],
      ["12.5", null],
      ["wide", null],
      ["", null],
    ] as const)
      expect(parseWidth(typed)).toBe(width);
  });
});

describe("the detail panel", () => {
  it("shows the columns in the details that show an input column", () => {
    const columns = [column("a", 0), column("b", 1, { inDetail: false }), column("c", -1), column("d", 3, { inGrid: false })];
    expect(detailColumns(columns).map((c) => c.name)).toEqual(["a", "d"]);
  });

  it("labels a field by its caption, its name, both or neither as the options ask", () => {
    const cases = [
      { display: true, name: false, caption: "Sales", label: "Sales" },
      { display: true, name: false, caption: "", label: "s" },
      { display: false, name: true, caption: "Sales", label: "s" },
      { display: true, name: true, caption: "Sales", label: "Sales (s)" },
      { display: true, name: true, caption: "s", label: "s" },
      { display: false, name: false, caption: "Sales", label: "" },
    ];
    for (const c of cases) expect(DetailTexts.label(c.caption, "s", { ShowDisplayNameInDetail: c.display, ShowNameInDetail: c.name })).toBe(c.label);
  });

  it("shows each field's text as the grid does: nulls by the option, Booleans in lower case", () => {
    const columns = [column("t", 0), column("n", 1), column("f", 2, { type: 1 })];
    const cells = [[text("x")], nullCell, [text("True")]];
    expect(detailFields(columns, cells, DefaultGridOptions).map((f) => [f.label, f.text, f.isNull])).toEqual([
      ["t", "x", false],
      ["n", "", true],
      ["f", "true", false],
    ]);
    expect(detailFields(columns, cells, { ...DefaultGridOptions, ShowNulls: true })[1]!.text).toBe("null");
  });
});
