import { describe, expect, it } from "vitest";

import { IQZModelComponentVendorConnectionGroup_GUID } from "../generated/qz.model";
import type { IQZModelUnitItem_Proxy } from "../generated/qz.package.rpc";
import { type NavNode, buildNavigation } from "./navigation";
import type { PaletteVendor } from "./palette";
import type { Workbench } from "./workbench";
import { ProxyWorkflowModel, connectionKinds } from "./workflow_proxy_model";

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
  // The kinds the module made of its nodes: a loop's node to run (private), one made public,
  // and one whose vendor is gone (known by its GUID only).
  const vendor = (guid: string, visibility: number, caption: string | null) =>
    self({ get_VendorGuid: async () => guid, get_Visibility: async () => visibility, get_Vendor: async () => (caption === null ? null : self({ get_Caption: async () => caption })) });
  const kinds = [vendor("{V1}", 0, "Sort"), vendor("{V2}", 3, "Orders source"), vendor("{V3}", 4, null)];
  const vendors = self({ get_Count: async () => kinds.length, getItem: async (i: number) => kinds[i] ?? null });
  const module = self({ get_ModelViews: async () => null, get_Connections: async () => connections, get_Vendors: async () => vendors });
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

  it("lists the kinds the module made of its nodes, each with its GUID and visibility", async () => {
    const unit = (await connectionsNode()).parent!;
    const node = (await unit.children()).find((n) => n.kind === "vendors")!;
    expect(node.caption).toBe("Kinds");
    const items = await node.children();
    expect(items.map((n) => [n.kind, n.caption, n.names, n.key])).toEqual([
      ["vendor", "Sort", ["Sort", "{V1}"], `${node.key}/{V1}`],
      ["vendor", "Orders source", ["Orders source", "{V2}"], `${node.key}/{V2}`],
      ["vendor", "{V3}", ["{V3}"], `${node.key}/{V3}`],
    ]);
    expect(await Promise.all(items.map((n) => n.details!()))).toEqual([
      [{ name: "GUID", value: "{V1}" }, { name: "Visibility", value: "Private" }],
      [{ name: "GUID", value: "{V2}" }, { name: "Visibility", value: "Public" }],
      [{ name: "GUID", value: "{V3}" }, { name: "Visibility", value: "Published" }],
    ]);
  });
});

describe("a connection of the module's list dropped on its workflow", () => {
  // The module's workflow and its connections list; every proxy answers any interface with
  // itself, the reference node its position too.
  function setUp() {
    const disposed: unknown[] = [];
    const self = <T extends object>(o: T): T => Object.assign(o, { $queryInterface: async () => o, $dispose: () => void disposed.push(o) });
    const made: { workflow: unknown; connection: unknown; backup: boolean }[] = [];
    const placed: [number, number][] = [];
    const connection = (guid: string) => self({ get_GlobalNodeID: async () => guid });
    const list = [connection("{0C000000-0000-4000-8000-000000000001}"), connection("{0C000000-0000-4000-8000-000000000002}")];
    const reference = self({
      get_GlobalNodeID: async () => "{0E000000-0000-4000-8000-000000000001}",
      get_DisplayName: async () => "SQLite",
      get_Status: async () => 2,
      get_Vendor: async () => null,
      get_VendorMetadata: async () => null,
      SetPosition: async (x: number, y: number) => void placed.push([x, y]),
      get_Left: async () => placed.at(-1)?.[0] ?? 0,
      get_Top: async () => placed.at(-1)?.[1] ?? 0,
      get_InputPorts: async () => null,
      get_OutputPorts: async () => null,
      get_Name: async () => "",
      get_Guid: async () => "",
    });
    const connections = self({
      get_Nodes: async () => self({ get_Count: async () => list.length, getItem: async (i: number) => list[i] ?? null }),
      CreateConnectionReferenceNode: async (workflow: unknown, node: unknown, backup: boolean) => {
        made.push({ workflow, connection: node, backup });
        return reference;
      },
    });
    const workflow = self({});
    const module = self({ get_WorkFlow: async () => workflow, get_Connections: async () => connections });
    const unit = { get_ModelUnit: async () => module } as unknown as IQZModelUnitItem_Proxy;
    return { unit, made, placed, list, workflow, reference, connections, disposed };
  }

  it.each([
    ["the connection named by its GUID", "{0C000000-0000-4000-8000-000000000002}", 1],
    ["named in lower case", "{0c000000-0000-4000-8000-000000000001}", 0],
  ])("%s: a reference node in the module's workflow, with a backup, where it was dropped", async (_case, guid, index) => {
    const { unit, made, placed, list, workflow, reference, connections, disposed } = setUp();
    const model = new ProxyWorkflowModel(unit);
    const node = await model.addConnectionReference!(guid, 120, 80);
    expect(made).toEqual([{ workflow, connection: list[index], backup: true }]);
    expect(placed).toEqual([[120, 80]]);
    expect(node).toMatchObject({ id: "{0E000000-0000-4000-8000-000000000001}", caption: "SQLite", x: 120, y: 80 });
    // The way to the connection is let go; the module's workflow and the new node are kept.
    expect(disposed).toContain(list[index]);
    expect(disposed).toContain(connections);
    expect(disposed).not.toContain(reference);
    expect(disposed).not.toContain(workflow);
  });

  it("refuses a GUID the list does not hold and makes nothing", async () => {
    const { unit, made } = setUp();
    const model = new ProxyWorkflowModel(unit);
    await expect(model.addConnectionReference!("{0C000000-0000-4000-8000-000000000009}", 0, 0)).rejects.toThrow(
      "Connection {0C000000-0000-4000-8000-000000000009} is not in the module's connections",
    );
    expect(made).toEqual([]);
  });

  it("takes no reference on the canvas of the connections list itself", () => {
    const { unit } = setUp();
    expect(new ProxyWorkflowModel(unit, undefined, undefined, "connections").addConnectionReference).toBeUndefined();
    expect(new ProxyWorkflowModel(unit).addConnectionReference).toBeDefined();
  });
});
