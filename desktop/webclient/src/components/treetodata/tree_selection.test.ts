import { describe, expect, it } from "vitest";

import { anySelected, applyCommand, boxEnabled, boxesOf, captionOf, readTreeNodes, type TreeDefReader, type TreeNodeRow } from "./tree_selection";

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

// A tree of definitions as the server answers it, call by call: a level's items are asked by
// index, an index past the level's end raises the server's index error. At the calls given the
// tree changes shape, as the input's refresh on the server's pool rebuilds it while the editor
// reads.
interface Shape {
  readonly name: string;
  readonly array?: boolean;
  readonly subs?: readonly Shape[];
  // The input tree lacks the node.
  readonly gone?: boolean;
}
function serverTree(stages: readonly { readonly at: number; readonly root: Shape }[]) {
  let calls = 0;
  let root = stages[0]!.root;
  const tick = () => {
    ++calls;
    for (const s of stages) if (s.at === calls) root = s.root;
  };
  // A definition is found again by its path in the tree of the moment (gone: its last shape).
  const find = (path: readonly string[]): Shape | null => {
    let at: Shape | null = root.name === path[0] ? root : null;
    for (const name of path.slice(1)) at = at?.subs?.find((s) => s.name === name) ?? null;
    return at;
  };
  const def = (path: readonly string[], last: Shape): TreeDefReader => {
    const now = () => find(path) ?? last;
    const ask = async <T>(f: (s: Shape) => T): Promise<T> => (tick(), f(now()));
    return {
      get_Name: () => ask((s) => s.name),
      get_DisplayName: () => ask((s) => s.name),
      get_IsArray: () => ask((s) => s.array ?? false),
      get_IsContainer: () => ask((s) => s.subs !== undefined),
      get_InputNodeInfo: () => ask((s) => (s.gone ? null : { node: s.name })),
      get_SubNodes: () =>
        ask((s) =>
          s.subs === undefined
            ? null
            : {
                get_Count: () => ask((x) => x.subs?.length ?? 0),
                getItem: (i: number) =>
                  ask((x) => {
                    const subs = x.subs ?? [];
                    if (i >= subs.length) throw new Error(`Index value ${i} of "Items" parameter is out of [0; ${subs.length - 1}] range`);
                    return def([...path, subs[i]!.name], subs[i]!);
                  }),
              },
        ),
    };
  };
  return { root: () => def([root.name], root), calls: () => calls };
}

describe("reading the input tree while it changes", () => {
  const before: Shape = { name: "Root", subs: [{ name: "Name" }, { name: "Items", array: true, subs: [{ name: "Id" }, { name: "Value" }] }] };
  // The rebuild drops the array first, then adds the new one.
  const between: Shape = { name: "Root", subs: [{ name: "Name" }] };
  const after: Shape = {
    name: "Root",
    subs: [{ name: "Name" }, { name: "Item", array: true, subs: [{ name: "Id" }, { name: "Value" }, { name: "Part", subs: [{ name: "Label" }] }] }],
  };
  const paths = (s: Shape, prefix = ""): string[] => {
    const here = prefix ? `${prefix}/${s.name}` : s.name;
    return [here, ...(s.subs ?? []).flatMap((x) => paths(x, here))];
  };
  const read = (tree: ReturnType<typeof serverTree>) => readTreeNodes(tree.root(), false, async (_, base) => base);
  it("reads a tree that stays as it is", async () => {
    const tree = serverTree([{ at: 0, root: before }]);
    expect((await read(tree)).map((n) => n.path)).toEqual(paths(before));
    // (Two readings that agree, of 31 calls each.)
    expect(tree.calls()).toBe(62);
  });
  // Every call of the first reading and the next ones.
  it.each(Array.from({ length: 40 }, (_, i) => i + 1))("gives the new shape whole when the rebuild begins at call %i", async (at) => {
    const tree = serverTree([
      { at: 0, root: before },
      { at, root: between },
      { at: at + 3, root: after },
    ]);
    const nodes = await read(tree);
    expect(nodes.map((n) => n.path)).toEqual(paths(after));
    expect(nodes.find((n) => n.path === "Root/Item")?.isArray).toBe(true);
  });
});

// A selection the input tree lost part of (the template of its source changed): Items and
// below are gone, Name stays, Item is new.
const lost = (path: string, isArray: boolean, isContainer: boolean): TreeNodeRow => ({ ...node(path, isArray, isContainer), missing: true });
describe("nodes the input tree no longer has", () => {
  const goneItems = lost("Root/Items", true, true);
  const goneValue = lost("Root/Items/Value", false, false);
  const goneTags = lost("Root/Tags", true, false);
  it.each([
    ["a node of the input", value, false, "Root/Items/Value", true],
    ["a node of the input, checked", value, true, "Root/Items/Value", true],
    ["a missing node, checked", goneValue, true, "Root/Items/Value (missing)", true],
    ["a missing node, clear", goneValue, false, "Root/Items/Value (missing)", false],
    ["a missing array", goneItems, true, "Root/Items (missing)", true],
  ] as const)("shows %s marked, its box open only to clear it", (_, n, checked, caption, enabled) => {
    expect(captionOf(n)).toBe(caption);
    expect(boxEnabled(n, checked)).toBe(enabled);
  });

  const nodes = [root, goneItems, goneValue, goneTags, tags];
  const states = [
    { selected: false, globalIndex: false },
    { selected: false, globalIndex: true },
    { selected: true, globalIndex: false },
    { selected: false, globalIndex: true },
    { selected: false, globalIndex: false },
  ];
  it.each([
    // The missing ones keep what is checked, check nothing new; the node of the input is checked.
    [
      "all",
      [
        { selected: false, globalIndex: false },
        { selected: false, globalIndex: true },
        { selected: true, globalIndex: false },
        { selected: false, globalIndex: true },
        { selected: true, globalIndex: true },
      ],
    ],
    ["none", states.map(() => ({ selected: false, globalIndex: false }))],
    // Turned over, a missing box that was checked is cleared and one that was clear stays so.
    [
      "reverse",
      [
        { selected: false, globalIndex: false },
        { selected: false, globalIndex: false },
        { selected: false, globalIndex: false },
        { selected: false, globalIndex: false },
        { selected: true, globalIndex: true },
      ],
    ],
  ] as const)("never checks a missing node's box (%s)", (command, after) => {
    expect(applyCommand(nodes, states, command)).toEqual(after);
  });

  const shape: Shape = {
    name: "Root",
    subs: [{ name: "Name" }, { name: "Items", array: true, gone: true, subs: [{ name: "Value", gone: true }] }, { name: "Item", array: true, subs: [{ name: "Value" }] }],
  };
  it.each([
    ["with an input tree", true, ["Root/Items", "Root/Items/Value"]],
    ["without an input tree (nothing to miss)", false, []],
  ] as const)("marks the definitions the input lacks %s", async (_, hasInput, missing) => {
    const tree = serverTree([{ at: 0, root: shape }]);
    const nodes = await readTreeNodes(tree.root(), hasInput, async (_def, base) => base);
    expect(nodes.map((n) => n.path)).toEqual(["Root", "Root/Name", "Root/Items", "Root/Items/Value", "Root/Item", "Root/Item/Value"]);
    expect(nodes.filter((n) => n.missing).map((n) => n.path)).toEqual(missing);
  });
});
