import { describe, expect, it } from "vitest";

import type { IQZColumnInfos_Proxy, IQZDataTreeNodeDef_Proxy, IQZTuneColumnDefs_Proxy } from "../../generated/qz.data.rpc";
import { ObjectProxy } from "../../rpc/proxy";
import { readTemplateColumns, readTemplateNode, writeTemplateNode } from "./template_sync";
import { DataType, type TemplateNode, TemplateTexts, addChild, addSibling, autoLink, deleteNode, editNode, indexTypeValid, moveNode, typesCompatible } from "./tree_template";

// The node's template as the server holds it, refusing what the server's definitions refuse:
// a container flag changed on the root or on a node with sub nodes, a data type on a
// container, sub nodes under a value, a name a sibling has, a link the node cannot take, and
// any call on a definition once it is deleted. A link keeps the column's name; set to nothing
// it keeps none.
interface Column {
  readonly name: string;
  readonly dataType: number;
}
interface Link {
  column: Column | null;
  name: string;
}
interface Def {
  readonly id: number;
  parent: Def | null;
  name: string;
  caption: string;
  container: boolean;
  dataType: number;
  isArray: boolean;
  source: Link;
  index: Link;
  subs: Def[];
  deleted: boolean;
}

let nextId = 0;
function def(parent: Def | null, name: string): Def {
  return { id: nextId++, parent, name, caption: "", container: parent === null, dataType: DataType.None, isArray: false, source: { column: null, name: "" }, index: { column: null, name: "" }, subs: [], deleted: false };
}

function refuse(text: string): never {
  throw new Error(text);
}

function live(d: Def): Def {
  if (d.deleted) refuse(`${d.name}: the definition is gone`);
  return d;
}

function store(link: Link, column: Column | null): void {
  if (link.column !== column || (column && link.name === "") || (!column && link.name !== "")) {
    link.column = column;
    link.name = column ? column.name : "";
  }
}

function drop(d: Def): void {
  d.deleted = true;
  d.subs.forEach(drop);
}

// A proxy of a definition: a new one for every answer, the same identity for the same one.
function proxy(d: Def): IQZDataTreeNodeDef_Proxy {
  const ext = {
    get_SourceName: async () => live(d).source.name,
    get_IndexColumnName: async () => live(d).index.name,
    set_Source: async (c: Column | null) => {
      live(d);
      if (c && d.container) refuse(`Failed to set the source column for ${d.name} node-container`);
      if (c && !typesCompatible(d.dataType, c.dataType)) refuse(`${d.name} node type is not compatible with ${c.name} source column type`);
      store(d.source, c);
    },
    set_IndexColumn: async (c: Column | null) => {
      live(d);
      if (c && !d.isArray) refuse(`Failed to set the column with index for ${d.name} node that is not an array`);
      if (c && !indexTypeValid(c.dataType)) refuse(`Index type of ${d.name} node is not compatible with ${c.name} source column type`);
      store(d.index, c);
    },
  };
  const subs = {
    get_Count: async () => live(d).subs.length,
    getItem: async (i: number) => proxy(live(d).subs[i] ?? refuse(`List index (${i}) out of bounds`)),
    get_Add: async () => {
      if (!live(d).container) refuse("Only container node can have subnodes");
      let name = "Node";
      for (let k = 1; d.subs.some((s) => s.name === name); ++k) name = `Node${k}`;
      const made = def(d, name);
      d.subs.push(made);
      return proxy(made);
    },
    Delete: async (i: number) => {
      const gone = live(d).subs[i] ?? refuse(`List index (${i}) out of bounds`);
      d.subs.splice(i, 1);
      drop(gone);
    },
    Move: async (from: number, to: number) => {
      if (!live(d).subs[from] || !d.subs[to]) refuse(`List index (${from}) out of bounds`);
      d.subs.splice(to, 0, d.subs.splice(from, 1)[0]!);
    },
  };
  const methods = {
    // A deleted definition's proxy is disconnected (the session's sweep of disposed objects).
    $identity: async () => ({ module: "server", instance: BigInt(live(d).id) }),
    get_Name: async () => live(d).name,
    get_DisplayName: async () => live(d).caption || d.name,
    get_IsArray: async () => live(d).isArray,
    get_IsContainer: async () => live(d).container,
    get_DataType: async () => live(d).dataType,
    set_Name: async (v: string) => {
      if (live(d).parent?.subs.some((s) => s !== d && s.name === v)) refuse(`Node with "${v}" name already exists`);
      d.name = v;
    },
    set_DisplayName: async (v: string) => void (live(d).caption = v === d.name ? "" : v),
    set_IsContainer: async (v: boolean) => {
      if (live(d).container === v) return;
      if (!d.parent || d.subs.length > 0) refuse("Failed to change the container indicator of a node that is a root node, or contains child nodes");
      d.container = v;
    },
    set_DataType: async (v: number) => {
      if (live(d).dataType === v) return;
      if (d.container && v !== DataType.None) refuse("Failed to change the data type of the node that is a container");
      d.dataType = v;
    },
    set_IsArray: async (v: boolean) => void (live(d).isArray = v),
    get_SubNodes: async () => (live(d), subs),
    get_Extensions: async () => ({ FindExtension: async () => ({ Extension: { $queryInterface: async () => ext } }) }),
  };
  return Object.assign(Object.create(ObjectProxy.prototype) as object, methods) as unknown as IQZDataTreeNodeDef_Proxy;
}

