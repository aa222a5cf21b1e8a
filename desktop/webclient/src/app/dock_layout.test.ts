import { describe, expect, it } from "vitest";

import type { SerializedDockview } from "dockview-react";

import { floatingWithin, keptLayout, loadLayout, restorableLayout, saveLayout } from "./dock_layout";
import { MemoryStorage } from "./external_storage";
import { SettingKeys } from "./user_settings";

// Layouts written as the dock describes them: groups by their panels, branches by their parts.
type Node = SerializedDockview["grid"]["root"];
const group = (id: string, views: string[], size = 100, active = views[0]): Node =>
  ({ type: "leaf", size, data: { id, views, activeView: active } }) as unknown as Node;
const branch = (data: Node[], size = 600): Node => ({ type: "branch", size, data }) as unknown as Node;
const panel = (id: string) => ({ id, contentComponent: id === "home" || id.startsWith("doc") ? "document" : "tool", title: id, params: {} });

function layout(root: Node, extra: Partial<SerializedDockview> = {}): SerializedDockview {
  const ids = new Set<string>();
  const collect = (n: Node) => (n.type === "leaf" ? (n.data as { views: string[] }).views.forEach((v) => ids.add(v)) : (n.data as Node[]).forEach(collect));
  collect(root);
  for (const f of extra.floatingGroups ?? []) (f.data as { views: string[] } | undefined)?.views.forEach((v) => ids.add(v));
  return {
    grid: { root, width: 1200, height: 800, orientation: "HORIZONTAL" as never },
    panels: Object.fromEntries([...ids].map((id) => [id, panel(id)])) as SerializedDockview["panels"],
    ...extra,
  };
}

const tools = new Set(["navigation", "inspector", "console"]);
const keep = (id: string) => tools.has(id) || id === "home";
const home = { id: "home", state: panel("home") as SerializedDockview["panels"][string] };

// The groups of a layout as [group, its panels, active panel, size], in grid order.
function groups(l: SerializedDockview | null): [string, string[], string | undefined, number | undefined][] {
  if (!l) return [];
  const out: [string, string[], string | undefined, number | undefined][] = [];
  const walk = (n: Node) => {
    if (n.type === "leaf") {
      const d = n.data as { id: string; views: string[]; activeView?: string };
      out.push([d.id, d.views, d.activeView, n.size]);
    } else (n.data as Node[]).forEach(walk);
  };
  walk(l.grid.root);
  for (const f of l.floatingGroups ?? []) {
    if (f.data) out.push([f.data.id, f.data.views, f.data.activeView, undefined]);
    if (f.grid) walk(f.grid.root);
  }
  return out;
}

