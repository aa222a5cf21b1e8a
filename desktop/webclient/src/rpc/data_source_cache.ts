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
import type { IQZDelegateConnectionCookie_Proxy } from "../generated/qz.core.rpc";
import { IQZDataSource_Proxy } from "../generated/qz.data.rpc";
import { EQZException } from "./exceptions";
import { type ObjectProxy, registerProxyClass } from "./proxy";
import { getPropertyValues, selectCustomItemsPropertyDesc, selectPropertyDescs } from "./property_values";
import type { VariantValue } from "./variant";
import { TypedVariant, VarType, dateToOleDate, oleDateToDate } from "./variant";

// TQZDataType codes.
export const DataType = { None: 0, Boolean: 1, DateTime: 2, Float: 3, Integer: 4, String: 5, Variant: 6 } as const;

export const DefaultBlockSize = 100;

// What the custom proxy adds beside IQZDataSource (the page's own interface, never asked of
// the server).
export const IQZDataSourceRpcCached_GUID = "{ABD5D0F2-503D-4C2F-BDF3-54CF78E03B61}";

type Cell = VariantValue;
type Row = Cell[];

// The longest string a block holds whole: the server's provider cuts longer ones.
export const CachedStringLimit = 5000;

export const CacheTexts = {
  rowOutOfRange: (row: number, last: number) => `Row number ${row} is out of [0; ${last}] range`,
  columnOutOfRange: (column: number, last: number) => `Column number ${column} is out of [0; ${last}] range`,
  blockSizeTooSmall: (n: number) => `Value ${n} of "BlockSize" parameter must be more than or equal to 1`,
} as const;

// OLE dates as text and back, in the invariant form the server writes without locale
// settings: "YYYY.MM.DD", "YYYY.MM.DD HH:NN:SS" when there is a time of day, "HH:NN:SS" when
// there is no date part.
function two(n: number): string {
  return String(n).padStart(2, "0");
}
export function oleDateText(ole: number): string {
  if (!Number.isFinite(ole)) return "";
  const d = oleDateToDate(ole);
  const time = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
  if (Math.trunc(ole) === 0) return time;
  const date = `${String(d.getUTCFullYear()).padStart(4, "0")}.${two(d.getUTCMonth() + 1)}.${two(d.getUTCDate())}`;
  return ole === Math.trunc(ole) ? date : `${date} ${time}`;
}
const DateText = /^\s*(?:(\d{1,4})[./-](\d{1,2})[./-](\d{1,2}))?(?:(?:^|\s+|T)(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?\s*$/;
// NaN when the text is no date.
export function parseOleDate(text: string): number {
  const m = DateText.exec(text);
  if (!m || (m[1] === undefined && m[4] === undefined)) return Number.NaN;
  const [year, month, day] = m[1] === undefined ? [1899, 12, 30] : [Number(m[1]), Number(m[2]), Number(m[3])];
  const [h, n, sec, ms] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0), Number((m[7] ?? "0").padEnd(3, "0"))];
  if (month < 1 || month > 12 || day < 1 || h > 23 || n > 59 || sec > 59) return Number.NaN;
  const date = new Date(Date.UTC(2000, month - 1, day, h, n, sec, ms));
  date.setUTCFullYear(year);
  if (date.getUTCDate() !== day) return Number.NaN; // 31 of a shorter month, 29 Feb
  return dateToOleDate(date);
}

function isDate(v: Cell): v is TypedVariant {
  return v instanceof TypedVariant && v.varType === VarType.Date;
}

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
  if (isDate(v)) return oleDateText(Number(v.value));
  if (v instanceof TypedVariant) return String(v.value);
  if (typeof v === "boolean") return v ? "True" : "False";
  return String(v);
}

// Per column of these types: the index of its inner array among the columns of its type in a
// GetValues answer.
export function typePositions(types: readonly number[]): number[] {
  const positions: number[] = [];
  const seen: Record<number, number> = {};
  for (const t of types) positions.push((seen[t] = (seen[t] ?? -1) + 1));
  return positions;
}

export type ValuesAnswer = Awaited<ReturnType<IQZDataSourceRpcCachedInternal_Proxy["GetValues"]>>;

// The n rows of a GetValues answer as rows of cells: null for a null cell, a DateTime column's
// value as the date variant the codec makes of varDate.
export function valueRows(v: ValuesAnswer, types: readonly number[], positions: readonly number[], n: number): Row[] {
  const byType: Record<number, unknown[][]> = {
    [DataType.Boolean]: v.ABooleans,
    [DataType.DateTime]: v.ADateTimes,
    [DataType.Float]: v.AFloats,
    [DataType.Integer]: v.AIntegers,
    [DataType.String]: v.AStrings,
    [DataType.Variant]: v.AVariants,
  };
  const rows: Row[] = [];
  for (let i = 0; i < n; ++i) {
    const row: Row = [];
    types.forEach((t, c) => {
      if (v.ANulls[c]?.[i]) row.push(null);
      else {
        const x = (byType[t]?.[positions[c]!]?.[i] ?? null) as Cell;
        row.push(t === DataType.DateTime && typeof x === "number" ? new TypedVariant(VarType.Date, x) : x);
      }
    });
    rows.push(row);
  }
  return rows;
}