const column = (name: string, dataType: number = DataType.String): Column => ({ name, dataType });
const allColumns = [column("Name"), column("Pos", DataType.Integer), column("Price", DataType.Float), column("Code"), column("Qty", DataType.Integer)];

// The input's columns as the node's settings have them (a lost column left out), changed: the
// ones whose settings the input changed.
function columnsOf(names: readonly string[], changed: readonly Column[] = []): IQZTuneColumnDefs_Proxy {
  const find = (name: string) => changed.find((c) => c.name === name) ?? (names.includes(name) ? allColumns.find((c) => c.name === name)! : null);
  return { FindItemByName: async (name: string) => find(name) } as unknown as IQZTuneColumnDefs_Proxy;
}

const value = (name: string, source: string, dataType: number = DataType.String): TemplateNode => ({ name, caption: name, isArray: false, dataType, source, index: "", children: [] });
const first: TemplateNode = {
  name: "Root",
  caption: "Root",
  isArray: false,
  dataType: DataType.None,
  source: "",
  index: "",
  children: [
    value("Name", "Name"),
    { name: "Items", caption: "Items", isArray: true, dataType: DataType.None, source: "", index: "Pos", children: [value("Price", "Price", DataType.Float), value("Code", "Code")] },
  ],
};

// The server's template written from `first` with every column there, then read back as the
// editor reads it after the input lost Code and Pos.
async function server(): Promise<{ root: Def; read: TemplateNode }> {
  const root = def(null, "Root");
  await writeTemplateNode(proxy(root), first, columnsOf(allColumns.map((c) => c.name)));
  return { root, read: await readTemplateNode(proxy(root)) };
}
const lost = columnsOf(["Name", "Price", "Qty"]);

// What a template shows (its origins aside), and what the server holds in the same terms.
const shape = (n: TemplateNode): unknown => [n.name, n.caption, n.isArray, n.dataType, n.source, n.index, n.children.map(shape)];
const held = (d: Def): unknown => [d.name, d.caption || d.name, d.isArray, d.container ? DataType.None : d.dataType, d.source.name, d.index.name, d.subs.map(held)];
const at = (root: Def, ...path: number[]) => path.reduce((d, i) => d.subs[i]!, root);

