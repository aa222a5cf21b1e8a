import { describe, expect, it } from "vitest";

import { DataType, TemplateTexts, addChild, autoLink, clearLinks, deleteNode, editNode, moveNode, newNode, nodeAt, type TemplateNode, typesCompatible } from "./tree_template";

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
});
