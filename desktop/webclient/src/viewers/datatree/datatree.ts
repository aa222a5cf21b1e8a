// The data tree view's viewer, its logic: the tree the view's input port carries, its nodes'
// shape, and the entries shown below a record (values, nested records and repeated nodes) read
// through one reader of every node.
//
// A node's rows are those of its table: the nearest repeated node above it (itself included),
// else the root's. A record's values and nested records share its row; a repeated node lists
// the rows of its table that belong to the record's row (GetRowRange).
import { IQZModelComponentEngine_Proxy, IQZTuneDataTreeEngineInputPort_Proxy } from "../../generated/qz.model.rpc";
import type { IQZDataTreeNodeInfo_Proxy, IQZDataTree_Proxy } from "../../generated/qz.data.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import type { ViewFollow } from "../../registries/view_vendors";
import { followOutput } from "../follow";

export const DataTreeViewVendorGuid = "{2E168686-765A-4022-9D61-D35BBE1A19F9}";

// At most this many entries are listed below one entry; the rest are counted.
export const MaxListedEntries = 1000;

export const DataTreeTexts = {
  noTree: "No input data tree defined",
  nullValue: "null",
  record: (ordinal: number) => `Record ${ordinal}`,
  records: (n: bigint) => `${n} ${n === 1n ? "record" : "records"}`,
  more: (n: bigint) => `… ${n} more`,
  loading: "Loading…",
} as const;

export interface TreeShapeNode {
  readonly name: string;
  readonly array: boolean;
  readonly container: boolean;
  // The node's place in the reader's list (the root 0, then pre-order).
  readonly index: number;
  readonly children: readonly TreeShapeNode[];
}

// What the viewer reads of the tree, by the nodes' places in the reader's list.
export interface TreeReaderAccess {
  rowCount(node: number): Promise<bigint>;
  rowRange(node: number, parentRow: bigint): Promise<{ First: bigint; Count: bigint }>;
  // The value's text; null for a null value.
  text(node: number, row: bigint): Promise<string | null>;
}

export type TreeEntry =
  // A record of a container node (the root's records, a nested record, an element of a
  // repeated container) at a row of its table.
  | { readonly kind: "record"; readonly node: TreeShapeNode; readonly row: bigint; readonly ordinal: number | null }
  // A repeated node below a record at the record's row.
  | { readonly kind: "array"; readonly node: TreeShapeNode; readonly parentRow: bigint }
  // A value at a row of its table (an element of a repeated value: ordinal set).
  | { readonly kind: "value"; readonly node: TreeShapeNode; readonly row: bigint; readonly ordinal: number | null }
  // The entries left unlisted.
  | { readonly kind: "more"; readonly count: bigint };

// The shape below root, numbered in pre-order from the root's 0; the list of the nodes in
// that order too (for the reader).
export function numberShape<N>(
  root: N,
  describe: (n: N) => { name: string; array: boolean; container: boolean; children: readonly N[] },
): { shape: TreeShapeNode; nodes: N[] } {
  const nodes: N[] = [];
  const walk = (n: N): TreeShapeNode => {
    const d = describe(n);
    const index = nodes.length;
    nodes.push(n);
    return { name: d.name, array: d.array, container: d.container, index, children: d.children.map(walk) };
  };
  return { shape: walk(root), nodes };
}

// The entries of a record: each sub node at the record's row.
export function recordEntries(record: TreeShapeNode, row: bigint): TreeEntry[] {
  return record.children.map((node): TreeEntry => {
    if (node.array) return { kind: "array", node, parentRow: row };
    if (node.container) return { kind: "record", node, row, ordinal: null };
    return { kind: "value", node, row, ordinal: null };
  });
}

function listed<T>(count: bigint, make: (i: number) => T): (T | TreeEntry)[] {
  const shown = count < BigInt(MaxListedEntries) ? Number(count) : MaxListedEntries;
  const list: (T | TreeEntry)[] = [];
  for (let i = 0; i < shown; ++i) list.push(make(i));
  if (count > BigInt(shown)) list.push({ kind: "more", count: count - BigInt(shown) });
  return list;
}

// The records of the tree's root.
export async function rootEntries(access: TreeReaderAccess, root: TreeShapeNode): Promise<TreeEntry[]> {
  const count = await access.rowCount(root.index);
  return listed(count, (i): TreeEntry => ({ kind: "record", node: root, row: BigInt(i), ordinal: i + 1 })) as TreeEntry[];
}

// The entries below an entry: a record's sub nodes, a repeated node's elements; none below a
// value.
export async function childEntries(access: TreeReaderAccess, entry: TreeEntry): Promise<TreeEntry[]> {
  switch (entry.kind) {
    case "record":
      return recordEntries(entry.node, entry.row);
    case "array": {
      const { First, Count } = await access.rowRange(entry.node.index, entry.parentRow);
      const node = entry.node;
      return listed(Count, (i): TreeEntry =>
        node.container
          ? { kind: "record", node, row: First + BigInt(i), ordinal: i + 1 }
          : { kind: "value", node, row: First + BigInt(i), ordinal: i + 1 },
      ) as TreeEntry[];
    }
    default:
      return [];
  }
}

export function expandable(entry: TreeEntry): boolean {
  return entry.kind === "record" || entry.kind === "array";
}

