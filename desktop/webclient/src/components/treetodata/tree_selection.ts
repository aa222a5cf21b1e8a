// The selection of the tree-to-table node as its editor shows it: one check box per node of the
// input tree that can become a column (a node that is not a container: its value) and one
// "Global node index" box per array, in the tree's order; the commands over all boxes. A node
// selected before the input tree lost it stays, marked missing, until its boxes are cleared.
import { TableLinkTexts } from "../uniondata/table_links";

export interface TreeNodeRow {
  // The node's path from the root ("Root/Items/Value").
  readonly path: string;
  readonly caption: string;
  readonly depth: number;
  readonly isArray: boolean;
  readonly isContainer: boolean;
  // The input tree has no such node (any more).
  readonly missing?: boolean;
}

// The caption a node is shown with: marked when the input tree lacks it.
export function captionOf(node: TreeNodeRow): string {
  return node.missing ? TableLinkTexts.missing(node.caption) : node.caption;
}

// Whether a box of a node may be changed: a missing node's only while checked (to clear it).
export function boxEnabled(node: TreeNodeRow, checked: boolean): boolean {
  return !node.missing || checked;
}

export interface TreeSelection {
  readonly selected: boolean;
  readonly globalIndex: boolean;
}

// The boxes of one node: its value (not for a container), its global index (arrays only).
export function boxesOf(node: TreeNodeRow): ("value" | "index")[] {
  const boxes: ("value" | "index")[] = [];
  if (!node.isContainer) boxes.push("value");
  if (node.isArray) boxes.push("index");
  return boxes;
}

export type SelectionCommand = "all" | "none" | "reverse";

// Every box set, cleared or turned over; a node keeps what its boxes do not offer. A missing
// node's box is never checked: "all" leaves it, "none" and "reverse" clear it.
export function applyCommand(nodes: readonly TreeNodeRow[], states: readonly TreeSelection[], command: SelectionCommand): TreeSelection[] {
  return nodes.map((node, i) => {
    const s = states[i]!;
    const turn = (v: boolean) => (node.missing ? command === "all" && v : command === "all" ? true : command === "none" ? false : !v);
    return {
      selected: node.isContainer ? s.selected : turn(s.selected),
      globalIndex: node.isArray ? turn(s.globalIndex) : s.globalIndex,
    };
  });
}

// Whether any box is checked (the node's check refuses a selection without one).
export function anySelected(nodes: readonly TreeNodeRow[], states: readonly TreeSelection[]): boolean {
  return nodes.some((n, i) => (!n.isContainer && states[i]!.selected) || (n.isArray && states[i]!.globalIndex));
}

// A node definition of the input tree as the editor reads it over the connection.
export interface TreeDefReader {
  get_Name(): Promise<string>;
  get_DisplayName(): Promise<string>;
  get_IsArray(): Promise<boolean>;
  get_IsContainer(): Promise<boolean>;
  get_SubNodes(): Promise<{ get_Count(): Promise<number>; getItem(index: number): Promise<TreeDefReader | null> } | null>;
  // The input tree's node the definition is mapped onto (nil when the input lacks it).
  get_InputNodeInfo(): Promise<unknown>;
}

// The most readings of a tree before its last reading is taken as it is.
export const TreeReadings = 8;

// The nodes of the tree below root in pre-order, row giving each its row. The input's tree is
// brought in line with its source on the server's pool (a run of the nodes upstream) while the
// editor reads it call by call, so one reading may see a level shrink between its count and its
// items (an index error) or mix two shapes: the tree is read until two readings in a row agree.
// (The server lets each call see the definitions of one input whole, but a reading spans many
// calls.) With an input tree, a definition it lacks is marked missing.
export async function readTreeNodes<D extends TreeDefReader, N extends TreeNodeRow>(
  root: D,
  hasInput: boolean,
  row: (def: D, base: TreeNodeRow) => Promise<N>,
): Promise<N[]> {
  const readOnce = async (): Promise<N[]> => {
    const out: N[] = [];
    const walk = async (def: D, path: string, depth: number): Promise<void> => {
      const name = await def.get_Name();
      const here = path ? `${path}/${name}` : name;
      const base: TreeNodeRow = {
        path: here,
        caption: (await def.get_DisplayName()) || name,
        depth,
        isArray: await def.get_IsArray(),
        isContainer: await def.get_IsContainer(),
        missing: hasInput && !(await def.get_InputNodeInfo()),
      };
      out.push(await row(def, base));
      const subs = await def.get_SubNodes();
      const count = subs ? await subs.get_Count() : 0;
      for (let i = 0; i < count; ++i) {
        const sub = (await subs!.getItem(i)) as D | null;
        if (sub) await walk(sub, here, depth + 1);
      }
    };
    await walk(root, "", 0);
    return out;
  };
  const shape = (nodes: readonly N[]) => JSON.stringify(nodes.map((n) => [n.path, n.caption, n.isArray, n.isContainer, n.missing]));
  let last: N[] | null = null;
  let error: unknown = null;
  for (let attempt = 0; attempt < TreeReadings; ++attempt) {
    try {
      const next = await readOnce();
      if (last && shape(last) === shape(next)) return next;
      last = next;
      error = null;
    } catch (e) {
      last = null;
      error = e;
    }
  }
  if (last) return last;
  throw error;
}
