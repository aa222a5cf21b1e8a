// The table view's viewer ("viewers/browse"): ag-grid's infinite row model over the view's
// pages. Each block of the grid is one page of the view (GetDataPage), a block's rows times the
// shown columns kept under the server's cap of cells a request. A page names the generation of
// the view's rows it was read under: a page of another generation than the grid's is dropped
// and the grid reads every block again, so rows of an older mapping never mix with newer ones.
// Each cell is its list of display attributes over its column's default style.
import type { IDatasource, IGetRowsParams } from "ag-grid-community";

import type { TQZBrowseViewDataPage, TQZBrowseViewValueAttribute } from "../../generated/qz.views";

export const BrowseViewVendorGuid = "{E6ED8484-B292-4534-A136-FD82DF5CC01C}";
// The cells one request may ask for.
export const MaxCellsPerRequest = 65536;
export const DefaultPageRows = 100;

// TQZBrowseViewCellValueKind and the values of its alignment and style.
export const CellKind = { ValueText: 1, Style: 8, HorizontalAlignment: 9 } as const;
export const Alignment = { Left: 0, Right: 1, Center: 2 } as const;
export const StyleItalic = 2;

export interface BrowseCell {
  readonly text: string;
  readonly align: number;
  readonly italic: boolean;
  readonly isNull: boolean;
}

export interface BrowseColumn {
  readonly field: string;
  // The column's name, as the table browser always showed it; its caption goes in the tooltip.
  readonly headerName: string;
  readonly caption: string;
  // The input column's name (the sort keys name it).
  readonly name: string;
  // The input column the view column shows.
  readonly source: number;
  readonly defaults: readonly TQZBrowseViewValueAttribute[];
  // A Boolean column shows its values as the table browser always did: "true", "false".
  readonly boolean?: boolean;
}

// TQZDataType.dtBoolean.
const BooleanType = 1;

// What the viewer asks of the view's data.
export interface BrowseData {
  GetDataPage(columns: number[], first: bigint, last: bigint): Promise<TQZBrowseViewDataPage>;
}

function attr(list: readonly TQZBrowseViewValueAttribute[], kind: number): unknown {
  for (const a of list) if (a.Kind === kind) return a.Value;
  return undefined;
}

// A cell's list merged over its column's default style: a cell without text is null.
export function mergeCell(defaults: readonly TQZBrowseViewValueAttribute[], cell: readonly TQZBrowseViewValueAttribute[]): BrowseCell {
  const text = attr(cell, CellKind.ValueText);
  const align = attr(cell, CellKind.HorizontalAlignment) ?? attr(defaults, CellKind.HorizontalAlignment) ?? Alignment.Left;
  const style = attr(cell, CellKind.Style) ?? attr(defaults, CellKind.Style) ?? 0;
  return {
    text: text === undefined || text === null ? "" : String(text),
    align: Number(align),
    italic: (Number(style) & StyleItalic) !== 0,
    isNull: text === undefined,
  };
}

// The rows of a page the grid asks for at once: as many as the cap allows for the columns.
export function pageRows(columnCount: number, wanted = DefaultPageRows): number {
  return Math.max(1, Math.min(wanted, Math.floor(MaxCellsPerRequest / Math.max(1, columnCount))));
}

export class BrowseViewSource implements IDatasource {
  // The generation of the rows the grid shows (null until the first page).
  generation: bigint | null = null;
  rowCount = 0;
  // A change of the view's rows under way (a sort): pages wait for it, then start a new
  // generation.
  private pending: Promise<void> = Promise.resolve();
  changeRows(change: () => Promise<void>): Promise<void> {
    const done = this.pending.then(change).finally(() => {
      this.generation = null;
    });
    this.pending = done.catch(() => undefined);
    return done;
  }
  constructor(
    readonly data: BrowseData,
    readonly columns: readonly BrowseColumn[],
    // The view's rows changed under the grid: it reads its blocks again.
    readonly onStale: () => void = () => undefined,
    readonly onError: (e: unknown) => void = () => undefined,
  ) {}

