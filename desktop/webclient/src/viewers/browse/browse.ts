// The table view's viewer ("viewers/browse"): ag-grid's infinite row model over the view's
// pages. Each block of the grid is one page of the view (GetDataPage), a block's rows times the
// shown columns kept under the server's cap of cells a request. A page names the generation of
// the view's rows it was read under: a page of another generation than the grid's is dropped
// and the grid reads every block again, so rows of an older mapping never mix with newer ones.
// Each cell is its list of display attributes over its column's default style.
import type { IDatasource, IGetRowsParams } from "ag-grid-community";

import { EAbort } from "../../generated/qz.core.rpc";
import type { IQZFilterColumnCollection_Proxy } from "../../generated/qz.filter.rpc";
import type { TQZBrowseViewDataPage, TQZBrowseViewValueAttribute } from "../../generated/qz.views";
import type { ColumnChange, ColumnSettings } from "./columns";
import type { ExportStream, GridExportFormat } from "./export";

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
  // The column's data type (TQZDataType), its width (0 or none: the grid's default) and
  // whether it is locked (pinned at the grid's left).
  readonly type?: number;
  readonly width?: number;
  readonly locked?: boolean;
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

// The marks of a page's cells that match the search (PreviewSearch): -1 and the positions of
// the matches, or -2 and the positions of the cells that do not match; a position is
// (row - first) * columnCount + the input column. For each of the page's rows, the input
// columns that match.
export function decodeMarks(list: readonly number[], rows: number, columnCount: number): Set<number>[] {
  const marked = Array.from({ length: rows }, () => new Set<number>());
  if (list.length === 0 || columnCount <= 0) return marked;
  const listed = new Set(list.slice(1));
  const complement = list[0] === -2;
  for (let row = 0; row < rows; ++row)
    for (let column = 0; column < columnCount; ++column) {
      const position = row * columnCount + column;
      if (listed.has(position) !== complement) marked[row]!.add(column);
    }
  return marked;
}

// The search marks of the view's pages: the text marked (none: empty), the view's marks of a
// page and its input's column count.
export interface BrowseMarks {
  preview(text: string, first: bigint, last: bigint): Promise<number[]>;
  columnCount(): Promise<number>;
}

export const BrowseGroupTexts = {
  group: "Group by",
  none: "(no grouping)",
  // A further grouping column, after those chosen.
  then: "Next grouping column",
  add: "(add a column)",
  descending: (name: string) => `${name} descending`,
  // A grouping column's case mode: its strings grouped with their case (off: "a" and "A" in
  // one group).
  caseSensitive: (name: string) => `${name} case-sensitive`,
  caseCaption: "Aa",
  remove: (name: string) => `Stop grouping by ${name}`,
  column: "Group",
  header: (names: readonly string[], values: readonly string[]) => names.map((n, i) => `${n}: ${values[i] ?? ""}`).join(", "),
} as const;

// The text with ASCII A-Z folded onto a-z, every other character as it is (the kernel's fold
// of strings compared by bytes).
export function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

// Which rows of a page start a group: those whose grouping values differ from the row
// before's (previous: the values of the row before the page; null when the page starts at
// the first row, which starts a group). caseless: the grouping columns whose case mode is off,
// by position, whose values differing only in case are one group, as the server ordered them:
// folded as the sort folds them, by the locale's case (localeFold: the view sorts with the
// locale's collation) or, comparing by bytes, only ASCII A-Z onto a-z.
export function groupStarts(previous: readonly string[] | null, keys: readonly (readonly string[])[], caseless: readonly boolean[] = [], localeFold = false): boolean[] {
  const fold = localeFold ? (t: string) => t.toLocaleLowerCase() : asciiLower;
  const equal = (a: string, b: string, i: number) => a === b || (caseless[i] === true && fold(a) === fold(b));
  const same = (a: readonly string[] | null, b: readonly string[]) => a !== null && a.length === b.length && a.every((v, i) => equal(v, b[i]!, i));
  return keys.map((key, i) => !same(i === 0 ? previous : keys[i - 1]!, key));
}

