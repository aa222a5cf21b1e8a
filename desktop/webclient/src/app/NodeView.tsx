// The view of a navigation node that has no view of its own: its details (as name and value
// rows, when it has any) and its children as the page's generic list (each opened by a click,
// filtered by their captions).
import { HTMLTable, Icon, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { ListView } from "../listview/ListView";
import { describeError } from "./errors";
import { iconsRegistry } from "./icons_registry";
import type { NavDetail, NavNode } from "./navigation";

export function NodeView({
  node,
  version,
  onSelect,
}: {
  node: NavNode;
  version: number;
  onSelect(node: NavNode): void;
  run(a: () => Promise<unknown>): void;
}) {
  const [details, setDetails] = useState<readonly NavDetail[] | null>(null);
  const [children, setChildren] = useState<readonly NavNode[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setError(null);
    const fail = (e: unknown) => live && setError(describeError(e).map((l) => l.message).join("\n"));
    (node.details ? node.details() : Promise.resolve([])).then((d) => live && setDetails(d), fail);
    (node.leaf ? Promise.resolve([]) : node.children()).then((c) => live && setChildren(c), fail);
    return () => {
      live = false;
    };
  }, [node, version]);
  return (
    <div className={`view node-view node-view-${node.kind}`}>
      <h2 className="node-view-title">
        <Icon icon={iconsRegistry.ofNavNode(node)} size={18} /> {node.caption}
      </h2>
      {error && <div className="inspector-error">{error}</div>}
      {details === null || children === null ? (
        !error && <Spinner size={20} />
      ) : (
        <>
          {details.length > 0 && (
            <HTMLTable compact striped className="node-details">
              <tbody>
                {details.map((d) => (
                  <tr key={d.name}>
                    <th>{d.name}</th>
                    <td>{d.value}</td>
                  </tr>
                ))}
              </tbody>
            </HTMLTable>
          )}
          {children.length > 0 ? (
            <ListView
              className="node-children"
              items={children}
              keyOf={(c) => c.key}
              caption={(c) => c.caption}
              icon={(c) => iconsRegistry.ofNavNode(c)}
              onOpen={onSelect}
            />
          ) : (
            details.length === 0 && <NonIdealState icon={iconsRegistry.ofNavNode(node)} description="Nothing here yet." />
          )}
        </>
      )}
    </div>
  );
}
