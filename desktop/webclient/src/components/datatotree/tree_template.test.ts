import { describe, expect, it } from "vitest";

import {
  DataType,
  TemplateTexts,
  addChild,
  addSibling,
  autoLink,
  clearLinks,
  deleteNode,
  editNode,
  expandablePaths,
  linkChoices,
  moveNode,
  newNode,
  nodeAt,
  recursionDepth,
  settled,
  type TemplateNode,
  typesCompatible,
} from "./tree_template";

const root: TemplateNode = { ...newNode("Root"), dataType: DataType.None };

describe("the table-to-tree template", () => {
  it("adds children with free names and turns the parent into a container", () => {
    let t = addChild(root, []);
    t = addChild(t, []);
    expect(t.children.map((c) => c.name)).toEqual(["Node", "Node_1"]);
    t = editNode(t, [0], { source: "Name" });
    t = addChild(t, [0], "Value");
    expect(nodeAt(t, [0]).dataType).toBe(DataType.None);
    expect(nodeAt(t, [0]).source).toBe("");
    expect(nodeAt(t, [0, 0]).name).toBe("Value");
  });

  it("adds a sibling right after the node with a free name, none beside the root", () => {
    let t = addChild(addChild(root, []), []);
    t = addChild(t, [0], "Value");
    t = addSibling(t, [0]);
    expect(t.children.map((c) => c.name)).toEqual(["Node", "Node_2", "Node_1"]);
    t = addSibling(t, [0, 0], "Value");
    expect(nodeAt(t, [0]).children.map((c) => c.name)).toEqual(["Value", "Value_1"]);
    expect(addSibling(t, [])).toBe(t);
  });

  it("refuses to delete the root and deletes other nodes", () => {
    const t = addChild(addChild(root, []), []);
    expect(() => deleteNode(t, [])).toThrow(TemplateTexts.rootNotDeleted);
    expect(deleteNode(t, [0]).children.map((c) => c.name)).toEqual(["Node_1"]);
  });

  it("moves a node among its siblings, not past the ends", () => {
    const t = addChild(addChild(root, []), []);
    expect(moveNode(t, [1], -1).children.map((c) => c.name)).toEqual(["Node_1", "Node"]);
    expect(moveNode(t, [1], 1).children.map((c) => c.name)).toEqual(["Node", "Node_1"]);
  });

  it("drops an index column of a node that stops being an array", () => {
    let t = editNode(addChild(root, []), [0], { isArray: true, index: "Id" });
    expect(nodeAt(t, [0]).index).toBe("Id");
    t = editNode(t, [0], { isArray: false });
    expect(nodeAt(t, [0]).index).toBe("");
  });

  it.each([
    [DataType.Integer, DataType.Integer, true],
    [DataType.Float, DataType.Integer, true],
    [DataType.Integer, DataType.Float, false],
    [DataType.Variant, DataType.String, true],
    [DataType.String, DataType.Variant, true],
    [DataType.None, DataType.Variant, false],
  ])("node %i takes column %i: %s", (node, column, ok) => {
    expect(typesCompatible(node, column)).toBe(ok);
  });

  it("links by name, caption or composite caption, each column once, and clears the links", () => {
    let t = addChild(root, [], "Name");
    t = addChild(t, [], "Items");
    t = editNode(t, [1], { isArray: true });
    t = addChild(t, [1], "Price");
    t = editNode(t, [1, 0], { dataType: DataType.Float });
    t = addChild(t, [], "name");
    const columns = [
      { name: "NAME", caption: "Customer", dataType: DataType.String },
      { name: "P", caption: "Items/Price", dataType: DataType.Integer },
    ];
    const linked = autoLink(t, columns);
    expect(nodeAt(linked, [0]).source).toBe("NAME");
    expect(nodeAt(linked, [1, 0]).source).toBe("P");
    expect(nodeAt(linked, [2]).source).toBe("");
    expect(nodeAt(clearLinks(linked), [1, 0]).source).toBe("");
  });

  it.each([
    [" ", "Items Price"],
    ["-", "Items-Price"],
    ["·", "Items·Price"],
    [".", "ITEMS.PRICE"],
  ])("links by a composite caption joined with %j", (_, caption) => {
    let t = addChild(root, [], "Items");
    t = addChild(t, [0], "Price");
    const linked = autoLink(t, [{ name: "P", caption, dataType: DataType.String }]);
    expect(nodeAt(linked, [0, 0]).source).toBe("P");
  });

  it("takes no letter or digit for a separator", () => {
    let t = addChild(root, [], "Тов");
    t = addChild(t, [0], "ар");
    // "Тов" and "ар" joined by "а" would be "Тоаар"; joined by nothing, "Товар".
    const linked = autoLink(t, [{ name: "X", caption: "Товаар", dataType: DataType.String }]);
    expect(nodeAt(linked, [0, 0]).source).toBe("");
  });

  it("links an array's global index to the column named after it, of an index type", () => {
    let t = addChild(root, [], "Items");
    t = editNode(t, [0], { isArray: true });
    t = addChild(t, [0], "Price");
    const columns = [
      { name: "items_global_index", caption: "Index", dataType: DataType.Integer },
      { name: "Price", caption: "Price", dataType: DataType.String },
    ];
    const linked = autoLink(t, columns);
    expect(nodeAt(linked, [0]).index).toBe("items_global_index");
    expect(nodeAt(linked, [0, 0]).source).toBe("Price");
    expect(nodeAt(autoLink(t, [{ ...columns[0]!, dataType: DataType.String }]), [0]).index).toBe("");
  });

  it.each([
    ["its caption", "global index"],
    ["its composite caption", "Orders.Items.Global index"],
    ["its composite caption joined with another separator", "Orders/Items/Global index"],
  ])("links an array's global index by %s", (_, caption) => {
    let t = addChild(root, [], "Orders");
    t = addChild(t, [0], "Items");
    t = editNode(t, [0, 0], { isArray: true });
    const linked = autoLink(t, [
      { name: "Other", caption: "Items.Global index", dataType: DataType.String },
      { name: "N", caption, dataType: DataType.Integer },
    ]);
    expect(nodeAt(linked, [0, 0]).index).toBe("N");
  });

  it("links the global index caption of one array once", () => {
    let t = addChild(root, [], "A");
    t = editNode(t, [0], { isArray: true });
    t = addChild(t, [], "B");
    t = editNode(t, [1], { isArray: true });
    const linked = autoLink(t, [{ name: "N", caption: "Global index", dataType: DataType.Integer }]);
    expect([nodeAt(linked, [0]).index, nodeAt(linked, [1]).index]).toEqual(["N", ""]);
  });

  it("links a node kept linked to a column the input lost, else leaves its kept name", () => {
    let t = addChild(root, [], "Name");
    t = editNode(t, [0], { source: "Old" });
    t = addChild(t, [], "Items");
    t = editNode(t, [1], { isArray: true, index: "Pos" });
    t = addChild(t, [], "Code");
    t = editNode(t, [2], { source: "Code" });
    const linked = autoLink(t, [
      { name: "Old", caption: "Old", dataType: DataType.String, missing: true },
      { name: "CustomerName", caption: "Name", dataType: DataType.String },
      { name: "Items_global_index", caption: "Index", dataType: DataType.Integer },
    ]);
    // Pos and Code are no column at all; Code finds none that suits it.
    expect([nodeAt(linked, [0]).source, nodeAt(linked, [1]).index, nodeAt(linked, [2]).source]).toEqual(["CustomerName", "Items_global_index", "Code"]);
  });

  it("links no column the input lost", () => {
    let t = addChild(root, [], "Name");
    t = addChild(t, [], "Items");
    t = editNode(t, [1], { isArray: true });
    const linked = autoLink(t, [
      { name: "Name", caption: "Name", dataType: DataType.String, missing: true },
      { name: "Items_global_index", caption: "Global index", dataType: DataType.Integer, missing: true },
      { name: "Customer", caption: "name", dataType: DataType.String },
    ]);
    expect([nodeAt(linked, [0]).source, nodeAt(linked, [1]).index]).toEqual(["Customer", ""]);
  });
});