export class BrowseViewSource implements IDatasource {
  // The grouping columns (their names and input columns): the rows read carry the header of
  // the group they start in $group, read with the row before the page.
  groupNames: readonly string[] = [];
  groupSources: readonly number[] = [];
  // The grouping columns whose case mode is off (by position).
  groupCaseless: readonly boolean[] = [];
  // Whether the view sorts strings with the locale's collation (its case folded by the locale),
  // else by bytes (only ASCII A-Z folded).
  groupLocaleFold = true;
  // The search text whose matches the rows mark ("" none); the rows read after it changed
  // carry their marked input columns in $marks.
  markText = "";
  marks: BrowseMarks | null = null;
  // The generation of the rows the grid shows (null until the first page).
  generation: bigint | null = null;
  rowCount = 0;
  // The view's data is not prepared (a filter or sort failed or was cancelled): no rows are
  // shown, none asked of the view, until it is prepared again.
  unprepared = false;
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
    // The shown columns in the grid's order (replaced when the user sets the columns).
    public columns: readonly BrowseColumn[],
    // The view's rows changed under the grid: it reads its blocks again.
    readonly onStale: () => void = () => undefined,
    readonly onError: (e: unknown) => void = () => undefined,
  ) {}

  // The rows [first, first + count) of the current generation; null for a page of another one
  // (dropped).
  async rows(first: number, count: number): Promise<{ rows: Record<string, unknown>[]; rowCount: number } | null> {
    await this.pending;
    if (this.unprepared) {
      this.rowCount = 0;
      return { rows: [], rowCount: 0 };
    }
    const groups = this.groupSources;
    const names = this.groupNames;
    const columnCount = this.columns.length + groups.length;
    // The grouping columns and the row before ride along while the request stays in the cap.
    const grouped = groups.length > 0 && (count + 1) * columnCount <= MaxCellsPerRequest;
    const from = grouped && first > 0 ? first - 1 : first;
    const fetched = await this.data.GetDataPage(
      [...this.columns.map((c) => c.source), ...(grouped ? groups : [])],
      BigInt(from),
      BigInt(first + count - 1),
    );
    const skip = Math.min(first - from, fetched.Cells.length);
    const page = skip > 0 ? { ...fetched, Cells: fetched.Cells.slice(skip), RecIndexes: fetched.RecIndexes.slice(skip) } : fetched;
    const keyOf = (cells: readonly (readonly TQZBrowseViewValueAttribute[])[]) => groups.map((_, g) => mergeCell([], cells[this.columns.length + g] ?? []).text);
    const starts = grouped ? groupStarts(skip > 0 ? keyOf(fetched.Cells[0]!) : null, page.Cells.map(keyOf), this.groupCaseless, this.groupLocaleFold) : null;
    if (this.generation !== null && page.Generation !== this.generation) {
      this.generation = page.Generation;
      this.rowCount = Number(page.RowCount);
      this.onStale();
      return null;
    }
    this.generation = page.Generation;
    this.rowCount = Number(page.RowCount);
    const text = this.markText;
    const marks =
      this.marks && text !== "" && page.Cells.length > 0
        ? decodeMarks(await this.marks.preview(text, BigInt(first), BigInt(first + page.Cells.length - 1)), page.Cells.length, await this.marks.columnCount())
        : null;
    const rows = page.Cells.map((cells, i) => {
      const row: Record<string, unknown> = {
        $row: first + i,
        $rec: Number(page.RecIndexes[i] ?? -1),
        ...(marks ? { $marks: marks[i] } : {}),
        ...(starts?.[i] ? { $group: BrowseGroupTexts.header(names, keyOf(cells)) } : {}),
      };
      this.columns.forEach((c, j) => {
        const cell = mergeCell(c.defaults, cells[j] ?? []);
        row[c.field] = c.boolean && !cell.isNull ? { ...cell, text: cell.text.toLowerCase() } : cell;
      });
      return row;
    });
    return { rows, rowCount: this.rowCount };
  }

  // Bumped by a change notice of the view's input: a page read before it that fails (its
  // table closed under it) fails unseen, the view being read again anyway.
  private epoch = 0;
  markStale(): void {
    ++this.epoch;
  }

  getRows(params: IGetRowsParams): void {
    const epoch = this.epoch;
    this.rows(params.startRow, params.endRow - params.startRow).then(
      (got) => (got ? params.successCallback(got.rows, got.rowCount) : params.failCallback()),
      (e: unknown) => {
        params.failCallback();
        if (epoch === this.epoch) this.onError(e);
      },
    );
  }
}

// What the viewer reads of the view: the shown columns in display order (those in the grid),
// each with the input column it shows and that column's default style.
export interface SortKey {
  readonly name: string;
  readonly descending: boolean;
  // Whether strings compare with their case (unset: the view's own default, case-sensitive).
  readonly caseSensitive?: boolean;
}

export const BrowseSortTexts = {
  caseSensitive: "Case-sensitive sort",
  LocaleAware: "Сравнивать с учётом локали",
  BufferWhole: "Тип буфера данных",
} as const;

