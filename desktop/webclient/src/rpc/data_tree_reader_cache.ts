// The value cache of a data-tree reader: the page reads a tree's values, row ranges and
// container flags through IQZDataTreeReaderRpcCachedInternal (which the server's provider
// serves on every object exported as IQZDataTreeReader or a descendant), one GetValues call
// per table row for every node of that table asked for so far, instead of one exchange per
// value.
//
// A reader tells no change of its own (a reader of a tree being written sees its rows grow;
// one of a tree written anew fails every read), so nothing is kept until watchDataTree names
// the tree the reader was made from: from then on the values read are kept until that tree's
// next data-change or state-change notification (or reset). The node metadata tells which
// nodes share a table (the nearest array above a node, itself included, else the root's); a
// row range is asked with a row of its parent's table; nodes the metadata does not tell are
// asked alone. A request that fails keeps nothing: the read is asked on its own through the
// plain reader (whose error the caller gets) and its node is no longer asked with the others.
// Only AsVariant, GetRowRange and GetContainerExists are kept; the typed reads go to the
// server as the generated proxy sends them.
import { IQZNotifyDelegate_InterfaceID } from "../generated/qz.core";
import type { IQZDelegateConnectionCookie_Proxy } from "../generated/qz.core.rpc";
import { IQZDataTreeReaderRpcCachedInternal_GUID } from "../generated/qz.cached_data";
import { IQZDataTreeReaderRpcCachedInternal_Proxy } from "../generated/qz.cached_data.rpc";
import type { TQZDataTreeReaderNodeMetadata } from "../generated/qz.data";
import { type IQZDataTree_Proxy, IQZDataTreeReader_Proxy } from "../generated/qz.data.rpc";
import { EQZException } from "./exceptions";
import { type ObjectProxy, registerProxyClass } from "./proxy";
import type { VariantValue } from "./variant";

// What the custom proxy adds beside IQZDataTreeReader (the page's own interface, never asked
// of the server).
export const IQZDataTreeReaderRpcCached_GUID = "{AEF1ED59-1D18-4108-B635-0D994470B171}";

// Rows kept at most per table; more empty it first.
export const MaxKeptRows = 4096;

const Kind = { Range: 0, Exists: 1, Value: 2 } as const;
type KindCode = (typeof Kind)[keyof typeof Kind];

interface KeptRow {
  ranges: Map<number, { First: bigint; Count: bigint }>;
  exists: Map<number, boolean>;
  values: Map<number, VariantValue>;
}

interface KeptTable {
  // The nodes asked for so far, per kind.
  tokens: [number[], number[], number[]];
  rows: Map<number, KeptRow>;
}

export class DataTreeReaderRpcCached {
  private generation = 0;
  private metadata: Promise<TQZDataTreeReaderNodeMetadata[]> | null = null;
  private tables = new Map<string, KeptTable>();
  private cookies: IQZDelegateConnectionCookie_Proxy[] = [];
  private watchingTree = false;
  // The page's delegate the tree notifies (exported under IQZNotifyDelegate).
  readonly sink = {
    remoteInterfaces: [IQZNotifyDelegate_InterfaceID] as readonly number[],
    Invoke: (): void => this.reset(),
  };

  // The cached interface on the reader's own reference and the generated reads of the reader
  // itself: they share the proxy's state, so the proxy's release covers them.
  private readonly cached: IQZDataTreeReaderRpcCachedInternal_Proxy;
  private readonly plain: IQZDataTreeReader_Proxy;

  constructor(readonly reader: ObjectProxy) {
    this.cached = new IQZDataTreeReaderRpcCachedInternal_Proxy(reader.$state);
    this.plain = new IQZDataTreeReader_Proxy(reader.$state);
  }

  get watching(): boolean {
    return this.watchingTree;
  }

  // Drops the values kept.
  reset(): void {
    ++this.generation;
    this.metadata = null;
    this.tables.clear();
  }

  // Keeps the values read from now on, until the tree's next data-change or state-change
  // notification; null ends the subscriptions and keeps nothing. All or nothing: when an
  // Advise fails, the subscriptions made are ended and nothing is kept.
  async watchDataTree(tree: IQZDataTree_Proxy | null): Promise<void> {
    await this.unwatch();
    this.reset();
    if (!tree) return;
    const made: IQZDelegateConnectionCookie_Proxy[] = [];
    try {
      for (const get of [() => tree.get_OnDataChange(), () => tree.get_OnStateChange()]) {
        const point = await get();
        if (!point) throw new EQZException("The data tree has no change notice to watch");
        try {
          const cookie = await point.Advise(this.sink);
          if (cookie) made.push(cookie);
        } finally {
          point.$dispose();
        }
      }
    } catch (e) {
      await unadvise(made);
      throw e;
    }
    this.cookies = made;
    this.watchingTree = true;
    this.reset();
  }

  // Ends the subscriptions (their cookies are unadvised and handed back) and drops the cache.
  async dispose(): Promise<void> {
    await this.unwatch();
    this.reset();
  }

  private async unwatch(): Promise<void> {
    this.watchingTree = false;
    const cookies = this.cookies;
    this.cookies = [];
    await unadvise(cookies);
  }

  // The table a kind's node reads its row from.
  private tableOf(meta: readonly TQZDataTreeReaderNodeMetadata[], kind: KindCode, node: number): string {
    const alone = `alone ${kind} ${node}`;
    if (!Number.isInteger(node) || node < 0 || node >= meta.length) return alone;
    let k = kind === Kind.Range ? meta[node]!.ParentContainerToken : node;
    for (let steps = 0; k >= 0; ++steps) {
      if (k >= meta.length || steps > meta.length) return alone;
      const m = meta[k]!;
      if (m.IsArray) return `array ${k}`;
      k = m.ParentContainerToken;
    }
    return "root";
  }

