import { describe, expect, it } from "vitest";

import { anySelected, applyCommand, boxesOf, readTreeNodes, type TreeDefReader, type TreeNodeRow } from "./tree_selection";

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
  const read = (tree: ReturnType<typeof serverTree>) => readTreeNodes(tree.root(), async (_, base) => base);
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
