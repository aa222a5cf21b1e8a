// The block cache of a data source: the page reads a table's cells from blocks of rows
// fetched with one GetValues call each (IQZDataSourceRpcCachedInternal, which the server's
// provider serves on every object exported as IQZDataSource or a descendant), instead of one
// exchange per cell.
//
// GetValues(ARowIndex, ARowCount) answers seven arrays of arrays: the null flags (one inner
// array per column), then the Boolean, DateTime, Float, Integer, String and Variant values,
// one inner array per column of that type, in column order, ARowCount values each.
import {
  IQZList_get_Count_MethodID,
  IQZNotifyDelegate_InterfaceID,
} from "../generated/qz.core";
import {
  IQZColumnInfo_get_DataType_MethodID,
  IQZColumns_getItem_MethodID,
} from "../generated/qz.data";
import {
  IQZDataSourceRpcCachedInternal_GUID,
  IQZDataSourceRpcCachedInternal_InterfaceID,
} from "../generated/qz.cached_data";
import { IQZDataSourceRpcCachedInternal_Proxy } from "../generated/qz.cached_data.rpc";
import { IQZDataSource_Proxy } from "../generated/qz.data.rpc";
import { EQZException } from "./exceptions";
import { type ObjectProxy, registerProxyClass } from "./proxy";
import { getPropertyValues, selectCustomItemsPropertyDesc, selectPropertyDescs } from "./property_values";
import type { VariantValue } from "./variant";
import { TypedVariant, VarType } from "./variant";

// TQZDataType codes.
export const DataType = { None: 0, Boolean: 1, DateTime: 2, Float: 3, Integer: 4, String: 5, Variant: 6 } as const;

export const DefaultBlockSize = 100;

type Cell = VariantValue;
type Row = Cell[];

// Parses a number the way the cache's typed readers take text (NaN when it is none).
function parseNumber(v: Cell): number {
  if (typeof v === "number") return v;
  if (typeof v === "bigint") return Number(v);
  if (typeof v === "boolean") return v ? 1 : 0;
  if (v instanceof TypedVariant) return Number(v.value);
  if (typeof v === "string" && v.trim() !== "") return Number(v.replace(",", "."));
  return Number.NaN;
}

function cellText(v: Cell): string {
  if (v === null || v === undefined) return "";
  if (v instanceof TypedVariant) return String(v.value);
  if (typeof v === "boolean") return v ? "True" : "False";
  return String(v);
}

// A data source read through the block cache. Notifications of the data source's data or
// state changes reset it: the next read fetches the row count, the columns and the blocks
// again.
export class DataSourceRpcCached {
  private blockRows = DefaultBlockSize;
  private initializing: Promise<void> | null = null;
  private rowCountValue = 0;
  private types: number[] = [];
  private blocks = new Map<number, Promise<Row[]>>();
  private subscribed: Promise<void> | null = null;
  private generation = 0;
  // The page's delegate the server notifies (exported under IQZNotifyDelegate).
  readonly sink = {
    remoteInterfaces: [IQZNotifyDelegate_InterfaceID] as readonly number[],
    Invoke: (): void => this.reset(),
  };

  // The cached interface on the data source's own reference: it shares the proxy's state, so
  // the proxy's release covers it and its disconnection ends it.
  private readonly cached: IQZDataSourceRpcCachedInternal_Proxy;

  constructor(readonly source: ObjectProxy) {
    this.cached = new IQZDataSourceRpcCachedInternal_Proxy(source.$state);
  }

  // Whether the server serves the cached interface on the proxy's object (its providers'
  // table, exchanged at connect).
  static supported(source: ObjectProxy): boolean {
    const session = source.$session as { peerSupportsCustomInterfaceOf?: (id: number, custom: number) => boolean };
    return !!session.peerSupportsCustomInterfaceOf?.(source.$interfaceId, IQZDataSourceRpcCachedInternal_InterfaceID);
  }

  get blockSize(): number {
    return this.blockRows;
  }
  set blockSize(n: number) {
    if (!(n >= 1)) throw new EQZException(`Block size ${n} must be at least 1`);
    this.blockRows = Math.trunc(n);
    this.reset();
  }

  // Drops everything cached; the next read initialises again.
  reset(): void {
    ++this.generation;
    this.initializing = null;
    this.rowCountValue = 0;
    this.types = [];
    this.blocks.clear();
  }

