// The duplicates view's viewer, its logic: a page of the view's rows with each row's groups,
// and, once a row of a contradiction group is selected, the cell of each row of that group
// where it first differs from the selected row. The cells and the statuses of a page are read
// under one generation of the view's rows: a page whose rows changed meanwhile is read again.
import type { TQZBrowseViewDataPage, TQZDuplicatesRowInfo } from "../../generated/qz.views";
import { type BrowseGridOptions, mergeCell, shownText } from "../browse/browse";

export const DuplicatesViewVendorGuid = "{C9865E25-9C19-452A-9F80-583DF20308F7}";
export const DuplicatesPageRows = 50;
// The selected row's index when none is selected.
export const EmptySelectedRowIndex = -1;

export const RowStatus = { None: 0, Duplicate: 1, Contradiction: 2, Both: 3 } as const;

export const DuplicatesTexts = {
  status: "Status",
  statuses: ["", "Duplicate", "Contradiction", "Duplicate, contradiction"] as readonly string[],
  rows: (first: number, last: number, count: number) => (count === 0 ? "No rows" : `Rows ${first + 1}–${last + 1} of ${count}`),
  previous: "Previous",
  next: "Next",
  button: "Duplicates",
  differs: (column: string) => `Differs from the selected row in "${column}"`,
} as const;

export function statusText(status: number): string {
  return DuplicatesTexts.statuses[status] ?? "";
}

export interface DuplicatesColumn {
  readonly name: string;
  // The input column's index the view's cells and statuses name.
  readonly source: number;
  // Its width set in the view (none: the table's own).
  readonly width?: number;
}

// The "#" of a view row: from 1.
export function rowNumber(row: number): string {
  return String(row + 1);
}

export interface DuplicatesRow {
  readonly row: number;
  readonly status: number;
  readonly cells: readonly string[];
  // The position among the columns of the cell that differs from the selected row's; -1: none.
  readonly differs: number;
}

export interface DuplicatesPage {
  readonly first: number;
  readonly rowCount: number;
  readonly rows: readonly DuplicatesRow[];
}

// What the viewer reads of the view.
export interface DuplicatesAccess {
  page(sources: number[], first: bigint, last: bigint): Promise<TQZBrowseViewDataPage>;
  statuses(first: bigint, last: bigint): Promise<TQZDuplicatesRowInfo[]>;
  generation(): Promise<bigint>;
}

// The page of count rows from first: cells and statuses of one generation (read again, a few
// times at most, while the rows change under the reads).
export async function readDuplicatesPage(
  access: DuplicatesAccess,
  columns: readonly DuplicatesColumn[],
  first: number,
  count: number,
  options: BrowseGridOptions,
): Promise<DuplicatesPage> {
  const sources = columns.map((c) => c.source);
  for (let attempt = 0; ; ++attempt) {
    const page = await access.page(sources, BigInt(first), BigInt(first + count - 1));
    const statuses = page.Cells.length > 0 ? await access.statuses(BigInt(first), BigInt(first + page.Cells.length - 1)) : [];
    const now = await access.generation();
    if (now !== page.Generation && attempt < 3) continue;
    const rows = page.Cells.map((cells, i): DuplicatesRow => {
      const info = statuses[i];
      const differs = info && info.ContradictionColIndex >= 0 ? columns.findIndex((c) => c.source === info.ContradictionColIndex) : -1;
      return {
        row: first + i,
        status: info ? info.Status : RowStatus.None,
        cells: cells.map((cell) => shownText(mergeCell([], cell), options)),
        differs,
      };
    });
    return { first, rowCount: Number(page.RowCount), rows };
  }
}

// The first row of the page before or after the one from first.
export function pageStart(first: number, rowCount: number, step: -1 | 1, size = DuplicatesPageRows): number {
  const next = first + step * size;
  if (next < 0) return 0;
  if (next >= rowCount) return first;
  return next;
}
