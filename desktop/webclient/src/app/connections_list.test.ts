import { describe, expect, it } from "vitest";

import { IQZModelComponentVendorConnectionGroup_GUID } from "../generated/qz.model";
import { type NavNode, buildNavigation } from "./navigation";
import type { PaletteVendor } from "./palette";
import type { Workbench } from "./workbench";
import { connectionKinds } from "./workflow_proxy_model";

const ConnectionGroup = IQZModelComponentVendorConnectionGroup_GUID;

describe("the kinds a module's connections list offers", () => {
  const kind = (caption: string, groupKey: string | undefined, hidden = false): PaletteVendor => ({ guid: `{${caption}}`, caption, group: "g", hidden, ...(groupKey ? { groupKey } : {}) });
  it.each([
    ["a connection kind", kind("REST Service", ConnectionGroup), true],
    ["a connection kind named by a lower-case GUID", kind("SQLite", ConnectionGroup.toLowerCase()), true],
    ["a kind of another group", kind("Loop", "{F1F2F3F4-0000-4000-8000-000000000000}"), false],
    ["a kind without a group's GUID", kind("Test Table", undefined), false],
    ["a hidden kind of the connections' group", kind("Connection Reference", ConnectionGroup, true), false],
  ])("%s", (_case, vendor, offered) => {
    expect(connectionKinds([vendor]).map((v) => v.caption)).toEqual(offered ? [vendor.caption] : []);
  });
});

describe("a module's connections in the navigation tree", () => {
  // A module whose connections list holds two connection nodes; every proxy answers any
  // interface with itself.
  const self = <T extends object>(o: T) => Object.assign(o, { $queryInterface: async () => o });
  const connection = (guid: string, caption: string) => self({ get_GlobalNodeID: async () => guid, get_DisplayName: async () => caption });
  const list = [connection("{C1}", "REST Service"), connection("{C2}", "SQLite")];
  const connections = self({ get_Nodes: async () => ({ get_Count: async () => list.length, getItem: async (i: number) => list[i] ?? null }) });
  const module = self({ get_ModelViews: async () => null, get_Connections: async () => connections });
  const wb = {
    packages: [{ proxy: null, fileName: "/w/a.tvp", name: "a", modules: [{ item: { get_ModelUnit: async () => module }, name: "Main", guid: "{M}" }] }],
  } as unknown as Workbench;

  async function connectionsNode(): Promise<NavNode> {
    const root = buildNavigation(wb);
    const packages = (await root.children()).find((n) => n.kind === "packages")!;
    const pkg = (await packages.children())[0]!;
    const unit = (await pkg.children()).find((n) => n.kind === "modelunit")!;
    return (await unit.children()).find((n) => n.kind === "connections")!;
  }

  it("lists the module's connections, each shown selected on the canvas of the connections", async () => {
    const node = await connectionsNode();
    const items = await node.children();
    expect(items.map((n) => [n.kind, n.caption, n.nodeId, n.workflowKey])).toEqual([
      ["connection", "REST Service", "{C1}", node.workflowKey],
      ["connection", "SQLite", "{C2}", node.workflowKey],
    ]);
    const workflow = (await node.parent!.children()).find((n) => n.kind === "workflow")!;
    expect(node.workflowKey).not.toBe(workflow.workflowKey);
  });
});
