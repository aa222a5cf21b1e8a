// The table browser's rows: ag-grid's infinite row model over a data source's block cache.
// The grid asks for blocks of the cache's block size starting at multiples of it, so each of
// its requests is served by one GetValues call of the server (or none, once cached); a change
// notice of the server empties the cache and the grid asks again.
import type { IDatasource, IGetRowsParams } from "ag-grid-community";

import { type DataSourceRpcCached, DataType, oleDateText } from "../rpc/data_source_cache";
import { TypedVariant, type VariantValue } from "../rpc/variant";
import type { OutputTable } from "./workflow_model";

export interface BrowserColumn {
  readonly field: string;
  readonly headerName: string;
  readonly type: number;
}

// A cell as the grid shows it: texts for dates and 64-bit integers, null for nulls.
export function cellText(type: number, v: VariantValue): string | number | boolean | null {
  if (v === null || v === undefined) return null;
  if (v instanceof TypedVariant) return type === DataType.DateTime && typeof v.value === "number" ? oleDateText(v.value) : String(v.value);
  if (typeof v === "bigint") return v.toString();
  if (typeof v === "number" || typeof v === "boolean" || typeof v === "string") return v;
  return String(v);
}

export class TableBrowserSource implements IDatasource {
  // onError: gets the server's error of a block the grid could not have (the grid's request
  // fails with it).
  constructor(
    readonly cache: DataSourceRpcCached,
    readonly columns: readonly BrowserColumn[],
    readonly onError: (e: unknown) => void = () => undefined,
  ) {}

  // The rows [first, first + count) clipped to the table, each an object by column field.
  async rows(first: number, count: number): Promise<{ rows: Record<string, unknown>[]; rowCount: number }> {
    const rowCount = await this.cache.rowCount();
    const end = Math.min(rowCount, first + count);
    const rows: Record<string, unknown>[] = [];
    for (let r = first; r < end; ++r) {
      const row: Record<string, unknown> = { $row: r };
      for (let c = 0; c < this.columns.length; ++c) {
        const column = this.columns[c]!;
        row[column.field] = cellText(column.type, await this.cache.asVariant(r, c));
      }
      rows.push(row);
    }
    return { rows, rowCount };
  }

  getRows(params: IGetRowsParams): void {
    this.rows(params.startRow, params.endRow - params.startRow).then(
      ({ rows, rowCount }) => params.successCallback(rows, rowCount),
      (e: unknown) => {
        params.failCallback();
        this.onError(e);
      },
    );
  }
}

// The columns of the cache's data source: names from the source's columns, types from the
// cache (the block layout).
export async function browserColumns(cache: DataSourceRpcCached, names: readonly string[]): Promise<BrowserColumn[]> {
  const types = await cache.columnTypes();
  return types.map((type, c) => ({ field: `c${c}`, headerName: names[c] ?? `Column ${c + 1}`, type }));
}

// The grid a view makes of its rows once the columns are known: read again after a change of
// the data, taken down with the view.
export interface TableGrid {
  reload(): void;
  destroy(): void;
}

// A view of an output table: its columns read, then its grid made over the rows, reloaded on
// the server's change notices; answers the close, which takes the grid down and disposes the
// cache. A read the close cut short (the columns or a block on their way) fails with the
// disposed cache's error: its view is gone, so only a view still open passes errors on.
export function openTableView(
  table: OutputTable,
  makeGrid: (source: TableBrowserSource, columns: readonly BrowserColumn[]) => TableGrid,
  onError: (e: unknown) => void,
): () => void {
  let open = true;
  let grid: TableGrid | null = null;
  const report = (e: unknown) => {
    if (open) onError(e);
  };
  const reload = () => grid?.reload();
  table.cache.changeListeners.add(reload);
  browserColumns(table.cache, table.columnNames).then((columns) => {
    if (open) grid = makeGrid(new TableBrowserSource(table.cache, columns, report), columns);
  }, report);
  return () => {
    open = false;
    table.cache.changeListeners.delete(reload);
    grid?.destroy();
    grid = null;
    void table.cache.dispose();
  };
}