  // The rows [first, first + count) of the current generation; null for a page of another one
  // (dropped).
  async rows(first: number, count: number): Promise<{ rows: Record<string, unknown>[]; rowCount: number } | null> {
    await this.pending;
    const page = await this.data.GetDataPage(
      this.columns.map((c) => c.source),
      BigInt(first),
      BigInt(first + count - 1),
    );
    if (this.generation !== null && page.Generation !== this.generation) {
      this.generation = page.Generation;
      this.rowCount = Number(page.RowCount);
      this.onStale();
      return null;
    }
    this.generation = page.Generation;
    this.rowCount = Number(page.RowCount);
    const rows = page.Cells.map((cells, i) => {
      const row: Record<string, unknown> = { $row: first + i, $rec: Number(page.RecIndexes[i] ?? -1) };
      this.columns.forEach((c, j) => {
        const cell = mergeCell(c.defaults, cells[j] ?? []);
        row[c.field] = c.boolean && !cell.isNull ? { ...cell, text: cell.text.toLowerCase() } : cell;
      });
      return row;
    });
    return { rows, rowCount: this.rowCount };
  }

  getRows(params: IGetRowsParams): void {
    this.rows(params.startRow, params.endRow - params.startRow).then(
      (got) => (got ? params.successCallback(got.rows, got.rowCount) : params.failCallback()),
      (e: unknown) => {
        params.failCallback();
        this.onError(e);
      },
    );
  }
}

// What the viewer reads of the view: the shown columns in display order (those in the grid),
// each with the input column it shows and that column's default style.
export interface SortKey {
  readonly name: string;
  readonly descending: boolean;
}

export interface SearchHit {
  readonly row: number;
  readonly column: number;
}

export interface BrowseViewAccess {
  columns(): Promise<{ name: string; caption: string; source: number; inGrid: boolean; type?: number }[]>;
  defaultStyle(sources: number[]): Promise<TQZBrowseViewValueAttribute[][]>;
  data: BrowseData;
  // Prepares the rows when the view's data is not valid (after a change of its settings).
  prepare(): Promise<void>;
  // The view's sort keys replaced (none: sorting off) and its rows prepared again.
  sort?(keys: readonly SortKey[]): Promise<void>;
  // The next cell whose text holds text (from the top when again is false); null: none.
  find?(text: string, again: boolean): Promise<SearchHit | null>;
}

export async function browseColumns(view: BrowseViewAccess): Promise<BrowseColumn[]> {
  const shown = (await view.columns()).filter((c) => c.inGrid && c.source >= 0);
  const styles = await view.defaultStyle(shown.map((c) => c.source));
  return shown.map((c, i) => ({
    field: `c${c.source}`,
    headerName: c.name,
    caption: c.caption,
    name: c.name,
    source: c.source,
    defaults: styles[i] ?? [],
    ...(c.type === BooleanType ? { boolean: true } : {}),
  }));
}

export interface BrowseGrid {
  reload(): void;
  destroy(): void;
}

// A view opened: prepared when needed, its columns read, its grid made; the close takes the
// grid down. A read the close cut short reports nothing.
export function openBrowseView(
  view: BrowseViewAccess,
  makeGrid: (source: BrowseViewSource, columns: readonly BrowseColumn[]) => BrowseGrid,
  onError: (e: unknown) => void,
): () => void {
  let open = true;
  let grid: BrowseGrid | null = null;
  const report = (e: unknown) => {
    if (open) onError(e);
  };
  (async () => {
    await view.prepare();
    const columns = await browseColumns(view);
    if (!open) return;
    const source = new BrowseViewSource(view.data, columns, () => grid?.reload(), report);
    grid = makeGrid(source, columns);
  })().catch(report);
  return () => {
    open = false;
    grid?.destroy();
    grid = null;
  };
}