// What a read needs, fetched once per reset.
interface CacheState {
  readonly generation: number;
  readonly rowCount: number;
  readonly types: readonly number[];
  // Per column: the index of its inner array among the columns of its type.
  readonly positions: readonly number[];
}

// A data source read through the block cache. Notifications of the data source's data or
// state changes reset it: the next read fetches the row count, the columns and the blocks
// again. A reset while the state or a block is being fetched makes the waiting reads start
// again; a failed fetch is tried again by the next read.
export class DataSourceRpcCached {
  private blockRows = DefaultBlockSize;
  private state: CacheState | null = null;
  private initializing: Promise<CacheState> | null = null;
  private blocks = new Map<number, { generation: number; rows: Promise<Row[]> }>();
  private subscribed: Promise<void> | null = null;
  // The connection cookies of the subscriptions: kept, so that their release does not end
  // the subscriptions; dispose unadvises them.
  private cookies: IQZDelegateConnectionCookie_Proxy[] = [];
  private disposed = false;
  private generation = 0;
  // The page's delegate the server notifies (exported under IQZNotifyDelegate).
  readonly sink = {
    remoteInterfaces: [IQZNotifyDelegate_InterfaceID] as readonly number[],
    Invoke: (): void => {
      this.reset();
      for (const listener of this.changeListeners) listener();
    },
  };
  // Told after the server's change notice has emptied the cache (a view reloads its rows).
  readonly changeListeners = new Set<() => void>();

  // The cached interface on the data source's own reference and the generated reads of the
  // data source itself: they share the proxy's state, so the proxy's release covers them and
  // its disconnection ends them.
  private readonly cached: IQZDataSourceRpcCachedInternal_Proxy;
  private readonly plain: IQZDataSource_Proxy;

  constructor(readonly source: ObjectProxy) {
    this.cached = new IQZDataSourceRpcCachedInternal_Proxy(source.$state);
    this.plain = new IQZDataSource_Proxy(source.$state);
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
    if (!(n >= 1)) throw new EQZException(CacheTexts.blockSizeTooSmall(n));
    this.blockRows = Math.trunc(n);
    this.reset();
  }

  // Drops everything cached; the next read initialises again.
  reset(): void {
    ++this.generation;
    this.state = null;
    this.initializing = null;
    this.blocks.clear();
  }