// The view's sort settings beside its keys: strings compared with the locale's collation (off:
// by their bytes), and the kernel's keyed path buffering the whole data set.
export interface SortSettings {
  readonly LocaleAware: boolean;
  readonly BufferWhole: boolean;
}
export const DefaultSortSettings: SortSettings = { LocaleAware: true, BufferWhole: false };
export const SortSettingNames: readonly (keyof SortSettings)[] = ["LocaleAware", "BufferWhole"];

// The view's sorting object, as far as the viewer reads and writes its settings.
export type SortSettingsLike = { [K in keyof SortSettings as `get_${K}`]: () => Promise<boolean> } & {
  [K in keyof SortSettings as `set_${K}`]: (value: boolean) => Promise<void>;
};

export async function readSortSettings(s: SortSettingsLike | null): Promise<SortSettings> {
  if (!s) return DefaultSortSettings;
  return { LocaleAware: await s.get_LocaleAware(), BufferWhole: await s.get_BufferWhole() };
}

// Writes the settings that differ from those read before (was).
export async function writeSortSettings(s: SortSettingsLike | null, was: SortSettings, settings: SortSettings): Promise<void> {
  if (!s) return;
  for (const name of SortSettingNames) if (settings[name] !== was[name]) await s[`set_${name}`](settings[name]);
}

// A change of the grouping columns: the leading column chosen ("" no grouping; the others
// kept after it), a further column added, one removed, or a column's direction or case mode
// set.
export type GroupKeysEdit =
  | { readonly kind: "lead"; readonly name: string }
  | { readonly kind: "add"; readonly name: string }
  | { readonly kind: "remove"; readonly index: number }
  | { readonly kind: "direction"; readonly index: number; readonly descending: boolean }
  | { readonly kind: "case"; readonly index: number; readonly caseSensitive: boolean };

export function editGroupKeys(keys: readonly SortKey[], edit: GroupKeysEdit): SortKey[] {
  switch (edit.kind) {
    case "lead":
      if (edit.name === "") return [];
      return [keys[0]?.name === edit.name ? keys[0] : { name: edit.name, descending: false }, ...keys.slice(1).filter((k) => k.name !== edit.name)];
    case "add":
      return edit.name === "" || keys.some((k) => k.name === edit.name) ? [...keys] : [...keys, { name: edit.name, descending: false }];
    case "remove":
      return keys.filter((_, i) => i !== edit.index);
    case "direction":
      return keys.map((k, i) => (i === edit.index ? { ...k, descending: edit.descending } : k));
    case "case":
      return keys.map((k, i) => (i === edit.index ? { ...k, caseSensitive: edit.caseSensitive } : k));
  }
}

export interface SearchHit {
  readonly row: number;
  readonly column: number;
}

export interface BrowseViewAccess {
  columns(): Promise<{ name: string; caption: string; source: number; inGrid: boolean; type?: number; width?: number; locked?: boolean; inDetail?: boolean }[]>;
  defaultStyle(sources: number[]): Promise<TQZBrowseViewValueAttribute[][]>;
  data: BrowseData;
  // Prepares the rows when the view's data is not valid (after a change of its settings).
  prepare(): Promise<void>;
  // Whether the view's data stayed unprepared (its rows then the input's, in input order).
  invalid?(): Promise<boolean>;
  // The view's sort keys replaced (none: sorting off) and its rows prepared again.
  sort?(keys: readonly SortKey[]): Promise<void>;
  // The view's sort keys in force (none while sorting is off).
  sortKeys?(): Promise<SortKey[]>;
  // The view's sort settings (collation, buffering): read when the view opens, written when
  // the user sets them (the rows then prepared again when a sort is in force).
  sortSettings?: { read(): Promise<SortSettings>; write(settings: SortSettings): Promise<void> };
  // The next matching cell in the columns given (from the top when again is false); null: none.
  find?(text: string, again: boolean, how?: SearchHow): Promise<SearchHit | null>;
  // The view's search settings: read when the view opens, written when the user sets them.
  search?: { read(): Promise<SearchSettings>; write(settings: SearchSettings): Promise<void> };
  // The settings of the view's columns written: in the grid, in the details, locked, width;
  // and their order.
  columnSettings?: {
    read(): Promise<ColumnSettings[]>;
    write(name: string, change: ColumnChange): Promise<void>;
    move(from: number, to: number): Promise<void>;
  };
  // The view's filter: its conditions (edited by the conditions' editor) and its control.
  filter?: { conditions(): Promise<IQZFilterColumnCollection_Proxy | null>; control: BrowseFilterControl };
  // The display formats of the view's columns.
  formats?: BrowseFormatAccess;
  // The view's grouping: its columns in precedence order, each with its direction (none: off),
  // written with the rows prepared again.
  grouping?: { read(): Promise<SortKey[]>; write(keys: readonly SortKey[]): Promise<void> };
  // The marks of the search's matches in the pages.
  marks?: BrowseMarks;
  // The view's display options the grid follows.
  options?: { read(): Promise<BrowseGridOptions>; write(name: keyof BrowseGridOptions, value: boolean): Promise<void> };
  // An export's stream: the grid, or the details of a view row (-1: none); dispose gives the
  // stream back.
  exportView?(format: GridExportFormat, row: number | null): Promise<{ stream: ExportStream; dispose(): void }>;
}