describe("writing the table-to-tree template onto its definitions", () => {
  it("reads back what it wrote", async () => {
    const { root, read } = await server();
    expect(shape(read)).toEqual(shape(first));
    expect(held(root)).toEqual(shape(first));
  });

  it.each([
    ["another node's caption edited", (t: TemplateNode) => editNode(t, [0], { caption: "Customer" })],
    ["the node moved up", (t: TemplateNode) => moveNode(t, [1, 1], -1)],
    ["a sibling deleted", (t: TemplateNode) => deleteNode(t, [1, 0])],
    ["a sibling renamed", (t: TemplateNode) => editNode(t, [1, 0], { name: "Cost" })],
    ["the node itself renamed", (t: TemplateNode) => editNode(t, [1, 1], { name: "Article" })],
    ["the node itself retyped", (t: TemplateNode) => editNode(t, [1, 1], { dataType: DataType.Variant })],
    ["a node added before it", (t: TemplateNode) => addSibling(moveNode(t, [1, 1], -1), [1, 0])],
    ["auto-link", (t: TemplateNode) => autoLink(editNode(t, [0], { source: "" }), [{ name: "Name", caption: "Name", dataType: DataType.String }])],
  ] as const)("keeps the links to columns the input lost: %s", async (_, edit) => {
    const { root, read } = await server();
    const code = at(root, 1, 1);
    const next = edit(read);
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    // The same definition, its kept names as they were.
    expect(code.deleted).toBe(false);
    expect(code.source.name).toBe("Code");
    expect(at(root, 1).index.name).toBe("Pos");
  });

  it.each([
    ["unlinked", { source: "" }, ""],
    ["linked to a column there", { source: "Name" }, "Name"],
  ] as const)("writes a lost column's link the template changes: %s", async (_, change, source) => {
    const { root, read } = await server();
    await writeTemplateNode(proxy(root), editNode(read, [1, 1], change), lost);
    expect(at(root, 1, 1).source.name).toBe(source);
  });

  it("leaves a link whose column no longer suits its node through an edit of another node, and checks it when the node is retyped", async () => {
    const { root, read } = await server();
    // Code has become an Integer column upstream.
    const integerCode = columnsOf(["Name", "Price", "Pos"], [column("Code", DataType.Integer)]);
    await writeTemplateNode(proxy(root), editNode(read, [0], { caption: "Customer" }), integerCode);
    expect(at(root, 1, 1).source).toEqual({ column: allColumns[3], name: "Code" });
    await writeTemplateNode(proxy(root), editNode(read, [1, 1], { dataType: DataType.Integer }), integerCode);
    expect(at(root, 1, 1).source).toEqual({ column: column("Code", DataType.Integer), name: "Code" });
    await expect(writeTemplateNode(proxy(root), editNode(read, [0], { dataType: DataType.Integer }), integerCode)).rejects.toThrow("Name node type is not compatible with Name source column type");
  });

  it("keeps a container's definition made a value once its sub nodes are deleted", async () => {
    const { root, read } = await server();
    const items = at(root, 1);
    const next = editNode(deleteNode(deleteNode(read, [1, 1]), [1, 0]), [1], { dataType: DataType.Integer, isArray: false, source: "Qty" });
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    expect(at(root, 1)).toBe(items);
    expect(items.container).toBe(false);
  });

  it("puts a new value node on a deleted container's place", async () => {
    const { root, read } = await server();
    const items = at(root, 1);
    let next = addSibling(deleteNode(read, [1]), [0]);
    next = editNode(next, [1], { name: "Items", dataType: DataType.Integer, source: "Qty" });
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    expect(items.deleted).toBe(true);
  });

  it("makes a value a container with sub nodes in one write", async () => {
    const { root, read } = await server();
    const next = addChild(addChild(read, [0], "First"), [0], "Second");
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
  });

  it("gives a node renamed onto a deleted sibling's name its own definition and link", async () => {
    const { root, read } = await server();
    const price = at(root, 1, 0);
    const next = editNode(deleteNode(read, [1, 1]), [1, 0], { name: "Code" });
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    expect(at(root, 1, 0)).toBe(price);
    expect(price.source.name).toBe("Price");
  });

  it("swaps two siblings' names, each keeping its definition", async () => {
    const { root, read } = await server();
    const [price, code] = at(root, 1).subs;
    const next = editNode(editNode(read, [1, 0], { name: "Code" }), [1, 1], { name: "Price" });
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    expect(at(root, 1).subs).toEqual([price, code]);
    expect([price!.name, price!.source.name, code!.name, code!.source.name]).toEqual(["Code", "Price", "Price", "Code"]);
  });

  it("turns three siblings' names round, each keeping its definition", async () => {
    const { root, read } = await server();
    const once = editNode(addSibling(read, [1, 1]), [1, 2], { name: "Qty", dataType: DataType.Integer, source: "Qty" });
    await writeTemplateNode(proxy(root), once, lost);
    const again = await readTemplateNode(proxy(root));
    const defs = [...at(root, 1).subs];
    const names = ["Code", "Qty", "Price"];
    const next = names.reduce((t, name, i) => editNode(t, [1, i], { name }), again);
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    expect(at(root, 1).subs).toEqual(defs);
    expect(defs.map((d) => [d.name, d.source.name])).toEqual([
      ["Code", "Price"],
      ["Qty", "Code"],
      ["Price", "Qty"],
    ]);
  });

  it("adds, deletes and reorders definitions as the template has them", async () => {
    const { root, read } = await server();
    const next: TemplateNode = { ...read, children: [read.children[1]!, value("Node", "Name"), value("Extra", "Qty", DataType.Integer)] };
    await writeTemplateNode(proxy(root), next, lost);
    expect(held(root)).toEqual(shape(next));
    expect(at(root, 0, 1).source.name).toBe("Code");
  });

  it("writes back the template it found when the server refuses a write part way", async () => {
    const { root, read } = await server();
    const code = at(root, 1, 1);
    // Name deleted, then Price renamed onto its sibling's name: refused after the deletion.
    const next = editNode(deleteNode(read, [0]), [0, 0], { name: "Code" });
    await expect(writeTemplateNode(proxy(root), next, lost)).rejects.toThrow('Node with "Code" name already exists');
    expect(held(root)).toEqual(shape(read));
    expect(at(root, 1, 1)).toBe(code);
  });

  it("says when the template found could not be written back either", async () => {
    const { root, read } = await server();
    const next = editNode(deleteNode(read, [0]), [0, 0], { name: "Code" });
    // Name's definition, deleted by the refused write, asks for its column again: refused too.
    const gone = { FindItemByName: async () => refuse("The input is gone") } as unknown as IQZTuneColumnDefs_Proxy;
    await expect(writeTemplateNode(proxy(root), next, gone)).rejects.toThrow(TemplateTexts.notWrittenBack('Node with "Code" name already exists', "The input is gone"));
  });

  it("writes a template back after the definitions it was read from were replaced", async () => {
    const { root, read } = await server();
    // A template built from a schema in between: every definition below the root replaced.
    await writeTemplateNode(proxy(root), { ...read, children: [value("Note", "")], name: "Note" }, lost);
    expect(root.subs.map((d) => d.name)).toEqual(["Note"]);
    await writeTemplateNode(proxy(root), read, lost);
    // New definitions take the links to the columns there. A known limit: the node's
    // interface takes a column, never a name, so a new definition cannot keep a link to a
    // column the input's settings no longer have.
    expect(held(root)).toEqual(shape(editNode(editNode(read, [1, 1], { source: "" }), [1], { index: "" })));
  });

  it("writes onto definitions as they are after an earlier write", async () => {
    const { root, read } = await server();
    // The editor keeps its template after writing: its new nodes have no definition yet.
    const once = addSibling(read, [0]);
    await writeTemplateNode(proxy(root), once, lost);
    const twice = editNode(once, [1], { source: "Name" });
    await writeTemplateNode(proxy(root), twice, lost);
    expect(held(root)).toEqual(shape(twice));
    expect(at(root, 2, 1).source.name).toBe("Code");
  });
});

