// The selection of the tree-to-table node as its editor shows it: one check box per node of the
// input tree that can become a column (a node that is not a container: its value) and one
// "Global node index" box per array, in the tree's order; the commands over all boxes.
export interface TreeNodeRow {
  // The node's path from the root ("Root/Items/Value").
  readonly path: string;
  readonly caption: string;
  readonly depth: number;
  readonly isArray: boolean;
  readonly isContainer: boolean;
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

// Every box set, cleared or turned over; a node keeps what its boxes do not offer.
export function applyCommand(nodes: readonly TreeNodeRow[], states: readonly TreeSelection[], command: SelectionCommand): TreeSelection[] {
  return nodes.map((node, i) => {
    const s = states[i]!;
    const turn = (v: boolean) => (command === "all" ? true : command === "none" ? false : !v);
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