describe("the layout kept in the user settings", () => {
  it.each([
    {
      name: "tool panels and the home page stay as they are",
      given: layout(branch([group("g1", ["navigation"], 270), group("g2", ["home"], 700), group("g3", ["inspector"], 360)])),
      groups: [["g1", ["navigation"], "navigation", 270], ["g2", ["home"], "home", 700], ["g3", ["inspector"], "inspector", 360]],
    },
    {
      name: "the documents' group shows the home page in their place",
      given: layout(branch([group("g1", ["navigation"], 270), group("g2", ["doc1", "doc2"], 700, "doc2")])),
      groups: [["g1", ["navigation"], "navigation", 270], ["g2", ["home"], "home", 700]],
    },
    {
      // The home page already has its place: a group of documents only goes, its room to a
      // neighbour, and the home page is not shown twice.
      name: "a group of documents beside the home page goes",
      given: layout(branch([group("g1", ["doc1"], 400), group("g2", ["home", "doc2"], 300, "doc2"), group("g3", ["console"], 200)])),
      groups: [["g2", ["home"], "home", 300], ["g3", ["console"], "console", 600]],
    },
    {
      name: "a tool panel this page no longer has goes, its group's active panel moves on",
      given: layout(branch([group("g1", ["navigation", "oldpanel"], 270, "oldpanel"), group("g2", ["home"], 700)])),
      groups: [["g1", ["navigation"], "navigation", 270], ["g2", ["home"], "home", 700]],
    },
    {
      name: "a group of unknown panels only goes, nested branches too",
      given: layout(branch([branch([group("g1", ["navigation"], 300), group("g2", ["stale1", "stale2"], 200)], 270), group("g3", ["home"], 700)])),
      groups: [["g1", ["navigation"], "navigation", 500], ["g3", ["home"], "home", 700]],
    },
  ])("$name", ({ given, groups: expected }) => {
    const kept = keptLayout(given, keep, home);
    expect(groups(kept)).toEqual(expected);
    // Every panel shown is described, once, and nothing else is.
    const shown = groups(kept).flatMap(([, views]) => views);
    expect(new Set(shown).size).toBe(shown.length);
    expect(Object.keys(kept!.panels).sort()).toEqual([...shown].sort());
  });

  it("of panels this page lacks alone is the home page alone", () => {
    expect(groups(keptLayout(layout(branch([group("g1", ["stale"]), group("g2", ["old"])])), keep, home))).toEqual([["g1", ["home"], "home", 200]]);
  });

  it("keeps the active group only while it is there", () => {
    const given = (active: string) => layout(branch([group("g1", ["navigation"]), group("g2", ["home"]), group("g3", ["doc1"])]), { activeGroup: active });
    expect(keptLayout(given("g1"), keep, home)?.activeGroup).toBe("g1");
    expect(keptLayout(given("g3"), keep, home)?.activeGroup).toBeUndefined();
  });

  it("keeps floating windows of tool panels, of one group or of several, and drops those of documents", () => {
    const at = { left: 10, top: 10, width: 300, height: 200 };
    const given = layout(branch([group("g1", ["home"])]), {
      floatingGroups: [
        { data: { id: "f1", views: ["console", "doc1"], activeView: "doc1" }, position: at },
        { data: { id: "f2", views: ["doc2"] }, position: at },
        {
          grid: { root: branch([group("f3", ["inspector"]), group("f4", ["doc3"])]), width: 300, height: 200, orientation: "VERTICAL" as never },
          position: at,
        },
      ] as SerializedDockview["floatingGroups"],
    });
    const kept = keptLayout(given, keep, home)!;
    expect(groups(kept)).toEqual([
      ["g1", ["home"], "home", 100],
      ["f1", ["console"], "console", undefined],
      ["f3", ["inspector"], "inspector", 200],
    ]);
  });

  it("drops the panels that went from the tabs' groups", () => {
    const g = group("g1", ["navigation", "doc1", "console"]);
    (g.data as { tabGroups?: unknown }).tabGroups = [
      { id: "t1", collapsed: false, panelIds: ["navigation", "doc1"] },
      { id: "t2", collapsed: false, panelIds: ["doc1"] },
    ];
    const kept = keptLayout(layout(branch([g, group("g2", ["home"])])), keep, home)!;
    const leaf = (kept.grid.root.data as Node[])[0]!;
    expect((leaf.data as { tabGroups?: unknown }).tabGroups).toEqual([{ id: "t1", collapsed: false, panelIds: ["navigation"] }]);
  });
});

describe("a floating window restored", () => {
  const box = { width: 1280, height: 800 };
  const placed = (position: Record<string, number>, size = box) =>
    floatingWithin(layout(branch([group("g1", ["home"])]), { floatingGroups: [{ data: { id: "f", views: ["console"] }, position } as never] }), size)
      .floatingGroups![0]!.position;
  it.each([
    ["within the dock stays", { left: 100, top: 50, width: 300, height: 200 }, { left: 100, top: 50, width: 300, height: 200 }],
    ["off the right and bottom comes back to the edges", { left: 1800, top: 1000, width: 300, height: 200 }, { left: 980, top: 600, width: 300, height: 200 }],
    ["above and left of the dock comes back", { left: -250, top: -150, width: 300, height: 200 }, { left: 0, top: 0, width: 300, height: 200 }],
    ["anchored on the right and bottom keeps its anchors", { right: -400, bottom: 900, width: 300, height: 200 }, { right: 0, bottom: 600, width: 300, height: 200 }],
    ["larger than the dock is made to fit", { left: 50, top: 20, width: 2000, height: 1200 }, { left: 0, top: 0, width: 1280, height: 800 }],
    ["without a size fills the dock", { left: 10, top: 10, width: Number.NaN, height: Number.NaN }, { left: 0, top: 0, width: 1280, height: 800 }],
  ])("%s", (_, position, expected) => {
    expect(placed(position)).toEqual(expected);
  });

  it("is left where it was while the dock has no size", () => {
    expect(placed({ left: 1800, top: 1000, width: 300, height: 200 }, { width: 0, height: 0 })).toEqual({ left: 1800, top: 1000, width: 300, height: 200 });
  });
});