describe("the columns of the template's links", () => {
  it("marks a column the input lost missing, not one it has retyped, only with an input", async () => {
    // Name linked; Code gone from the input; Qty there but of another type (no live link).
    const defs = [
      { name: "Name", linked: true },
      { name: "Code", linked: false },
      { name: "Qty", linked: false },
    ].map((d) => ({
      get_Name: async () => d.name,
      get_DisplayName: async () => "",
      get_DataType: async () => DataType.String,
      get_InputColumnInfo: async () => (d.linked ? {} : null),
      get_InputColumnInfoName: async () => d.name,
    }));
    const list = { get_Count: async () => defs.length, getItem: async (i: number) => defs[i] } as unknown as IQZTuneColumnDefs_Proxy;
    const input = { FindItemByName: async (name: string) => (["Name", "Qty"].includes(name) ? {} : null) } as unknown as IQZColumnInfos_Proxy;
    const missing = async (hasInput: boolean, columns: IQZColumnInfos_Proxy | null) => (await readTemplateColumns(list, hasInput, columns)).filter((c) => c.missing).map((c) => c.name);
    expect(await readTemplateColumns(list, true, input)).toEqual([
      { name: "Name", caption: "Name", dataType: DataType.String },
      { name: "Code", caption: "Code", dataType: DataType.String, missing: true },
      { name: "Qty", caption: "Qty", dataType: DataType.String },
    ]);
    expect(await missing(true, null)).toEqual(["Code", "Qty"]);
    expect(await missing(false, null)).toEqual([]);
  });
});
