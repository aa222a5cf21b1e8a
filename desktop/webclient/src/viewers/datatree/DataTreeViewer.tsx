// The data tree view's viewer: the records of the tree the view's input carries, each opened
// into its values, nested records and repeated nodes as the user expands it.
import { Tree, type TreeNodeInfo } from "@blueprintjs/core";
import { useCallback, useEffect, useMemo, useState } from "react";

import type { ViewFollow } from "../../registries/view_vendors";
import type { ObjectProxy } from "../../rpc/proxy";
import {
  DataTreeTexts,
  type TreeEntry,
  type TreeReaderAccess,
  childEntries,
  entryLabel,
  expandable,
  openTree,
  rootEntries,
  showTree,
  viewTree,
} from "./datatree";

interface Shown {
  entry: TreeEntry;
  label: string;
  // The keys of the entries below it, once read.
  children: string[] | null;
}

async function shownEntries(access: TreeReaderAccess, parent: string, list: TreeEntry[]): Promise<[string, Shown][]> {
  const result: [string, Shown][] = [];
  for (let i = 0; i < list.length; ++i) {
    const entry = list[i]!;
    result.push([`${parent}/${i}`, { entry, label: await entryLabel(access, entry), children: null }]);
  }
  return result;
}

// follow: how the view follows the output it shows (its failure as it opens: the view's word on
// why it shows no tree); without it the view shows the tree it reads once.
export function DataTreeViewer({ view, onError, follow }: { view: ObjectProxy; onError(e: unknown): void; follow?: ViewFollow }) {
  const [access, setAccess] = useState<TreeReaderAccess | null>(null);
  const [shown, setShown] = useState<Map<string, Shown>>(new Map());
  const [roots, setRoots] = useState<string[] | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  // Why no tree is shown: the view's failure, or the tree missing from its input.
  const [missing, setMissing] = useState<string | null>(null);

  useEffect(
    () =>
      showTree(
        follow,
        async () => {
          const tree = await viewTree(view);
          const opened = tree ? await openTree(tree) : null;
          if (!opened) return null;
          return { access: opened.access, entries: await shownEntries(opened.access, "", await rootEntries(opened.access, opened.shape)) };
        },
        {
          loading: () => {
            setMissing(null);
            setRoots(null);
            setExpanded(new Set());
          },
          tree: ({ access, entries }) => {
            setMissing(null);
            setAccess(access);
            setShown(new Map(entries));
            setRoots(entries.map(([key]) => key));
          },
          text: (text) => {
            setAccess(null);
            setMissing(text);
          },
          // The output is not open: its former records went with it.
          empty: () => {
            setMissing(null);
            setAccess(null);
            setRoots([]);
          },
          error: onError,
        },
      ),
    [view, onError, follow],
  );

  const toggle = useCallback(
    (key: string) => {
      const item = shown.get(key);
      if (!item || !access) return;
      if (expanded.has(key)) {
        setExpanded((s) => new Set([...s].filter((k) => k !== key)));
        return;
      }
      setExpanded((s) => new Set(s).add(key));
      if (item.children !== null) return;
      (async () => {
        const entries = await shownEntries(access, key, await childEntries(access, item.entry));
        setShown((m) => {
          const next = new Map(m);
          for (const [k, v] of entries) next.set(k, v);
          next.set(key, { ...item, children: entries.map(([k]) => k) });
          return next;
        });
      })().catch(onError);
    },
    [shown, access, expanded, onError],
  );

  const contents = useMemo(() => {
    const info = (key: string): TreeNodeInfo<string> => {
      const item = shown.get(key)!;
      const canOpen = expandable(item.entry);
      const open = canOpen && expanded.has(key);
      return {
        id: key,
        label: (
          <span className={`data-tree-entry data-tree-${item.entry.kind}`} data-key={key}>
            {item.label}
          </span>
        ),
        hasCaret: canOpen,
        isExpanded: open,
        nodeData: key,
        ...(open && item.children ? { childNodes: item.children.map(info) } : {}),
      };
    };
    return (roots ?? []).map(info);
  }, [shown, roots, expanded]);

  if (missing !== null) return <div className="data-tree-view data-tree-missing">{missing}</div>;
  if (roots === null) return <div className="data-tree-view">{DataTreeTexts.loading}</div>;
  return (
    <div className="data-tree-view" style={{ overflow: "auto", height: "100%" }}>
      <Tree<string>
        compact
        contents={contents}
        onNodeExpand={(n) => n.nodeData && toggle(n.nodeData)}
        onNodeCollapse={(n) => n.nodeData && toggle(n.nodeData)}
        onNodeClick={(n) => n.nodeData && toggle(n.nodeData)}
      />
    </div>
  );
}