  private ensure(): Promise<void> {
    this.initializing ??= this.initialize();
    return this.initializing;
  }

  private async initialize(): Promise<void> {
    const generation = this.generation;
    const count = await this.cached.GetRowCount();
    const columns = await this.cached.GetColumns();
    let types: number[] = [];
    if (columns) {
      const values = await getPropertyValues(columns, [
        selectCustomItemsPropertyDesc(
          IQZList_get_Count_MethodID,
          IQZColumns_getItem_MethodID,
          selectPropertyDescs(IQZColumnInfo_get_DataType_MethodID),
        ),
      ]);
      const items = (values?.[0] as { items: (unknown[] | null)[] } | undefined)?.items ?? [];
      types = items.map((v) => Number(v?.[0] ?? DataType.None));
      columns.$dispose();
    }
    if (generation !== this.generation) return;
    this.rowCountValue = Number(count);
    this.types = types;
    this.blocks.clear();
    this.subscribed ??= this.subscribe();
    await this.subscribed;
  }

  // Once: the data-change and state-change connection points get the page's delegate.
  private async subscribe(): Promise<void> {
    for (const point of [await this.cached.GetOnDataChange(), await this.cached.GetOnStateChange()]) {
      await point?.Advise(this.sink);
      point?.$dispose();
    }
  }

  async rowCount(): Promise<number> {
    await this.ensure();
    return this.rowCountValue;
  }

  async columnTypes(): Promise<readonly number[]> {
    await this.ensure();
    return this.types;
  }

  private async loadBlock(block: number): Promise<Row[]> {
    const first = block * this.blockRows;
    const n = Math.min(this.blockRows, this.rowCountValue - first);
    const v = await this.cached.GetValues(BigInt(first), BigInt(n));
    const nulls = v.ANulls;
    const byType: Record<number, unknown[][]> = {
      [DataType.Boolean]: v.ABooleans,
      [DataType.DateTime]: v.ADateTimes,
      [DataType.Float]: v.AFloats,
      [DataType.Integer]: v.AIntegers,
      [DataType.String]: v.AStrings,
      [DataType.Variant]: v.AVariants,
    };
    const position: number[] = [];
    const seen: Record<number, number> = {};
    for (const t of this.types) position.push((seen[t] = (seen[t] ?? -1) + 1));
    const rows: Row[] = [];
    for (let i = 0; i < n; ++i) {
      const row: Row = [];
      this.types.forEach((t, c) => {
        if (nulls[c]?.[i]) row.push(null);
        else row.push((byType[t]?.[position[c]!]?.[i] ?? null) as Cell);
      });
      rows.push(row);
    }
    return rows;
  }

  private async cell(row: number, column: number): Promise<Cell> {
    await this.ensure();
    if (row < 0 || row >= this.rowCountValue)
      throw new EQZException(`Row index ${row} is out of range [0; ${this.rowCountValue - 1}]`);
    const block = Math.floor(row / this.blockRows);
    let rows = this.blocks.get(block);
    if (!rows) {
      rows = this.loadBlock(block);
      this.blocks.set(block, rows);
      rows.catch(() => this.blocks.delete(block));
    }
    return (await rows)[row - block * this.blockRows]![column] ?? null;
  }

  async isNull(row: number, column: number): Promise<boolean> {
    const v = await this.cell(row, column);
    return v === null || v === undefined;
  }
  async asVariant(row: number, column: number): Promise<Cell> {
    return this.cell(row, column);
  }
  async asBoolean(row: number, column: number): Promise<boolean> {
    return (await this.getValueAsBoolean(row, column)).value;
  }
  async asDateTime(row: number, column: number): Promise<number> {
    return (await this.getValueAsDateTime(row, column)).value;
  }
  async asFloat(row: number, column: number): Promise<number> {
    return (await this.getValueAsFloat(row, column)).value;
  }
  async asInteger(row: number, column: number): Promise<bigint> {
    return (await this.getValueAsInteger(row, column)).value;
  }
  async asString(row: number, column: number): Promise<string> {
    return (await this.getValueAsString(row, column)).value;
  }

