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
// asked alone. Reads of one row at the same time share one call. When a call fails, each of
// its nodes is asked on its own: those that fail alone are read through the plain reader
// from then on (whose error the caller gets), until the next notification. A reply of
// another shape than its nodes raises.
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

type Tokens = [number[], number[], number[]];

// A GetValues call of one table row: its tokens take more nodes until it is sent.
interface Pending {
  tokens: Tokens;
  sent: boolean;
  reply: Promise<KeptRow>;
}

interface KeptTable {
  // The nodes asked for so far, per kind, and those read plainly (they fail alone).
  tokens: Tokens;
  failing: [Set<number>, Set<number>, Set<number>];
  rows: Map<number, KeptRow>;
  pending: Map<number, Pending>;
}

const ShapeError = "Cached tree values of another shape than their nodes";

export class DataTreeReaderRpcCached {
  private generation = 0;
  private metadata: Promise<TQZDataTreeReaderNodeMetadata[]> | null = null;
  private tables = new Map<string, KeptTable>();
  private cookies: IQZDelegateConnectionCookie_Proxy[] = [];
  private watchingTree = false;
  // Raised by every watch, unwatch and dispose: a watch still subscribing when another starts
  // ends its own subscriptions again.
  private watches = 0;
  private subscribing: Promise<void> | null = null;
  private disposed = false;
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
  // Advise fails, the subscriptions made are ended and nothing is kept. A tree without a
  // data-change or state-change point, or a point that gives no cookie, cannot tell when the
  // values go stale: nothing is kept for it (and nothing raised).
  async watchDataTree(tree: IQZDataTree_Proxy | null): Promise<void> {
    const watch = ++this.watches;
    await this.unwatch();
    this.reset();
    if (!tree || this.disposed || watch !== this.watches) return;
    const started = this.subscribe(tree, watch);
    this.subscribing = started;
    try {
      await started;
    } finally {
      if (this.subscribing === started) this.subscribing = null;
    }
  }

  private async subscribe(tree: IQZDataTree_Proxy, watch: number): Promise<void> {
    const made: IQZDelegateConnectionCookie_Proxy[] = [];
    try {
      for (const get of [() => tree.get_OnDataChange(), () => tree.get_OnStateChange()]) {
        const point = await get();
        if (!point) {
          await unadvise(made);
          return;
        }
        try {
          const cookie = await point.Advise(this.sink);
          if (!cookie) {
            await unadvise(made);
            return;
          }
          made.push(cookie);
        } finally {
          point.$dispose();
        }
      }
    } catch (e) {
      await unadvise(made);
      throw e;
    }
    // Another watch, an unwatch or the dispose came while this one subscribed: it stays
    // theirs.
    if (watch !== this.watches || this.disposed) {
      await unadvise(made);
      return;
    }
    this.cookies = made;
    this.watchingTree = true;
    this.reset();
  }

  // Ends the subscriptions (their cookies are unadvised and handed back, a watch still
  // subscribing too) and drops the cache.
  async dispose(): Promise<void> {
    this.disposed = true;
    ++this.watches;
    await this.subscribing?.catch(() => undefined);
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

  // A row holding the kind's node (kept, or fetched with the other nodes of its table asked
  // for so far; reads of one row at the same time share one call); null when nothing is kept
  // or the node fails (the plain reader answers then).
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
    for (;;) {
      if (generation !== this.generation || !this.watchingTree) return null;
      const key = this.tableOf(meta, kind, node);
      let table = this.tables.get(key);
      if (!table) {
        table = { tokens: [[], [], []], failing: [new Set(), new Set(), new Set()], rows: new Map(), pending: new Map() };
        this.tables.set(key, table);
      }
      if (table.failing[kind].has(node)) return null;
      const kept = table.rows.get(row);
      if (kept && has(kept, kind, node)) return kept;
      let pending = table.pending.get(row);
      if (pending && !pending.sent) {
        if (!pending.tokens[kind].includes(node)) pending.tokens[kind].push(node);
      } else if (pending) {
        // Sent without this node: its reply may bring it (another read of the same node),
        // else the next call does.
        const r = await pending.reply.catch(() => null);
        if (r && has(r, kind, node)) return r;
        if (table.pending.get(row) === pending) table.pending.delete(row);
        continue;
      } else {
        const tokens = table.tokens.map((t) => [...t]) as Tokens;
        if (!tokens[kind].includes(node)) tokens[kind].push(node);
        const started = { tokens, sent: false } as Pending;
        started.reply = this.send(table, row, started, generation);
        table.pending.set(row, started);
        pending = started;
      }
      const r = await pending.reply;
      return has(r, kind, node) ? r : null;
    }
  }

