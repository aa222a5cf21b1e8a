import { describe, expect, it } from "vitest";

import type { IQZDataTreeNodeDef_Proxy, IQZTuneColumnDefs_Proxy } from "../../generated/qz.data.rpc";
import { writeTemplateNode } from "./template_write";
import { DataType, type TemplateNode, deleteNode, editNode, moveNode } from "./tree_template";

// The node's template as the server holds it: definitions with the links' kept names; a link
// set to a column keeps its name, set to nothing keeps none.
interface ServerDef {
  name: string;
  caption: string;
  container: boolean;
  dataType: number;
  isArray: boolean;
  source: string;
  index: string;
  subs: ServerDef[];
}

const blank = (): ServerDef => ({ name: "Node", caption: "", container: false, dataType: DataType.String, isArray: false, source: "", index: "", subs: [] });

function proxy(d: ServerDef): IQZDataTreeNodeDef_Proxy {
  const ext = {
    get_SourceName: async () => d.source,
    get_IndexColumnName: async () => d.index,
    set_Source: async (c: { name: string } | null) => void (d.source = c ? c.name : ""),
    set_IndexColumn: async (c: { name: string } | null) => void (d.index = c ? c.name : ""),
  };
  const subs = {
    get_Count: async () => d.subs.length,
    getItem: async (i: number) => (d.subs[i] ? proxy(d.subs[i]!) : null),
    get_Add: async () => {
      const made = blank();
      d.subs.push(made);
      return proxy(made);
    },
    Move: async (from: number, to: number) => void d.subs.splice(to, 0, d.subs.splice(from, 1)[0]!),
    Delete: async (i: number) => void d.subs.splice(i, 1),
  };
  return {
    get_Name: async () => d.name,
    set_Name: async (v: string) => void (d.name = v),
    set_DisplayName: async (v: string) => void (d.caption = v),
    set_IsContainer: async (v: boolean) => void (d.container = v),
    set_DataType: async (v: number) => void (d.dataType = v),
    set_IsArray: async (v: boolean) => void (d.isArray = v),
    get_SubNodes: async () => subs,
    get_Extensions: async () => ({ FindExtension: async () => ({ Extension: { $queryInterface: async () => ext } }) }),
  } as unknown as IQZDataTreeNodeDef_Proxy;
}

function columns(names: readonly string[]): IQZTuneColumnDefs_Proxy {
  return { FindItemByName: async (name: string) => (names.includes(name) ? { name } : null) } as unknown as IQZTuneColumnDefs_Proxy;
}

const value = (name: string, source: string): TemplateNode => ({ name, caption: name, isArray: false, dataType: DataType.String, source, index: "", children: [] });
const template: TemplateNode = {
  name: "Root",
  caption: "Root",
  isArray: false,
  dataType: DataType.None,
  source: "",
  index: "",
  children: [
    value("Name", "Name"),
    { name: "Items", caption: "Items", isArray: true, dataType: DataType.None, source: "", index: "Pos", children: [value("Price", "Price"), value("Code", "Code")] },
  ],
};

// The server's template written from `template`, with the links' kept names as given.
async function server(): Promise<ServerDef> {
  const root: ServerDef = { ...blank(), container: true };
  await writeTemplateNode(proxy(root), template, columns(["Name", "Pos", "Price", "Code"]), true);
  return root;
}

const shape = (d: ServerDef): unknown => [d.name, d.caption, d.isArray, d.container ? "container" : d.dataType, d.source, d.index, d.subs.map(shape)];
const wanted = (n: TemplateNode): unknown => [n.name, n.caption, n.isArray, n.dataType === DataType.None ? "container" : n.dataType, n.source, n.index, n.children.map(wanted)];

describe("writing the table-to-tree template", () => {
  it.each([
    ["another node's caption edited", (t: TemplateNode) => editNode(t, [0], { caption: "Customer" })],
    ["the node moved up", (t: TemplateNode) => moveNode(t, [1, 1], -1)],
    ["a sibling deleted", (t: TemplateNode) => deleteNode(t, [1, 0])],
    ["a node renamed before it", (t: TemplateNode) => editNode(t, [1, 0], { name: "Cost" })],
  ] as const)("keeps a link to a column the input lost (%s)", async (_, edit) => {
    const root = await server();
    const code = root.subs[1]!.subs[1]!;
    const next = edit(template);
    // The input has lost Code and Pos; the template still names them.
    await writeTemplateNode(proxy(root), next, columns(["Name", "Price", "Cost"]), true);
    expect(shape(root)).toEqual(wanted(next));
    expect(root.subs[1]!.subs).toContain(code);
    expect(code.source).toBe("Code");
    expect(root.subs[1]!.index).toBe("Pos");
  });

  it.each([
    ["unlinked", { source: "" }, ""],
    ["linked to a column there", { source: "Name" }, "Name"],
    ["linked to a column not there", { source: "Gone" }, ""],
  ] as const)("writes a lost column's link the template changes: %s", async (_, change, source) => {
    const root = await server();
    await writeTemplateNode(proxy(root), editNode(template, [1, 1], change), columns(["Name", "Price"]), true);
    expect(root.subs[1]!.subs[1]!.source).toBe(source);
  });

  it("adds, deletes and reorders definitions as the template has them", async () => {
    const root = await server();
    const next: TemplateNode = { ...template, children: [template.children[1]!, value("Extra", "Price")] };
    await writeTemplateNode(proxy(root), next, columns(["Name", "Pos", "Price", "Code"]), true);
    expect(shape(root)).toEqual(wanted(next));
  });
});
