// The workbench's layout in the user settings: where the tool panels are docked or float,
// their sizes, and which are shown, kept under WorkbenchLayout and restored at start.
//
// What is kept is the dock's own description of its grid, less the documents (the open
// workflows and views belong to the session: at the next start their packages are not open),
// whose place is taken by the home page. A description that does not read back, or that the
// dock refuses, is dropped for the default layout.
import type { SerializedDockview } from "dockview-react";

import type { KeyValueStorage } from "./external_storage";
import { SettingKeys } from "./user_settings";

// The stored form: its version and the dock's description.
const LayoutVersion = 1;

type GridNode = SerializedDockview["grid"]["root"];
interface GroupState {
  views: string[];
  activeView?: string;
  id: string;
  [key: string]: unknown;
}

// The layout with only the panels kept (keep answers for each panel id); the documents'
// first group gets the placeholder panel (the home page) instead, other groups left empty go
// and their room goes to a neighbour. Null when nothing is left.
export function keptLayout(
  layout: SerializedDockview,
  keep: (id: string) => boolean,
  placeholder: { readonly id: string; readonly state: SerializedDockview["panels"][string] },
): SerializedDockview | null {
  let placed = false;
  const removedGroups = new Set<string>();
  const filterGroup = (g: GroupState): GroupState | null => {
    const views = g.views.filter(keep);
    const hadDocuments = views.length < g.views.length;
    if (hadDocuments && !placed && !views.includes(placeholder.id)) {
      views.push(placeholder.id);
      placed = true;
    }
    if (views.includes(placeholder.id)) placed = true;
    if (views.length === 0) {
      removedGroups.add(g.id);
      return null;
    }
    const activeView = g.activeView && views.includes(g.activeView) ? g.activeView : views[0];
    return { ...g, views, activeView };
  };
  const walk = (node: GridNode): GridNode | null => {
    if (node.type === "leaf") {
      const g = filterGroup(node.data as GroupState);
      return g ? { ...node, data: g as never } : null;
    }
    const children = node.data as GridNode[];
    const kept: GridNode[] = [];
    let freed = 0;
    for (const child of children) {
      const next = walk(child);
      if (next) kept.push(next);
      else freed += child.size ?? 0;
    }
    if (kept.length === 0) return null;
    // The room of the groups that went goes to the last one left beside them.
    if (freed > 0) {
      const last = kept[kept.length - 1]!;
      kept[kept.length - 1] = { ...last, size: (last.size ?? 0) + freed };
    }
    return { ...node, data: kept };
  };
  const root = walk(layout.grid.root);
  if (!root) return null;
  const floatingGroups = (layout.floatingGroups ?? []).flatMap((f) => {
    const g = filterGroup(f.data as unknown as GroupState);
    return g ? [{ ...f, data: g as never }] : [];
  });
  const panels: SerializedDockview["panels"] = {};
  for (const [id, state] of Object.entries(layout.panels)) if (keep(id)) panels[id] = state;
  if (placed) panels[placeholder.id] = placeholder.state;
  const result: SerializedDockview = {
    grid: { ...layout.grid, root: root.type === "leaf" ? { type: "branch", data: [root], size: root.size } : root },
    panels,
  };
  if (floatingGroups.length > 0) result.floatingGroups = floatingGroups;
  if (layout.activeGroup && !removedGroups.has(layout.activeGroup)) result.activeGroup = layout.activeGroup;
  return result;
}

export function saveLayout(storage: KeyValueStorage, layout: SerializedDockview | null): void {
  if (!layout) storage.removeItem(SettingKeys.WorkbenchLayout);
  else storage.setItem(SettingKeys.WorkbenchLayout, JSON.stringify({ v: LayoutVersion, dock: layout }));
}

// The stored layout, or null when there is none or it does not read back.
export function loadLayout(storage: KeyValueStorage): SerializedDockview | null {
  const text = storage.getItem(SettingKeys.WorkbenchLayout);
  if (!text) return null;
  try {
    const stored = JSON.parse(text) as { v?: unknown; dock?: SerializedDockview };
    const dock = stored?.dock;
    if (stored?.v !== LayoutVersion || !dock || typeof dock !== "object") return null;
    if (!dock.grid || typeof dock.grid !== "object" || !dock.grid.root || typeof dock.panels !== "object" || !dock.panels) return null;
    return dock;
  } catch {
    return null;
  }
}

// InspectorEnabled: "true" or "false"; anything else leaves the layout's choice.

export function readInspectorEnabled(storage: KeyValueStorage): boolean | null {
  const v = storage.getItem(SettingKeys.InspectorEnabled);
  return v === "true" ? true : v === "false" ? false : null;
}

export function writeInspectorEnabled(storage: KeyValueStorage, on: boolean): void {
  storage.setItem(SettingKeys.InspectorEnabled, on ? "true" : "false");
}