// The columns the grid shows, in the order it shows them: the locked ones first (pinned at
// the left), then the others, each group in the view's order.
export function gridOrder<T extends { readonly locked?: boolean }>(columns: readonly T[]): T[] {
  return [...columns.filter((c) => c.locked), ...columns.filter((c) => !c.locked)];
}

export async function browseColumns(view: BrowseViewAccess): Promise<BrowseColumn[]> {
  return shownColumns(await view.columns(), (sources) => view.defaultStyle(sources));
}

// The columns of the view's list that the grid shows (in the grid, showing an input column), in
// the grid's order, each with its input column's default style.
export async function shownColumns(
  list: Awaited<ReturnType<BrowseViewAccess["columns"]>>,
  defaultStyle: BrowseViewAccess["defaultStyle"],
): Promise<BrowseColumn[]> {
  const shown = gridOrder(list.filter((c) => c.inGrid && c.source >= 0));
  const styles = await defaultStyle(shown.map((c) => c.source));
  return shown.map((c, i) => ({
    field: `c${c.source}`,
    headerName: c.name,
    caption: c.caption,
    name: c.name,
    source: c.source,
    defaults: styles[i] ?? [],
    ...(c.type === BooleanType ? { boolean: true } : {}),
    ...(c.type !== undefined ? { type: c.type } : {}),
    ...(c.width ? { width: c.width } : {}),
    ...(c.locked ? { locked: true } : {}),
  }));
}

export interface BrowseGrid {
  reload(): void;
  // The view ran again over its input: its column list and the columns the grid shows, read
  // anew; the grid keeps its state (focus, selection, scroll) and reads its rows again.
  update(list: Awaited<ReturnType<BrowseViewAccess["columns"]>>, columns: readonly BrowseColumn[]): Promise<void>;
  destroy(): void;
}

export const BrowsePrepareTexts = {
  // The view's data could not be prepared (a sort key or filter condition on a column the
  // input no longer has, a cancelled computation): the grid shows no rows until it is.
  notPrepared: "The view's data was not prepared: no rows are shown until the sorting or the filter is mended",
  sort: "The sort was not applied: the view's data was not prepared",
  grouping: "The grouping was not applied: the view's data was not prepared",
  clearSort: "Clear sorting",
  clearFilter: "Clear filter",
  // The progress line of a computation of the rows under way.
  sorting: "Sorting the rows",
  groupingRows: "Grouping the rows",
  filtering: "Filtering the rows",
} as const;

// The notice over the grid while the view's data is not prepared: why (the server's error, ""
// when it gave none) and what it means.
export interface PrepareNotice {
  readonly error: string;
  readonly text: string;
}

// The notice after a change of the view's rows (sort, grouping, filter): null when the view's
// data is prepared.
export async function prepareNotice(view: Pick<BrowseViewAccess, "invalid">, text: string, error = ""): Promise<PrepareNotice | null> {
  return error !== "" || (view.invalid && (await view.invalid())) ? { error, text } : null;
}

// The view's data prepared when needed: "" when it is, else why not.
async function prepareView(view: BrowseViewAccess): Promise<string> {
  let failure = "";
  await view.prepare().catch((e: unknown) => {
    failure = e instanceof Error ? e.message : String(e);
    if (failure === "") failure = BrowsePrepareTexts.notPrepared;
  });
  return failure;
}

export interface OpenedBrowseView {
  // Takes the grid down; a read it cuts short reports nothing.
  close(): void;
  // The view ran again over its input: prepared again, its columns read again and the one grid
  // updated in place (made when the open has not made it yet); refreshes run one at a time.
  refresh(): Promise<void>;
}

