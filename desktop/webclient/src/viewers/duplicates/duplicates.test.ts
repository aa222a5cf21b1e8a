// The duplicates view's viewer over a stand-in view: each row's status text, the differing
// cell of the selected group's rows placed among the shown columns, a page read again when
// the rows changed under it, and the pages' steps.
import { describe, expect, it } from "vitest";

import type { TQZBrowseViewDataPage, TQZDuplicatesRowInfo } from "../../generated/qz.views";
import { CellKind, DefaultGridOptions } from "../browse/browse";
import { type DuplicatesAccess, type DuplicatesColumn, RowStatus, pageStart, readDuplicatesPage, statusText } from "./duplicates";

const text = (t: string) => [{ Kind: CellKind.ValueText, Value: t }];

// Rows "r<i>" of input columns 0 to 3; statuses by row; the generation moves after a number of
// page reads.
class View implements DuplicatesAccess {
  generationNow = 1n;
  pagesRead = 0;
  constructor(
    readonly infos: TQZDuplicatesRowInfo[],
    readonly changeAfter = Infinity,
  ) {}
  async page(sources: number[], first: bigint, last: bigint): Promise<TQZBrowseViewDataPage> {
    this.pagesRead++;
    const generation = this.generationNow;
    if (this.pagesRead === this.changeAfter) this.generationNow++;
    const count = BigInt(this.infos.length);
    const end = last >= count ? count - 1n : last;
    const Cells = [];
    for (let r = first; r <= end; ++r) Cells.push(sources.map((s) => text(`r${r}c${s}`)));
    return { Generation: generation, RowCount: count, FirstRow: first, Cells, RecIndexes: [] };
  }
  async statuses(first: bigint, last: bigint) {
    return this.infos.slice(Number(first), Number(last) + 1);
  }
  async generation() {
    return this.generationNow;
  }
}

const info = (Status: number, ContradictionColIndex = -1): TQZDuplicatesRowInfo => ({ Status, ContradictionColIndex }) as TQZDuplicatesRowInfo;
// Shown: input columns 3, 1 and 2 in that order (column 0 hidden).
const columns: DuplicatesColumn[] = [
  { name: "Text", source: 3 },
  { name: "Integer", source: 1 },
  { name: "Float", source: 2 },
];

describe("duplicates viewer", () => {
  const cases: { name: string; info: TQZDuplicatesRowInfo; status: string; differs: number }[] = [
    { name: "a row of no group", info: info(RowStatus.None), status: "", differs: -1 },
    { name: "a duplicate", info: info(RowStatus.Duplicate), status: "Duplicate", differs: -1 },
    { name: "a contradiction", info: info(RowStatus.Contradiction), status: "Contradiction", differs: -1 },
    { name: "both", info: info(RowStatus.Both), status: "Duplicate, contradiction", differs: -1 },
    { name: "differing in the first shown column", info: info(RowStatus.Contradiction, 3), status: "Contradiction", differs: 0 },
    { name: "differing in the last shown column", info: info(RowStatus.Contradiction, 2), status: "Contradiction", differs: 2 },
    { name: "differing in a hidden column", info: info(RowStatus.Contradiction, 0), status: "Contradiction", differs: -1 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await readDuplicatesPage(new View([c.info]), columns, 0, 10, DefaultGridOptions);
      expect(page.rows).toHaveLength(1);
      expect(statusText(page.rows[0]!.status)).toBe(c.status);
      expect(page.rows[0]!.differs).toBe(c.differs);
      expect(page.rows[0]!.cells).toEqual(["r0c3", "r0c1", "r0c2"]);
    });
  }

  it("reads a page from its first row, clipped to the rows there are", async () => {
    const view = new View(Array.from({ length: 7 }, () => info(RowStatus.None)));
    const page = await readDuplicatesPage(view, columns, 5, 10, DefaultGridOptions);
    expect(page.rows.map((r) => r.row)).toEqual([5, 6]);
    expect(page.rowCount).toBe(7);
    expect(page.rows[1]!.cells[0]).toBe("r6c3");
  });

  it("reads the page again when the rows changed under it", async () => {
    const view = new View([info(RowStatus.Duplicate)], 1);
    await readDuplicatesPage(view, columns, 0, 10, DefaultGridOptions);
    expect(view.pagesRead).toBe(2);
  });

  const steps: [number, number, -1 | 1, number][] = [
    [0, 120, 1, 50],
    [50, 120, 1, 100],
    [100, 120, 1, 100],
    [100, 120, -1, 50],
    [20, 120, -1, 0],
  ];
  for (const [first, count, step, expected] of steps)
    it(`steps from ${first} of ${count} by ${step}`, () => {
      expect(pageStart(first, count, step)).toBe(expected);
    });
});