  async getValueAsBoolean(row: number, column: number): Promise<{ exists: boolean; value: boolean }> {
    const v = await this.cell(row, column);
    if (v === null || v === undefined) return { exists: false, value: false };
    if (typeof v === "boolean") return { exists: true, value: v };
    const n = parseNumber(v);
    return { exists: true, value: Number.isNaN(n) ? cellText(v).toLowerCase() === "true" : n !== 0 };
  }
  async getValueAsDateTime(row: number, column: number): Promise<{ exists: boolean; value: number }> {
    const v = await this.cell(row, column);
    if (v === null || v === undefined) return { exists: false, value: Number.NaN };
    if (v instanceof TypedVariant && v.varType === VarType.Date) return { exists: true, value: Number(v.value) };
    return { exists: true, value: parseNumber(v) };
  }
  async getValueAsFloat(row: number, column: number): Promise<{ exists: boolean; value: number }> {
    const v = await this.cell(row, column);
    if (v === null || v === undefined) return { exists: false, value: Number.NaN };
    return { exists: true, value: parseNumber(v) };
  }
  async getValueAsInteger(row: number, column: number): Promise<{ exists: boolean; value: bigint }> {
    const v = await this.cell(row, column);
    if (v === null || v === undefined) return { exists: false, value: 0n };
    if (typeof v === "bigint") return { exists: true, value: v };
    const n = parseNumber(v);
    return { exists: true, value: Number.isFinite(n) ? BigInt(Math.trunc(n)) : 0n };
  }
  async getValueAsString(row: number, column: number): Promise<{ exists: boolean; value: string }> {
    const v = await this.cell(row, column);
    if (v === null || v === undefined) return { exists: false, value: "" };
    return { exists: true, value: cellText(v) };
  }
}

// The custom proxy of IQZDataSource: made in place of the generated proxy wherever the
// server's invokers of IQZDataSource serve IQZDataSourceRpcCachedInternal (the table of the
// custom-interface exchange says so), it answers the cell reads and the row count from its
// block cache ($cached); everything else goes to the server as the generated proxy sends it.
export class DataSourceRpcCached_ProxyHelper extends IQZDataSource_Proxy {
  static readonly customProxy = true;
  static readonly customInternalGuid = IQZDataSourceRpcCachedInternal_GUID;
  readonly $cached = new DataSourceRpcCached(this);

  override async get_RowCount(): Promise<bigint> {
    return BigInt(await this.$cached.rowCount());
  }
  override async GetValueAsBoolean(Row: bigint, Column: number): Promise<{ Value: boolean; Result: boolean }> {
    const v = await this.$cached.getValueAsBoolean(Number(Row), Column);
    return { Value: v.value, Result: v.exists };
  }
  override async GetValueAsDateTime(Row: bigint, Column: number): Promise<{ Value: number; Result: boolean }> {
    const v = await this.$cached.getValueAsDateTime(Number(Row), Column);
    return { Value: v.value, Result: v.exists };
  }
  override async GetValueAsFloat(Row: bigint, Column: number): Promise<{ Value: number; Result: boolean }> {
    const v = await this.$cached.getValueAsFloat(Number(Row), Column);
    return { Value: v.value, Result: v.exists };
  }
  override async GetValueAsInteger(Row: bigint, Column: number): Promise<{ Value: bigint; Result: boolean }> {
    const v = await this.$cached.getValueAsInteger(Number(Row), Column);
    return { Value: v.value, Result: v.exists };
  }
  override async GetValueAsString(Row: bigint, Column: number): Promise<{ Value: string; Result: boolean }> {
    const v = await this.$cached.getValueAsString(Number(Row), Column);
    return { Value: v.value, Result: v.exists };
  }
  override async AsVariant(Row: bigint, Column: number): Promise<VariantValue> {
    return this.$cached.asVariant(Number(Row), Column);
  }
  override async IsNull(Row: bigint, Column: number): Promise<boolean> {
    return this.$cached.isNull(Number(Row), Column);
  }
  override async AsBoolean(Row: bigint, Column: number): Promise<boolean> {
    return this.$cached.asBoolean(Number(Row), Column);
  }
  override async AsDateTime(Row: bigint, Column: number): Promise<number> {
    return this.$cached.asDateTime(Number(Row), Column);
  }
  override async AsFloat(Row: bigint, Column: number): Promise<number> {
    return this.$cached.asFloat(Number(Row), Column);
  }
  override async AsInteger(Row: bigint, Column: number): Promise<bigint> {
    return this.$cached.asInteger(Number(Row), Column);
  }
  override async AsString(Row: bigint, Column: number): Promise<string> {
    return this.$cached.asString(Number(Row), Column);
  }
}
registerProxyClass(DataSourceRpcCached_ProxyHelper);
