// The navigation tree: nodes load their children when expanded.
import { useEffect, useState } from "react";

import type { NavNode } from "./navigation";

interface Props {
  node: NavNode;
  selected: string | null;
  expanded: ReadonlySet<string>;
  version: number;
  onSelect(node: NavNode): void;
  onToggle(node: NavNode): void;
}

function NavItem(props: Props) {
  const { node, selected, expanded, version, onSelect, onToggle } = props;
  const [children, setChildren] = useState<readonly NavNode[]>([]);
  const open = expanded.has(node.key);
  useEffect(() => {
    let live = true;
    if (open)
      node.children().then(
        (c) => live && setChildren(c),
        () => live && setChildren([]),
      );
    return () => {
      live = false;
    };
  }, [node, open, version]);
  return (
    <li>
      <div
        className={`nav-node nav-${node.kind}${selected === node.key ? " selected" : ""}`}
        data-key={node.key}
        onClick={() => onSelect(node)}
      >
        <span
          className="nav-toggle"
          onClick={(e) => {
            e.stopPropagation();
            onToggle(node);
          }}
        >
          {node.kind === "modelport" ? " " : open ? "▾" : "▸"}
        </span>
        {node.caption}
      </div>
      {open && children.length > 0 && (
        <ul>
          {children.map((c) => (
            <NavItem key={c.key} {...props} node={c} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function NavTree(props: Omit<Props, "node"> & { roots: readonly NavNode[] }) {
  return (
    <ul className="nav-tree">
      {props.roots.map((r) => (
        <NavItem key={r.key} {...props} node={r} />
      ))}
    </ul>
  );
}
