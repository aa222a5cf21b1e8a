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
type FloatingGroup = NonNullable<SerializedDockview["floatingGroups"]>[number];
interface GroupState {
  views: string[];
  activeView?: string;
  id: string;
  tabGroups?: { panelIds: string[]; [key: string]: unknown }[];
  [key: string]: unknown;
}

// The groups of a grid, in the order the grid lists them.
function* groupsOf(node: GridNode): Generator<GroupState> {
  if (node.type === "leaf") yield node.data as GroupState;
  else for (const child of node.data as GridNode[]) yield* groupsOf(child);
}

// Every group of the layout: the grid's, then the floating windows' (one group, or a grid).
function* allGroups(layout: SerializedDockview): Generator<GroupState> {
  yield* groupsOf(layout.grid.root);
  for (const f of layout.floatingGroups ?? []) {
    if (f.data) yield f.data as GroupState;
    if (f.grid) yield* groupsOf(f.grid.root);
  }
}

// The layout with only the panels kept (keep answers for each panel id); when the placeholder
// panel (the home page) is not kept where it is, the first group that loses a panel gets it
// instead. Groups left empty go and their room goes to a neighbour. Null when nothing is left.
export function keptLayout(
  layout: SerializedDockview,
  keep: (id: string) => boolean,
  placeholder: { readonly id: string; readonly state: SerializedDockview["panels"][string] },
): SerializedDockview | null {
  // A placeholder already in the layout stays in its one place.
  let placed = keep(placeholder.id) && [...allGroups(layout)].some((g) => g.views.includes(placeholder.id));
  const removedGroups = new Set<string>();
  const filterGroup = (g: GroupState): GroupState | null => {
    const views = g.views.filter(keep);
    if (views.length < g.views.length && !placed) {
      views.push(placeholder.id);
      placed = true;
    }
    if (views.length === 0) {
      removedGroups.add(g.id);
      return null;
    }
    const activeView = g.activeView && views.includes(g.activeView) ? g.activeView : views[0];
    const next: GroupState = { ...g, views, activeView };
    if (g.tabGroups) {
      const tabGroups = g.tabGroups
        .map((t) => ({ ...t, panelIds: t.panelIds.filter((id) => views.includes(id)) }))
        .filter((t) => t.panelIds.length > 0);
      if (tabGroups.length > 0) next.tabGroups = tabGroups;
      else delete next.tabGroups;
    }
    return next;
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
  // A grid's root is a branch.
  const rooted = (root: GridNode): GridNode => (root.type === "leaf" ? { type: "branch", data: [root], size: root.size } : root);
  const root = walk(layout.grid.root);
  if (!root) return null;
  const floatingGroups = (layout.floatingGroups ?? []).flatMap((f): FloatingGroup[] => {
    if (f.data) {
      const g = filterGroup(f.data as GroupState);
      return g ? [{ ...f, data: g as never }] : [];
    }
    const inner = f.grid ? walk(f.grid.root) : null;
    return inner && f.grid ? [{ ...f, grid: { ...f.grid, root: rooted(inner) } }] : [];
  });
  const panels: SerializedDockview["panels"] = {};
  for (const [id, state] of Object.entries(layout.panels)) if (keep(id)) panels[id] = state;
  if (placed) panels[placeholder.id] = layout.panels[placeholder.id] ?? placeholder.state;
  const grid = { ...layout.grid, root: rooted(root) };
  // A maximized group that went leaves nothing maximized.
  if (removedGroups.size > 0) delete (grid as { maximizedNode?: unknown }).maximizedNode;
  const result: SerializedDockview = { grid, panels };
  if (floatingGroups.length > 0) result.floatingGroups = floatingGroups;
  if (layout.activeGroup && !removedGroups.has(layout.activeGroup)) result.activeGroup = layout.activeGroup;
  return result;
}

// The layout with each floating window moved (and made smaller where it must) so that the
// whole window lies within a dock of the size given: a window kept on a larger screen, or
// dragged mostly out of sight, comes back where its title bar can be reached. A size of
// nothing (the dock not laid out yet) leaves the layout as it is.
export function floatingWithin(layout: SerializedDockview, size: { readonly width: number; readonly height: number }): SerializedDockview {
  if (!layout.floatingGroups || !(size.width > 0) || !(size.height > 0)) return layout;
  const within = (at: number, extent: number, room: number) => Math.min(Math.max(0, Number.isFinite(at) ? at : 0), Math.max(0, room - extent));
  const floatingGroups = layout.floatingGroups.map((f) => {
    const p = f.position as Record<string, number>;
    const width = Math.min(Number.isFinite(p.width) ? p.width! : size.width, size.width);
    const height = Math.min(Number.isFinite(p.height) ? p.height! : size.height, size.height);
    const position: Record<string, number> = { width, height };
    for (const side of ["left", "right"] as const) if (side in p) position[side] = within(p[side]!, width, size.width);
    for (const side of ["top", "bottom"] as const) if (side in p) position[side] = within(p[side]!, height, size.height);
    return { ...f, position: position as unknown as FloatingGroup["position"] };
  });
  return { ...layout, floatingGroups };
}

// The stored layout as the dock is to restore it: without the panels this page does not have
// (keep; a panel of an earlier version, a document), its floating windows within the dock's
// size. Null when none is stored or it is not a layout (the default layout then).
export function restorableLayout(
  storage: KeyValueStorage,
  keep: (id: string) => boolean,
  placeholder: Parameters<typeof keptLayout>[2],
  size: { readonly width: number; readonly height: number },
): SerializedDockview | null {
  const stored = loadLayout(storage);
  if (!stored) return null;
  try {
    const kept = keptLayout(stored, keep, placeholder);
    return kept && floatingWithin(kept, size);
  } catch {
    return null;
  }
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