  // Sends the pending call (after the reads of this turn joined it), finds the failing nodes
  // when it fails (each asked on its own) and keeps what it brought.
  private async send(table: KeptTable, row: number, pending: Pending, generation: number): Promise<KeptRow> {
    await Promise.resolve();
    pending.sent = true;
    const r: KeptRow = { ranges: new Map(), exists: new Map(), values: new Map() };
    const failing: [KindCode, number][] = [];
    try {
      if (!(await this.ask(row, pending.tokens, r))) {
        const all = pending.tokens.flatMap((t, k) => t.map((n) => [k as KindCode, n] as [KindCode, number]));
        for (const [k, n] of all) {
          const one: Tokens = [[], [], []];
          one[k].push(n);
          if (all.length === 1 || !(await this.ask(row, one, r))) failing.push([k, n]);
        }
      }
    } finally {
      if (table.pending.get(row) === pending) table.pending.delete(row);
    }
    // A reset while the values came: they are answered, not kept.
    if (generation === this.generation) {
      for (const [k, n] of failing) {
        table.failing[k].add(n);
        const i = table.tokens[k].indexOf(n);
        if (i >= 0) table.tokens[k].splice(i, 1);
      }
      const keep = (k: KindCode, n: number) => {
        if (!table.tokens[k].includes(n)) table.tokens[k].push(n);
      };
      if (r.ranges.size + r.exists.size + r.values.size > 0) {
        if (table.rows.size >= MaxKeptRows && !table.rows.has(row)) table.rows.clear();
        const kept = table.rows.get(row) ?? { ranges: new Map(), exists: new Map(), values: new Map() };
        r.ranges.forEach((v, n) => (keep(Kind.Range, n), kept.ranges.set(n, v)));
        r.exists.forEach((v, n) => (keep(Kind.Exists, n), kept.exists.set(n, v)));
        r.values.forEach((v, n) => (keep(Kind.Value, n), kept.values.set(n, v)));
        table.rows.set(row, kept);
      }
    }
    return r;
  }

  // One GetValues call of tokens for row into out; false when it failed. A reply of another
  // shape than its tokens raises.
  private async ask(row: number, tokens: Tokens, out: KeptRow): Promise<boolean> {
    const [ranges, exists, values] = tokens;
    let v: Awaited<ReturnType<IQZDataTreeReaderRpcCachedInternal_Proxy["GetValues"]>>;
    try {
      v = await this.cached.GetValues(BigInt(row), ranges, exists, values);
    } catch {
      return false;
    }
    if (
      v.RangeFirst.length !== ranges.length ||
      v.RangeCount.length !== ranges.length ||
      v.Exists.length !== exists.length ||
      v.Values.length !== values.length
    )
      throw new EQZException(ShapeError);
    ranges.forEach((t, i) => out.ranges.set(t, { First: v.RangeFirst[i]!, Count: v.RangeCount[i]! }));
    exists.forEach((t, i) => out.exists.set(t, v.Exists[i]!));
    values.forEach((t, i) => out.values.set(t, v.Values[i] ?? null));
    return true;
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
