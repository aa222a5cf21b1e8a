// The drill-down panel's logic: the client's numbering of its selections, which notices of the
// server it takes, how a notice is shown (a table, a form, or the failed run's error), and the
// rows of a selection of cells.
import { IQZDetailing_GUID } from "../../generated/qz.views";

// The registry key of the drill-down panel (it shows the drill-down of an owning view).
export const DetailingViewGuid = IQZDetailing_GUID;

export const DetailingType = { Browse: 0, Form: 1, Statistics: 2 } as const;
export type DetailingTypeValue = (typeof DetailingType)[keyof typeof DetailingType];
// The node statuses a notice carries.
export const NodeStatus = { InactiveError: 3, Active: 4 } as const;

export const DetailingTexts = {
  button: "Detailing",
  type: "Detailing Type",
  types: ["Table", "Form", "Statistics"] as readonly string[],
  nothing: "Select cells of the table to see their rows",
  previous: "Previous",
  next: "Next",
  record: (index: number, count: number) => (count === 0 ? "No rows" : `Row ${index + 1} of ${count}`),
  tooMany: (max: number) => `Only the first ${max} selected rows are detailed`,
} as const;

// The most rows one selection sends.
export const MaxDetailingRows = 10000;
const MaxVersion = (1n << 63n) - 1n;

// The client's version numbers: from the server's version plus one, one more for each change of
// selection (wrapping to 0); only the newest one's notices are taken.
export class DetailingVersions {
  private current: bigint;

  constructor(serverVersion: bigint) {
    this.current = serverVersion;
  }

  get newest(): bigint {
    return this.current;
  }

  next(): bigint {
    this.current = this.current >= MaxVersion ? 0n : this.current + 1n;
    return this.current;
  }

  isNewest(version: bigint): boolean {
    return version === this.current;
  }
}

export interface DetailingNotice {
  readonly type: number;
  readonly version: bigint;
  readonly engine: object | null;
  readonly engineChanged: boolean;
  readonly status: number;
}

// What the panel shows for a notice, for the type chosen: the table slot's notice is shown as a
// form when the form is chosen; a notice of the other slot is not shown.
export type DetailingShown =
  | { readonly kind: "table" | "form"; readonly engine: object }
  | { readonly kind: "error"; readonly type: number; readonly version: bigint }
  | { readonly kind: "none" };

export function shownNotice(chosen: number, notice: DetailingNotice): DetailingShown {
  const slotOfChosen = chosen === DetailingType.Statistics ? DetailingType.Statistics : DetailingType.Browse;
  if (notice.type !== slotOfChosen) return { kind: "none" };
  if (notice.status === NodeStatus.InactiveError) return { kind: "error", type: notice.type, version: notice.version };
  if (!notice.engine) return { kind: "none" };
  if (notice.type === DetailingType.Statistics) return { kind: "table", engine: notice.engine };
  return { kind: chosen === DetailingType.Form ? "form" : "table", engine: notice.engine };
}

// Whether a failed run's kept error is shown: a run cancelled (by a newer selection, or the
// panel closed) ends inactive with no error text, and shows nothing.
export function errorShown(text: string | null): text is string {
  return text !== null && text.trim() !== "";
}

// The view rows of the selected cells (first to last row), at most max of them.
export function selectionRows(range: { readonly firstRow: number; readonly lastRow: number } | null, max = MaxDetailingRows): number[] {
  if (!range || range.lastRow < range.firstRow || range.firstRow < 0) return [];
  const last = Math.min(range.lastRow, range.firstRow + max - 1);
  const rows: number[] = [];
  for (let r = range.firstRow; r <= last; ++r) rows.push(r);
  return rows;
}

// The record shown in the form after a step from index (kept within the rows).
export function recordStep(index: number, count: number, step: -1 | 1): number {
  if (count <= 0) return 0;
  return Math.min(Math.max(index + step, 0), count - 1);
}
