import { describe, expect, it } from "vitest";

import { anySelected, applyCommand, boxesOf, type TreeNodeRow } from "./tree_selection";

const node = (path: string, isArray: boolean, isContainer: boolean): TreeNodeRow => ({ path, caption: path, depth: 0, isArray, isContainer });
const root = node("Root", false, true);
const items = node("Root/Items", true, true);
const value = node("Root/Items/Value", false, false);
const tags = node("Root/Tags", true, false);

describe("tree-to-table selection", () => {
  it.each([
    [root, []],
    [items, ["index"]],
    [value, ["value"]],
    [tags, ["value", "index"]],
  ] as const)("offers the boxes of a node (%s)", (n, boxes) => {
    expect(boxesOf(n)).toEqual(boxes);
  });

  const nodes = [root, items, value, tags];
  const none = nodes.map(() => ({ selected: false, globalIndex: false }));
  it("selects all boxes a node offers, and only those", () => {
    expect(applyCommand(nodes, none, "all")).toEqual([
      { selected: false, globalIndex: false },
      { selected: false, globalIndex: true },
      { selected: true, globalIndex: false },
      { selected: true, globalIndex: true },
    ]);
  });
  it("reverses and clears", () => {
    const some = [none[0]!, { selected: false, globalIndex: true }, none[2]!, { selected: true, globalIndex: false }];
    expect(applyCommand(nodes, some, "reverse")).toEqual([
      { selected: false, globalIndex: false },
      { selected: false, globalIndex: false },
      { selected: true, globalIndex: false },
      { selected: false, globalIndex: true },
    ]);
    expect(anySelected(nodes, applyCommand(nodes, some, "none"))).toBe(false);
  });
  it("does not count the value of a container as a selection", () => {
    expect(anySelected(nodes, [none[0]!, { selected: true, globalIndex: false }, none[2]!, none[3]!])).toBe(false);
    expect(anySelected(nodes, [none[0]!, { selected: false, globalIndex: true }, none[2]!, none[3]!])).toBe(true);
  });
});