// A template as a schema built it: Orders{Customer, Item[]{Price, Part{Label, Part (folded)}}}.
const folded: TemplateNode = { ...newNode("Part"), dataType: DataType.None, isArray: true, expandable: true };
const part: TemplateNode = { ...newNode("Part"), dataType: DataType.None, children: [newNode("Label"), folded] };
const built: TemplateNode = {
  ...newNode("Orders"),
  dataType: DataType.None,
  children: [newNode("Customer"), { ...newNode("Item"), dataType: DataType.None, isArray: true, children: [{ ...newNode("Price"), dataType: DataType.Float }, part] }],
};

describe("a template built from a schema", () => {
  it("tells the nodes whose sub nodes can be generated further", () => {
    expect(expandablePaths(built)).toEqual([[1, 1, 1]]);
    expect(expandablePaths(root)).toEqual([]);
  });

  it.each<[string, (t: TemplateNode) => TemplateNode]>([
    ["a link", (t) => editNode(t, [0], { source: "Customer" })],
    ["a rename", (t) => editNode(t, [1, 1], { name: "Piece" })],
    ["a node added", (t) => addChild(t, [1])],
    ["a node moved", (t) => moveNode(t, [1, 1], -1)],
    ["a node deleted", (t) => deleteNode(t, [0])],
    ["auto-link", (t) => autoLink(t, [{ name: "Customer", caption: "Customer", dataType: DataType.String }])],
    ["the links cleared", clearLinks],
  ])("is no longer the schema's after %s: nothing is generated further", (_, edit) => {
    const changed = settled(edit(built));
    expect(expandablePaths(changed)).toEqual([]);
    // The rest of the template is kept as the edit left it.
    expect(JSON.stringify(settled(changed))).toBe(JSON.stringify(changed));
  });

  it("keeps a template without folded nodes as it is", () => {
    const t = addChild(addChild(root, []), [0]);
    expect(settled(t)).toBe(t);
  });

  it.each([
    ["1", 1],
    ["3", 3],
    [" 32 ", 32],
  ])("takes the depth of recursion %j", (text, depth) => {
    expect(recursionDepth(text)).toBe(depth);
  });

  it.each(["0", "33", "-1", "1.5", "", "two", "1e1"])("refuses the depth of recursion %j", (text) => {
    expect(() => recursionDepth(text)).toThrow(TemplateTexts.depthRange);
  });
});

describe("the choices of a link", () => {
  const cols = [
    { name: "Name", caption: "Customer", dataType: DataType.String },
    { name: "Qty", caption: "Quantity", dataType: DataType.Integer },
    { name: "Code", caption: "Article", dataType: DataType.String, missing: true },
  ];
  const strings = (c: { dataType: number }) => c.dataType === DataType.String;
  it.each([
    ["nothing linked", "", [["", TemplateTexts.notLinked], ["Name", "Customer"]]],
    ["a column offered", "Name", [["", TemplateTexts.notLinked], ["Name", "Customer"]]],
    ["a column the input lost", "Code", [["", TemplateTexts.notLinked], ["Name", "Customer"], ["Code", "Code (missing)"]]],
    ["a kept name no column has", "Gone", [["", TemplateTexts.notLinked], ["Name", "Customer"], ["Gone", "Gone (missing)"]]],
    ["a column there that does not suit", "Qty", [["", TemplateTexts.notLinked], ["Name", "Customer"], ["Qty", "Quantity"]]],
  ] as const)("%s", (_, value, choices) => {
    expect(linkChoices(value, cols, strings).map((c) => [c.value, c.label])).toEqual(choices);
  });
});