describe("the stored layout", () => {
  const dock = layout(branch([group("g1", ["navigation"]), group("g2", ["home"])]));
  it("reads back as it was kept, and none is kept for nothing", () => {
    const storage = new MemoryStorage();
    saveLayout(storage, dock);
    expect(loadLayout(storage)).toEqual(dock);
    saveLayout(storage, null);
    expect(storage.getItem(SettingKeys.WorkbenchLayout)).toBeNull();
  });

  it.each([
    ["no layout", null],
    ["text that is no JSON", "{grid"],
    ["another version", JSON.stringify({ v: 2, dock })],
    ["no version", JSON.stringify({ dock })],
    ["no dock", JSON.stringify({ v: 1 })],
    ["a dock without a grid", JSON.stringify({ v: 1, dock: { panels: {} } })],
    ["a grid without a root", JSON.stringify({ v: 1, dock: { grid: {}, panels: {} } })],
    ["a dock without panels", JSON.stringify({ v: 1, dock: { grid: dock.grid } })],
    ["a JSON null", "null"],
  ])("%s reads as none (the default layout)", (_, text) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.setItem(SettingKeys.WorkbenchLayout, text);
    expect(loadLayout(storage)).toBeNull();
  });
});

describe("the layout restored at start", () => {
  const box = { width: 1280, height: 800 };
  const stored = (dock: unknown) => {
    const storage = new MemoryStorage();
    storage.setItem(SettingKeys.WorkbenchLayout, JSON.stringify({ v: 1, dock }));
    return storage;
  };

  it("is the stored one without the panels this page lacks, its floating windows within the dock", () => {
    const dock = layout(branch([group("g1", ["navigation", "oldpanel"], 270), group("g2", ["home"], 700)]), {
      floatingGroups: [{ data: { id: "f", views: ["console"] }, position: { left: 1700, top: 900, width: 300, height: 200 } }] as never,
    });
    const restored = restorableLayout(stored(dock), keep, home, box)!;
    expect(groups(restored)).toEqual([["g1", ["navigation"], "navigation", 270], ["g2", ["home"], "home", 700], ["f", ["console"], "console", undefined]]);
    expect(restored.floatingGroups![0]!.position).toEqual({ left: 980, top: 600, width: 300, height: 200 });
    expect(Object.keys(restored.panels).sort()).toEqual(["console", "home", "navigation"]);
  });

  // Settings written by hand or by a broken version: the default layout, never a page that
  // cannot start.
  it.each([
    ["a branch whose parts are no list", { grid: { root: { type: "branch", data: 5 } }, panels: {} }],
    ["a group without its panels", { grid: { root: { type: "branch", data: [{ type: "leaf", data: { id: "g" } }] } }, panels: {} }],
    ["a group of no object", { grid: { root: { type: "branch", data: [{ type: "leaf", data: null }] } }, panels: {} }],
    ["a floating window list of no list", { grid: layout(branch([group("g2", ["home"])])).grid, panels: {}, floatingGroups: 3 }],
  ])("is none for %s", (_, dock) => {
    expect(restorableLayout(stored(dock), keep, home, box)).toBeNull();
  });

  it("drops a floating window of neither form and keeps the rest", () => {
    const dock = { ...layout(branch([group("g2", ["home"])])), floatingGroups: [{ position: {} }] };
    expect(groups(restorableLayout(stored(dock), keep, home, box))).toEqual([["g2", ["home"], "home", 100]]);
  });

  it("is none when nothing is stored", () => {
    expect(restorableLayout(new MemoryStorage(), keep, home, box)).toBeNull();
  });
});