  // Ends the subscriptions (their cookies are unadvised and handed back) and drops the cache.
  async dispose(): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    this.reset();
    const pending = this.subscribed;
    this.subscribed = null;
    await pending?.catch(() => undefined);
    const cookies = this.cookies;
    this.cookies = [];
    for (const cookie of cookies) {
      // The data source or its session is gone: nothing is subscribed any more.
      await cookie.Unadvise().catch(() => undefined);
      cookie.$dispose();
    }
  }

  // The state of the current generation: fetched once (one initialisation at a time); a
  // reset while it is fetched starts it again, a failure leaves it to the next read.
  private async ensure(): Promise<CacheState> {
    for (;;) {
      if (this.disposed) throw this.source.$disconnectionError();
      if (this.state && this.state.generation === this.generation) return this.state;
      let p = this.initializing;
      if (!p) {
        const started = this.initialize(this.generation);
        p = started;
        this.initializing = started;
        started.catch(() => {
          if (this.initializing === started) this.initializing = null;
        });
      }
      const s = await p;
      if (s.generation === this.generation) {
        this.state = s;
        return s;
      }
      if (this.initializing === p) this.initializing = null;
    }
  }

  private async initialize(generation: number): Promise<CacheState> {
    // Subscribed first: a notification between this and the reads below only makes the next
    // read start again.
    await this.subscribe();
    const count = await this.cached.GetRowCount();
    const columns = await this.cached.GetColumns();
    let types: number[] = [];
    if (columns) {
      try {
        const values = await getPropertyValues(columns, [
          selectCustomItemsPropertyDesc(
            IQZList_get_Count_MethodID,
            IQZColumns_getItem_MethodID,
            selectPropertyDescs(IQZColumnInfo_get_DataType_MethodID),
          ),
        ]);
        const items = (values?.[0] as { items: (unknown[] | null)[] } | undefined)?.items ?? [];
        types = items.map((v) => Number(v?.[0] ?? DataType.None));
      } finally {
        columns.$dispose();
      }
    }
    return { generation, rowCount: Number(count), types, positions: typePositions(types) };
  }

  // Subscribes to the server's change notices without reading anything (a view that follows
  // the data source through other reads); changeListeners hear them.
  watch(): Promise<void> {
    if (this.disposed) return Promise.reject(this.source.$disconnectionError());
    return this.subscribe();
  }

  // Once: the data-change and state-change connection points get the page's delegate. All or
  // nothing: when an Advise fails, the subscriptions made are ended and the next read tries
  // again.
  private subscribe(): Promise<void> {
    if (!this.subscribed) {
      const started = this.advise();
      this.subscribed = started;
      started.catch(() => {
        if (this.subscribed === started) this.subscribed = null;
      });
    }
    return this.subscribed;
  }

  private async advise(): Promise<void> {
    const made: IQZDelegateConnectionCookie_Proxy[] = [];
    try {
      for (const get of [() => this.cached.GetOnDataChange(), () => this.cached.GetOnStateChange()]) {
        const point = await get();
        if (!point) continue;
        try {
          const cookie = await point.Advise(this.sink);
          if (cookie) made.push(cookie);
        } finally {
          point.$dispose();
        }
      }
    } catch (e) {
      for (const cookie of made) {
        await cookie.Unadvise().catch(() => undefined);
        cookie.$dispose();
      }
      throw e;
    }
    this.cookies.push(...made);
  }

  async rowCount(): Promise<number> {
    return (await this.ensure()).rowCount;
  }

  async columnTypes(): Promise<readonly number[]> {
    return (await this.ensure()).types;
  }

  private async loadBlock(state: CacheState, block: number): Promise<Row[]> {
    const first = block * this.blockRows;
    const n = Math.min(this.blockRows, state.rowCount - first);
    return valueRows(await this.cached.GetValues(BigInt(first), BigInt(n)), state.types, state.positions, n);
  }

  private async cell(row: number, column: number): Promise<Cell> {
    for (;;) {
      const state = await this.ensure();
      if (row < 0 || row >= state.rowCount) throw new EQZException(CacheTexts.rowOutOfRange(row, state.rowCount - 1));
      if (column < 0 || column >= state.types.length || !Number.isInteger(column))
        throw new EQZException(CacheTexts.columnOutOfRange(column, state.types.length - 1));
      const block = Math.floor(row / this.blockRows);
      let entry = this.blocks.get(block);
      if (!entry || entry.generation !== state.generation) {
        const e = { generation: state.generation, rows: this.loadBlock(state, block) };
        entry = e;
        this.blocks.set(block, e);
        e.rows.catch(() => {
          if (this.blocks.get(block) === e) this.blocks.delete(block);
        });
      }
      const rows = await entry.rows;
      // A reset while the block came: read it again of the new generation.
      if (entry.generation !== this.generation) continue;
      return rows[row - block * this.blockRows]![column] ?? null;
    }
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
    if (isDate(v)) return { exists: true, value: Number(v.value) };
    // Text is read as a date; any other value as its number.
    if (typeof v === "string") return { exists: true, value: parseOleDate(v) };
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

  // The whole value of a cell, for copying and exporting: a string the block may hold cut
  // (CachedStringLimit units or more) is read again from the data source itself.
  async fullValue(row: number, column: number): Promise<Cell> {
    const v = await this.cell(row, column);
    if (typeof v !== "string" || v.length < CachedStringLimit) return v;
    return this.plain.AsVariant(BigInt(row), column);
  }
  async fullString(row: number, column: number): Promise<string> {
    return cellText(await this.fullValue(row, column));
  }
}

// The custom proxy of IQZDataSource: made in place of the generated proxy wherever the
// server's invokers of IQZDataSource serve IQZDataSourceRpcCachedInternal (the table of the
// custom-interface exchange says so), it answers the cell reads and the row count from its
// block cache ($cached); everything else goes to the server as the generated proxy sends it.
export class DataSourceRpcCached_ProxyHelper extends IQZDataSource_Proxy {
  static readonly customProxy = true;
  static readonly customInternalGuid = IQZDataSourceRpcCachedInternal_GUID;
  static readonly customExternalGuid = IQZDataSourceRpcCached_GUID;
  readonly $cached = new DataSourceRpcCached(this);

  // The last local reference ends the cache's subscriptions too.
  override $dispose(): void {
    if (this.$localCount === 1) void this.$cached.dispose();
    super.$dispose();
  }

  // IQZDataSourceRpcCached
  async FullValue(Row: bigint, Column: number): Promise<VariantValue> {
    return this.$cached.fullValue(Number(Row), Column);
  }
  async FullString(Row: bigint, Column: number): Promise<string> {
    return this.$cached.fullString(Number(Row), Column);
  }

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
