// The navigation tree: the server's objects as a tree, each node with its kind's icon; a
// node loads its children when it is expanded (and again at every change of the workbench).
import { Tree, type TreeNodeInfo } from "@blueprintjs/core";
import { type DragEvent, useEffect, useMemo, useState } from "react";

import { iconsRegistry } from "./icons_registry";
import type { NavNode } from "./navigation";

// The type of the drag data that carries a connection of a module's connections list (its
// node's GUID) to the module's canvas, where it becomes a connection-reference node.
export const ConnectionDragType = "application/x-tavrelo-connection";

// The connection's GUID a drop on the canvas carries, if it is a connection's drag.
export function draggedConnection(e: DragEvent): string | null {
  const guid = e.dataTransfer.getData(ConnectionDragType);
  return guid || null;
}

interface Props {
  roots: readonly NavNode[];
  selected: string | null;
  expanded: ReadonlySet<string>;
  version: number;
  onSelect(node: NavNode): void;
  onToggle(node: NavNode): void;
  // Double-click: the node's view opens (its document).
  onOpen?(node: NavNode): void;
}

// The children of the expanded nodes, read again when the workbench changes.
function useExpandedChildren(roots: readonly NavNode[], expanded: ReadonlySet<string>, version: number) {
  const [children, setChildren] = useState<ReadonlyMap<string, readonly NavNode[]>>(new Map());
  useEffect(() => {
    let live = true;
    const found = new Map<string, readonly NavNode[]>();
    const load = async (nodes: readonly NavNode[]) => {
      await Promise.all(
        nodes
          .filter((n) => expanded.has(n.key))
          .map(async (n) => {
            const list = await n.children().catch(() => [] as readonly NavNode[]);
            found.set(n.key, list);
            await load(list);
          }),
      );
    };
    // Drawn once the page is idle (at most half a second later): the nodes of a workflow, read
    // with its canvas as a package opens at its address, wait for the canvas's drawing.
    void load(roots).then(() => {
      if (!live) return;
      if (typeof requestIdleCallback === "function") requestIdleCallback(() => live && setChildren(found), { timeout: 500 });
      else setChildren(found);
    });
    return () => {
      live = false;
    };
  }, [roots, expanded, version]);
  return children;
}

export function NavTree({ roots, selected, expanded, version, onSelect, onToggle, onOpen }: Props) {
  const children = useExpandedChildren(roots, expanded, version);
  const contents = useMemo(() => {
    const info = (n: NavNode): TreeNodeInfo<NavNode> => {
      const open = expanded.has(n.key);
      const kids = open ? children.get(n.key) : undefined;
      return {
        id: n.key,
        icon: iconsRegistry.ofNavNode(n),
        label: (
          <span
            className={`nav-node nav-${n.kind}${selected === n.key ? " selected" : ""}`}
            data-key={n.key}
            title={n.caption}
            {...(n.kind === "connection" && n.nodeId
              ? {
                  draggable: true,
                  onDragStart: (e: DragEvent) => {
                    e.dataTransfer.setData(ConnectionDragType, n.nodeId!);
                    e.dataTransfer.effectAllowed = "copy";
                  },
                }
              : {})}
          >
            {n.caption}
          </span>
        ),
        hasCaret: !n.leaf,
        isExpanded: open && !n.leaf,
        isSelected: selected === n.key,
        nodeData: n,
        ...(kids && kids.length > 0 ? { childNodes: kids.map(info) } : {}),
      };
    };
    return roots.map(info);
  }, [roots, children, expanded, selected]);
  return (
    <div className="nav-tree">
      <Tree<NavNode>
        compact
        contents={contents}
        onNodeClick={(n) => n.nodeData && onSelect(n.nodeData)}
        onNodeDoubleClick={(n) => n.nodeData && (onOpen ?? onSelect)(n.nodeData)}
        onNodeExpand={(n) => n.nodeData && onToggle(n.nodeData)}
        onNodeCollapse={(n) => n.nodeData && onToggle(n.nodeData)}
      />
    </div>
  );
}