  // The kept row holding the kind's node (fetched when missing); null when nothing is kept or
  // the request failed.
  private async fetch(kind: KindCode, node: number, row: number): Promise<KeptRow | null> {
    if (!this.watchingTree) return null;
    const generation = this.generation;
    this.metadata ??= this.cached.GetMetadata();
    const metadata = this.metadata;
    let meta: TQZDataTreeReaderNodeMetadata[];
    try {
      meta = await metadata;
    } catch {
      if (this.metadata === metadata) this.metadata = null;
      return null;
    }
    if (generation !== this.generation) return null;
    const key = this.tableOf(meta, kind, node);
    let table = this.tables.get(key);
    if (!table) {
      table = { tokens: [[], [], []], rows: new Map() };
      this.tables.set(key, table);
    }
    const kept = table.rows.get(row);
    if (kept && has(kept, kind, node)) return kept;
    const tokens = table.tokens[kind];
    const added = !tokens.includes(node);
    if (added) tokens.push(node);
    const [ranges, exists, values] = table.tokens.map((t) => [...t]) as [number[], number[], number[]];
    let v: Awaited<ReturnType<IQZDataTreeReaderRpcCachedInternal_Proxy["GetValues"]>>;
    try {
      v = await this.cached.GetValues(BigInt(row), ranges, exists, values);
    } catch {
      if (added) {
        const i = tokens.indexOf(node);
        if (i >= 0) tokens.splice(i, 1);
      }
      return null;
    }
    // A reset while the values came: they are answered, not kept.
    const r: KeptRow = (generation === this.generation ? table.rows.get(row) : undefined) ?? {
      ranges: new Map(),
      exists: new Map(),
      values: new Map(),
    };
    ranges.forEach((t, i) => r.ranges.set(t, { First: v.RangeFirst[i] ?? 0n, Count: v.RangeCount[i] ?? 0n }));
    exists.forEach((t, i) => r.exists.set(t, v.Exists[i] ?? false));
    values.forEach((t, i) => r.values.set(t, v.Values[i] ?? null));
    if (generation === this.generation) {
      if (table.rows.size >= MaxKeptRows && !table.rows.has(row)) table.rows.clear();
      table.rows.set(row, r);
    }
    return r;
  }

  async asVariant(node: number, row: number): Promise<VariantValue> {
    const r = await this.fetch(Kind.Value, node, row);
    if (r) return r.values.get(node) ?? null;
    return this.plain.AsVariant(node, BigInt(row));
  }

  async getRowRange(node: number, parentRow: number): Promise<{ First: bigint; Count: bigint }> {
    const r = await this.fetch(Kind.Range, node, parentRow);
    const kept = r?.ranges.get(node);
    if (kept) return { ...kept };
    return this.plain.GetRowRange(node, BigInt(parentRow));
  }

  async getContainerExists(node: number, row: number): Promise<boolean> {
    const r = await this.fetch(Kind.Exists, node, row);
    if (r) return r.exists.get(node) ?? false;
    return this.plain.GetContainerExists(node, BigInt(row));
  }
}

function has(r: KeptRow, kind: KindCode, node: number): boolean {
  return kind === Kind.Range ? r.ranges.has(node) : kind === Kind.Exists ? r.exists.has(node) : r.values.has(node);
}

async function unadvise(cookies: IQZDelegateConnectionCookie_Proxy[]): Promise<void> {
  for (const cookie of cookies) {
    // The tree or its session is gone: nothing is subscribed any more.
    await cookie.Unadvise().catch(() => undefined);
    cookie.$dispose();
  }
}

// The custom proxy of IQZDataTreeReader: made in place of the generated proxy wherever the
// server's invokers of IQZDataTreeReader serve IQZDataTreeReaderRpcCachedInternal, it answers
// AsVariant, GetRowRange and GetContainerExists through its cache ($cached) once it watches
// a tree; everything else goes to the server as the generated proxy sends it.
export class DataTreeReaderRpcCached_ProxyHelper extends IQZDataTreeReader_Proxy {
  static readonly customProxy = true;
  static readonly customInternalGuid = IQZDataTreeReaderRpcCachedInternal_GUID;
  static readonly customExternalGuid = IQZDataTreeReaderRpcCached_GUID;
  readonly $cached = new DataTreeReaderRpcCached(this);

  // The last local reference ends the cache's subscriptions too.
  override $dispose(): void {
    if (this.$localCount === 1) void this.$cached.dispose();
    super.$dispose();
  }

  // IQZDataTreeReaderRpcCached
  async WatchDataTree(Tree: IQZDataTree_Proxy | null): Promise<void> {
    return this.$cached.watchDataTree(Tree);
  }
  Reset(): void {
    this.$cached.reset();
  }

  override async AsVariant(Node: number, Row: bigint): Promise<VariantValue> {
    return this.$cached.asVariant(Node, Number(Row));
  }
  override async GetRowRange(Node: number, ParentRow: bigint): Promise<{ First: bigint; Count: bigint }> {
    return this.$cached.getRowRange(Node, Number(ParentRow));
  }
  override async GetContainerExists(Node: number, Row: bigint): Promise<boolean> {
    return this.$cached.getContainerExists(Node, Number(Row));
  }
}
registerProxyClass(DataTreeReaderRpcCached_ProxyHelper);