// A view opened: prepared when needed, its columns read, its grid made. A preparation that
// fails (a kept sort key on a column the input lost) still opens the grid, without rows, and
// onPrepared hears why, so that the settings can be mended; onPrepared hears null when the
// view's data is prepared, after the open and after each refresh.
export function openBrowseView(
  view: BrowseViewAccess,
  makeGrid: (source: BrowseViewSource, columns: readonly BrowseColumn[]) => BrowseGrid,
  onError: (e: unknown) => void,
  onPrepared: (notice: PrepareNotice | null) => void = () => undefined,
): OpenedBrowseView {
  let open = true;
  let grid: BrowseGrid | null = null;
  let source: BrowseViewSource | null = null;
  const report = (e: unknown) => {
    if (open) onError(e);
  };
  const opening = (async () => {
    const failure = await prepareView(view);
    const columns = await browseColumns(view);
    if (!open) return;
    const notice = await prepareNotice(view, BrowsePrepareTexts.notPrepared, failure);
    if (!open) return;
    source = new BrowseViewSource(view.data, columns, () => grid?.reload(), report);
    source.marks = view.marks ?? null;
    source.unprepared = notice !== null;
    grid = makeGrid(source, columns);
    onPrepared(notice);
  })().catch(report);
  let refreshing: Promise<void> = opening;
  return {
    close: () => {
      open = false;
      grid?.destroy();
      grid = null;
    },
    refresh: () =>
      (refreshing = refreshing.then(async () => {
        if (!open || !grid || !source) return;
        try {
          // Pages asked meanwhile wait for the preparation and start a new generation.
          let failure = "";
          await source.changeRows(async () => void (failure = await prepareView(view)));
          const list = await view.columns();
          const columns = await shownColumns(list, (sources) => view.defaultStyle(sources));
          const notice = await prepareNotice(view, BrowsePrepareTexts.notPrepared, failure);
          if (!open || !grid) return;
          source.unprepared = notice !== null;
          await grid.update(list, columns);
          if (!open) return;
          onPrepared(notice);
        } catch (e) {
          report(e);
        }
      })),
  };
}

export const BrowseLineTexts = {
  goTo: "Go to line",
  copy: "Copy",
  copied: (lines: number) => (lines === 1 ? "1 line copied" : `${lines} lines copied`),
  notALine: (text: string, count: number) => `"${text}" is not a line number from 1 to ${count}`,
  tooManyCells: (count: number) => `${count} cells are selected; at most ${MaxCopyCells} are copied at once`,
  changed: "The rows changed while the cells were copied; copy them again",
} as const;

// The line the go-to asks for: its number as the "#" column shows it (1 to the row count), the
// grid's row index answered; null for a text that names no line.
export function lineIndex(text: string, rowCount: number): number | null {
  const t = text.trim().replace(/[\s,_]/g, "");
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= rowCount ? n - 1 : null;
}

// The cells selected: a rectangle of rows and of the shown columns (their positions in the
// grid), from where the selection started to where it ends, in either direction.
export interface CellRange {
  readonly firstRow: number;
  readonly lastRow: number;
  readonly firstColumn: number;
  readonly lastColumn: number;
}

export function cellRange(anchor: { row: number; column: number }, focus: { row: number; column: number }): CellRange {
  return {
    firstRow: Math.min(anchor.row, focus.row),
    lastRow: Math.max(anchor.row, focus.row),
    firstColumn: Math.min(anchor.column, focus.column),
    lastColumn: Math.max(anchor.column, focus.column),
  };
}

export function inRange(range: CellRange | null, row: number, column: number): boolean {
  return !!range && row >= range.firstRow && row <= range.lastRow && column >= range.firstColumn && column <= range.lastColumn;
}

// The cells one copy takes at most.
export const MaxCopyCells = 1_000_000;