// The entry's line: "Name: n0", "Items [2]", "Items 1", "Record 1", "… 5 more".
export async function entryLabel(access: TreeReaderAccess, entry: TreeEntry): Promise<string> {
  switch (entry.kind) {
    case "record":
      if (entry.node.index === 0) return DataTreeTexts.record(entry.ordinal ?? 1);
      return entry.ordinal === null ? entry.node.name : `${entry.node.name} ${entry.ordinal}`;
    case "array": {
      const { Count } = await access.rowRange(entry.node.index, entry.parentRow);
      return `${entry.node.name} [${Count}]`;
    }
    case "value": {
      const text = await access.text(entry.node.index, entry.row);
      const name = entry.ordinal === null ? entry.node.name : `${entry.node.name} ${entry.ordinal}`;
      return `${name}: ${text ?? DataTreeTexts.nullValue}`;
    }
    case "more":
      return DataTreeTexts.more(entry.count);
  }
}

// ---------------------------------------------------------------------------------------
// Over the server

// The tree the view's input port carries (its input tree); null without one.
export async function viewTree(view: ObjectProxy): Promise<IQZDataTree_Proxy | null> {
  const engine = await view.$queryInterface(IQZModelComponentEngine_Proxy);
  const ports = engine ? await engine.get_InputPorts() : null;
  const item = ports ? await ports.getItem(0) : null;
  const port = item ? await item.get_Port() : null;
  const treePort = port ? await port.$queryInterface(IQZTuneDataTreeEngineInputPort_Proxy) : null;
  const tuned = treePort ? await treePort.get_TuneDataTree() : null;
  return tuned ? await tuned.get_InputDataTree() : null;
}

async function subNodes(node: IQZDataTreeNodeInfo_Proxy): Promise<IQZDataTreeNodeInfo_Proxy[]> {
  const subs = await node.get_SubNodes();
  const count = subs ? await subs.get_Count() : 0;
  const list: IQZDataTreeNodeInfo_Proxy[] = [];
  for (let i = 0; i < count; ++i) {
    const n = await subs!.getItem(i);
    if (n) list.push(n);
  }
  return list;
}

// The tree's shape and a reader of all its nodes.
export async function openTree(tree: IQZDataTree_Proxy): Promise<{ shape: TreeShapeNode; access: TreeReaderAccess } | null> {
  const root = await tree.get_RootNodeDef();
  if (!root) return null;
  const described = new Map<IQZDataTreeNodeInfo_Proxy, { name: string; array: boolean; container: boolean; children: IQZDataTreeNodeInfo_Proxy[] }>();
  const describeAll = async (n: IQZDataTreeNodeInfo_Proxy): Promise<void> => {
    const children = await subNodes(n);
    described.set(n, { name: await n.get_Name(), array: await n.get_IsArray(), container: await n.get_IsContainer(), children });
    for (const c of children) await describeAll(c);
  };
  await describeAll(root);
  const { shape, nodes } = numberShape<IQZDataTreeNodeInfo_Proxy>(root, (n) => described.get(n)!);
  const reader = await tree.GetReader(nodes);
  if (!reader) return null;
  const access: TreeReaderAccess = {
    rowCount: (node) => reader.GetRowCount(node),
    rowRange: (node, parentRow) => reader.GetRowRange(node, parentRow),
    text: async (node, row) => ((await reader.IsNull(node, row)) ? null : await reader.AsString(node, row)),
  };
  return { shape, access };
}

// What the tree view shows: the tree read, a text in its place (why it shows none), or no
// records (its output closed with nothing said of it).
export interface TreeShown<T> {
  loading(): void;
  tree(tree: T): void;
  text(text: string): void;
  empty(): void;
  error(e: unknown): void;
}

// The viewer's reads of the view's tree, following the output it shows (none: read once):
// read as it opens (or the view's failure as it opened, its word on why it shows no tree) and
// again after each run over the output; a closed output shows the view's failure if it is
// known (its refusal of the closed input as it opened), else no records; a failed refresh its
// text. Only the newest read is shown: one that a reload, a close or a failure overtook is
// dropped with its error. read: the view's tree (null: its input carries none). Gives the end.
export function showTree<T>(follow: ViewFollow | undefined, read: () => Promise<T | null>, shown: TreeShown<T>): () => void {
  let alive = true;
  let generation = 0;
  const opened = follow?.failure?.() ?? null;
  const current = (mine: number) => alive && mine === generation;
  const load = () => {
    const mine = ++generation;
    shown.loading();
    const failure = follow?.failure?.() ?? null;
    if (failure !== null) {
      shown.text(failure);
      return;
    }
    read().then(
      (tree) => {
        if (!current(mine)) return;
        if (tree === null) shown.text(DataTreeTexts.noTree);
        else shown.tree(tree);
      },
      (e: unknown) => {
        if (current(mine)) shown.error(e);
      },
    );
  };
  load();
  const off = follow
    ? followOutput(follow, {
        reload: load,
        empty: () => {
          ++generation;
          const text = follow.failure?.() ?? opened;
          if (text !== null) shown.text(text);
          else shown.empty();
        },
        fail: (text) => {
          ++generation;
          shown.text(text);
        },
      })
    : () => undefined;
  return () => {
    alive = false;
    off();
  };
}