// A cell's text as the clipboard's tab-separated lines hold it: quoted (its quotes doubled)
// when it holds a tab, a line break or a quote, so that no cell's text breaks the lines.
export function clipboardCell(text: string): string {
  return /[\t\r\n"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// The selected cells as tab-separated lines (a null cell empty), read from the view in pages
// under the cap of cells a request, every page of the same generation; the rows outside the
// view's rows are left out.
export async function copyCells(source: BrowseViewSource, range: CellRange): Promise<string> {
  const columns = source.columns.slice(range.firstColumn, range.lastColumn + 1);
  const last = Math.min(range.lastRow, Math.max(0, source.rowCount - 1));
  const count = (last - range.firstRow + 1) * columns.length;
  if (count > MaxCopyCells) throw new Error(BrowseLineTexts.tooManyCells(count));
  if (columns.length === 0 || last < range.firstRow) return "";
  const step = pageRows(columns.length, MaxCellsPerRequest);
  const lines: string[] = [];
  let generation: bigint | null = null;
  for (let first = range.firstRow; first <= last; first += step) {
    const page = await source.data.GetDataPage(
      columns.map((c) => c.source),
      BigInt(first),
      BigInt(Math.min(last, first + step - 1)),
    );
    if (generation !== null && page.Generation !== generation) throw new Error(BrowseLineTexts.changed);
    generation = page.Generation;
    for (const cells of page.Cells)
      lines.push(
        columns
          .map((c, j) => {
            const cell = mergeCell(c.defaults, cells[j] ?? []);
            return clipboardCell(c.boolean && !cell.isNull ? cell.text.toLowerCase() : cell.text);
          })
          .join("\t"),
      );
  }
  if (source.generation !== null && generation !== source.generation) throw new Error(BrowseLineTexts.changed);
  return lines.join("\n");
}

export const BrowseFilterTexts = {
  filter: "Filter",
  apply: "Apply",
  close: "Close",
  // The view's data stayed unprepared (its computation was cancelled).
  notPrepared: "The filter was not applied: the view's data was not prepared",
} as const;

// The view's filter as the viewer drives it: its conditions are kept aside before a change and
// put back when the change fails, so that a failed filter loses neither the conditions nor
// the rows shown.
export interface BrowseFilterControl {
  stash(): Promise<void>;
  restore(): Promise<void>;
  enabled(): Promise<boolean>;
  setEnabled(value: boolean): Promise<void>;
  // Prepares the view's data (PrepareViewDataAsync, waited for; its error raised).
  prepare(): Promise<void>;
  invalid(): Promise<boolean>;
}

// A filter applied: the conditions written (write raises what they refuse), the filter enabled
// when there are any, the view's data prepared again and found valid. On a failure the former
// conditions and switch come back and the data is prepared with them; the failure is raised.
export async function applyFilter(filter: BrowseFilterControl, write: () => Promise<void>, enabled: boolean): Promise<void> {
  const wasEnabled = await filter.enabled();
  await filter.stash();
  try {
    await write();
    await filter.setEnabled(enabled);
    await filter.prepare();
    if (await filter.invalid()) throw new Error(BrowseFilterTexts.notPrepared);
  } catch (e) {
    await filter.restore();
    await filter.setEnabled(wasEnabled);
    await filter.prepare().catch(() => undefined);
    throw e;
  }
}

export const BrowseFormatTexts = {
  formats: "Column formats",
  format: (name: string) => `Format of ${name}`,
  apply: "Apply",
  close: "Close",
  general: "general form",
  unfit: (format: string, name: string) => `The format "${format}" does not fit the column ${name}`,
} as const;

// TQZDataType: the types a display format applies to.
const DateTimeType = 2;
const FloatType = 3;
const IntegerType = 4;
export function formattable(type: number): boolean {
  return type === DateTimeType || type === FloatType || type === IntegerType;
}

export interface FormatSamples {
  readonly FloatSample: string;
  readonly DateSample: string;
}

export function formatSample(type: number, samples: FormatSamples): string {
  return type === DateTimeType ? samples.DateSample : type === FloatType ? samples.FloatSample : "1234567";
}

// The sample of a column's type in a format (the server's own formatting), checked before the
// format is written: a format the sample does not come out of is refused with its text, so
// that no page of the view fails on it. An empty format is the general form.
export async function formatPreview(
  test: (sample: string, format: string, type: number) => Promise<string>,
  samples: FormatSamples,
  column: { name: string; type: number },
  format: string,
): Promise<string> {
  if (format.trim() === "") return BrowseFormatTexts.general;
  const shown = await test(formatSample(column.type, samples), format, column.type);
  if (shown === "") throw new Error(BrowseFormatTexts.unfit(format, column.name));
  return shown;
}

// The view's columns as the format panel edits them.
export interface BrowseFormatAccess {
  columns(): Promise<{ name: string; type: number; format: string }[]>;
  samples(): Promise<FormatSamples>;
  test(sample: string, format: string, type: number): Promise<string>;
  // The column's format written (an empty one: the general form).
  write(name: string, format: string): Promise<void>;
}

// The formats changed, each checked first: none is written when one is refused.
export async function applyFormats(access: BrowseFormatAccess, changed: ReadonlyMap<string, string>): Promise<void> {
  const columns = new Map((await access.columns()).map((c) => [c.name, c] as const));
  const samples = await access.samples();
  for (const [name, format] of changed) {
    const column = columns.get(name);
    if (column && formattable(column.type)) await formatPreview((s, f, t) => access.test(s, f, t), samples, column, format);
  }
  for (const [name, format] of changed) if (columns.has(name)) await access.write(name, format);
}

// The view's eight display options: the grid's numbers, nulls, type icons and headers, and the
// detail panel with its labels.
export interface BrowseGridOptions {
  readonly HeaderWordWrap: boolean;
  readonly ShowRowNo: boolean;
  readonly ShowRecNo: boolean;
  readonly ShowDataTypeIcons: boolean;
  readonly ShowDataDetail: boolean;
  readonly ShowNulls: boolean;
  readonly ShowDisplayNameInDetail: boolean;
  readonly ShowNameInDetail: boolean;
}

export const DefaultGridOptions: BrowseGridOptions = {
  HeaderWordWrap: false,
  ShowRowNo: true,
  ShowRecNo: false,
  ShowDataTypeIcons: true,
  ShowDataDetail: false,
  ShowNulls: false,
  ShowDisplayNameInDetail: true,
  ShowNameInDetail: false,
};

export const BrowseOptionTexts = {
  options: "Options",
  HeaderWordWrap: "Многострочные заголовки",
  ShowRowNo: "Отображать номера строк",
  ShowRecNo: "Отображать номера записей",
  ShowDataTypeIcons: "Отображать иконки типов",
  ShowDataDetail: "Отображать детализацию",
  ShowNulls: "Отображать значения null",
  ShowDisplayNameInDetail: "Отображать метки полей в детализации",
  ShowNameInDetail: "Отображать имена полей в детализации",
  rowNo: "#",
  recNo: "No",
  nullText: "null",
} as const;

// The options in the order the view lists them.
export const GridOptionNames: readonly (keyof BrowseGridOptions)[] = [
  "ShowRowNo",
  "ShowRecNo",
  "ShowDataTypeIcons",
  "ShowDataDetail",
  "ShowNulls",
  "ShowDisplayNameInDetail",
  "ShowNameInDetail",
  "HeaderWordWrap",
];

// The view's options object, as far as the viewer reads and writes it.
export type BrowseOptionsLike = { [K in keyof BrowseGridOptions as `get_${K}`]: () => Promise<boolean> } & {
  [K in keyof BrowseGridOptions as `set_${K}`]: (value: boolean) => Promise<void>;
};

export async function readOptions(o: BrowseOptionsLike | null): Promise<BrowseGridOptions> {
  if (!o) return DefaultGridOptions;
  const read: Record<string, boolean> = {};
  for (const name of GridOptionNames) read[name] = await o[`get_${name}`]();
  return read as unknown as BrowseGridOptions;
}

export async function writeOption(o: BrowseOptionsLike | null, name: keyof BrowseGridOptions, value: boolean): Promise<void> {
  if (o) await o[`set_${name}`](value);
}

// The grid's leading columns by the options: the row's number in the view (from 1) and its
// record's number in the input (from 1; none for a row without one).
export function leadingColumns(options: BrowseGridOptions): { id: "row-no" | "rec-no"; headerName: string; number(row: { $row: number; $rec: number }): string }[] {
  return [
    ...(options.ShowRowNo ? [{ id: "row-no" as const, headerName: BrowseOptionTexts.rowNo, number: (r: { $row: number }) => String(r.$row + 1) }] : []),
    ...(options.ShowRecNo ? [{ id: "rec-no" as const, headerName: BrowseOptionTexts.recNo, number: (r: { $rec: number }) => (r.$rec >= 0 ? String(r.$rec + 1) : "") }] : []),
  ];
}

// A cell's text as the grid shows it: a null cell empty, or "null" where the option asks.
export function shownText(cell: BrowseCell, options: Pick<BrowseGridOptions, "ShowNulls">): string {
  return cell.isNull && options.ShowNulls ? BrowseOptionTexts.nullText : cell.text;
}

// The header's class of a column's data type, which shows its icon while the option asks.
const TypeIconClasses: Readonly<Record<number, string>> = { 1: "type-boolean", 2: "type-datetime", 3: "type-float", 4: "type-integer", 5: "type-string" };
export function typeIconClass(type: number | undefined): string {
  return (type !== undefined && TypeIconClasses[type]) || "type-other";
}

// The search's settings (kept by the view while it is open, not saved with it).
export const CompareType = { Inside: 0, AtFirst: 1, Equality: 2 } as const;
export const SearchMode = { ByRows: 0, ByColumns: 1 } as const;

export interface SearchSettings {
  readonly compareType: number;
  readonly caseSensitive: boolean;
  readonly mode: number;
}

export const DefaultSearchSettings: SearchSettings = { compareType: CompareType.Inside, caseSensitive: false, mode: SearchMode.ByRows };

// A search run: its settings and the input columns it goes through, in the grid's order.
export interface SearchHow extends SearchSettings {
  readonly columns: readonly number[];
}

export const SearchTexts = {
  compareType: "Comparison Type",
  compareTypes: ["substring", "from the start", "full"] as readonly string[],
  mode: "Search Mode",
  modes: ["by rows", "by columns"] as readonly string[],
  caseSensitive: "Case sensitive",
} as const;

// The search's parameters of the view, as far as the viewer sets them.
export interface SearchParamsLike {
  get_CaseSensitive(): Promise<boolean>;
  get_CompareType(): Promise<number>;
  get_SearchMode(): Promise<number>;
  set_CaseSensitive(value: boolean): Promise<void>;
  set_CompareType(value: number): Promise<void>;
  set_SearchMode(value: number): Promise<void>;
  set_SearchText(value: string): Promise<void>;
  set_OrderColumnIndexes(value: number[]): Promise<void>;
}

export interface SearchLike {
  Find(): Promise<boolean>;
  FindAgain(): Promise<boolean>;
  get_SearchRowIndex(): Promise<bigint>;
  get_SearchColIndex(): Promise<number>;
}

// A search run over the shown columns only: with none shown nothing is searched (the view
// would search every column of its input).
export async function runSearch(search: SearchLike, params: SearchParamsLike, text: string, again: boolean, how: SearchHow): Promise<SearchHit | null> {
  if (how.columns.length === 0) return null;
  await params.set_SearchText(text);
  await params.set_CompareType(how.compareType);
  await params.set_CaseSensitive(how.caseSensitive);
  await params.set_SearchMode(how.mode);
  await params.set_OrderColumnIndexes([...how.columns]);
  const found = again ? await search.FindAgain() : await search.Find();
  if (!found) return null;
  const column = await search.get_SearchColIndex();
  // A column the search was not given is not a hit the grid can show.
  if (!how.columns.includes(column)) return null;
  return { row: Number(await search.get_SearchRowIndex()), column };
}

// Where a computation of the view's rows shows while it runs: begin shows its progress line
// (text: what it does), whose Cancel calls cancel; percent moves it; end takes the line away.
export interface PrepareWatch {
  begin(text: string, cancel: () => Promise<void>): void;
  percent?(value: number): void;
  end(): void;
}

// The server's work item of a computation of the view's rows.
export interface ComputationItem {
  get_Finished(): Promise<boolean>;
  get_Failed(): Promise<boolean>;
  RaiseException(): Promise<void>;
}

// The session's progress tracker as the viewer asks it: the process of a work item, whose
// status gives its percent.
export interface ComputationTracker {
  FindProcessByWorkItem(item: object | null, recursive: boolean): Promise<{ GetStatusEx(): Promise<{ percent: number }>; $dispose(): void } | null>;
}

// Waits for a work item of the server (a computation of the view's rows); its error is raised.
// While it runs, watch shows it with its Cancel, which cancels the view's computation, and
// its percent, the percent of the item's process in the session's tracker (the view's
// process, whose steps are the filter's and the sort's); without a tracker, or before the
// process is there, the percent stays where it is. The process is given back at the end.
// The abort error of a computation that the user cancelled with that Cancel is no failure:
// it ends quietly, the view's data left unprepared.
export async function followComputation(
  item: ComputationItem | null,
  options: { watch?: PrepareWatch; text?: string; cancel?: () => Promise<void>; tracker?: () => Promise<ComputationTracker | null>; sleep?: (ms: number) => Promise<void> } = {},
): Promise<void> {
  if (!item) return;
  const { watch, text, cancel } = options;
  const shown = Boolean(watch && text && cancel);
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  let cancelled = false;
  if (shown)
    watch!.begin(text!, () => {
      cancelled = true;
      return cancel!();
    });
  let process: Awaited<ReturnType<ComputationTracker["FindProcessByWorkItem"]>> = null;
  let tracker: ComputationTracker | null | undefined;
  try {
    while (!(await item.get_Finished())) {
      if (shown && watch!.percent && options.tracker) {
        if (tracker === undefined) tracker = await options.tracker().catch(() => null);
        process ??= tracker ? await tracker.FindProcessByWorkItem(item, true).catch(() => null) : null;
        const status = process ? await process.GetStatusEx().catch(() => null) : null;
        if (status) watch!.percent(Math.max(0, Math.min(100, status.percent)));
      }
      await sleep(50);
    }
    if (await item.get_Failed()) {
      try {
        await item.RaiseException();
      } catch (e) {
        if (!(cancelled && e instanceof EAbort)) throw e;
      }
    }
  } finally {
    process?.$dispose();
    if (shown) watch!.end();
  }
}
