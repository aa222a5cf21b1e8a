// The data tree view's viewer over a stand-in tree of tables: the root's records, a record's
// values and nested records at its row, a repeated node's elements from its rows of the record,
// null values, and a long list cut with the rest counted.
import { describe, expect, it } from "vitest";

import { keptOutputView } from "../../app/workflow_proxy_model";
import type { ObjectProxy } from "../../rpc/proxy";
import { followOutput } from "../follow";
import { DataTreeTexts, MaxListedEntries, type TreeEntry, type TreeReaderAccess, type TreeShapeNode, childEntries, entryLabel, expandable, numberShape, rootEntries, showTree } from "./datatree";

interface Def {
  name: string;
  array?: boolean;
  container?: boolean;
  children?: Def[];
}

// Root{Name, Rec{X}, Items[]{V, Tag}, Tags[]}: numbered Root 0, Name 1, Rec 2, X 3, Items 4,
// V 5, Tag 6, Tags 7.
const sample: Def = {
  name: "Root",
  container: true,
  children: [
    { name: "Name" },
    { name: "Rec", container: true, children: [{ name: "X" }] },
    { name: "Items", array: true, container: true, children: [{ name: "V" }, { name: "Tag" }] },
    { name: "Tags", array: true },
  ],
};

function shapeOf(def: Def): TreeShapeNode {
  return numberShape(def, (d) => ({ name: d.name, array: !!d.array, container: !!d.container, children: d.children ?? [] })).shape;
}

// Tables by the node owning them: rows with their parent row, and the values of each node
// per row of its table (null: a null value).
class Tables implements TreeReaderAccess {
  constructor(
    readonly rows: Map<number, bigint[]>, // table owner -> parent row of each row
    readonly owner: Map<number, number>, // node -> owner of its table
    readonly values: Map<number, (string | null)[]>,
  ) {}
  async rowCount(node: number) {
    return BigInt(this.rows.get(this.owner.get(node) ?? node)!.length);
  }
  async rowRange(node: number, parentRow: bigint) {
    const parents = this.rows.get(node)!;
    const first = parents.indexOf(parentRow);
    const count = parents.filter((p) => p === parentRow).length;
    return { First: BigInt(first < 0 ? 0 : first), Count: BigInt(count) };
  }
  async text(node: number, row: bigint) {
    return this.values.get(node)![Number(row)] ?? null;
  }
}

// Two records: "a" with X 5, items (1.5, "p"), (null, "q"), tags t1, t2; "b" with X null, no
// items, tag t3.
const tables = new Tables(
  new Map([
    [0, [-1n, -1n]],
    [4, [0n, 0n]],
    [7, [0n, 0n, 1n]],
  ]),
  new Map([
    [1, 0],
    [2, 0],
    [3, 0],
    [5, 4],
    [6, 4],
  ]),
  new Map<number, (string | null)[]>([
    [1, ["a", "b"]],
    [3, ["5", null]],
    [5, ["1.5", null]],
    [6, ["p", "q"]],
    [7, ["t1", "t2", "t3"]],
  ]),
);

async function labels(list: TreeEntry[]) {
  return Promise.all(list.map((e) => entryLabel(tables, e)));
}

describe("data tree viewer", () => {
  const root = shapeOf(sample);

  it("numbers the nodes in pre-order from the root", () => {
    const names: string[] = [];
    const walk = (n: TreeShapeNode) => {
      names[n.index] = n.name;
      n.children.forEach(walk);
    };
    walk(root);
    expect(names).toEqual(["Root", "Name", "Rec", "X", "Items", "V", "Tag", "Tags"]);
  });

  it("lists the root's records", async () => {
    const records = await rootEntries(tables, root);
    expect(await labels(records)).toEqual(["Record 1", "Record 2"]);
    expect(records.every(expandable)).toBe(true);
  });

  const cases: { name: string; path: number[]; expected: string[] }[] = [
    { name: "a record's values at its row", path: [0], expected: ["Name: a", "Rec", "Items [2]", "Tags [2]"] },
    { name: "the other record", path: [1], expected: ["Name: b", "Rec", "Items [0]", "Tags [1]"] },
    { name: "a nested record shares the row", path: [0, 1], expected: ["X: 5"] },
    { name: "a null value", path: [1, 1], expected: [`X: ${DataTreeTexts.nullValue}`] },
    { name: "a repeated record's elements", path: [0, 2], expected: ["Items 1", "Items 2"] },
    { name: "an element's values at its row", path: [0, 2, 1], expected: [`V: ${DataTreeTexts.nullValue}`, "Tag: q"] },
    { name: "a repeated value's elements", path: [0, 3], expected: ["Tags 1: t1", "Tags 2: t2"] },
    { name: "the second record's repeated value", path: [1, 3], expected: ["Tags 1: t3"] },
    { name: "no elements", path: [1, 2], expected: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      let list = await rootEntries(tables, root);
      let entry: TreeEntry | undefined;
      for (const i of c.path) {
        entry = list[i]!;
        list = await childEntries(tables, entry);
      }
      expect(await labels(list)).toEqual(c.expected);
    });
  }

  it("a value opens into nothing", async () => {
    const [record] = await rootEntries(tables, root);
    const [name] = await childEntries(tables, record!);
    expect(expandable(name!)).toBe(false);
    expect(await childEntries(tables, name!)).toEqual([]);
  });

  it("cuts a long list and counts the rest", async () => {
    const many = BigInt(MaxListedEntries + 5);
    const long: TreeReaderAccess = { ...tables, rowCount: async () => many, rowRange: tables.rowRange.bind(tables), text: tables.text.bind(tables) };
    const records = await rootEntries(long, root);
    expect(records).toHaveLength(MaxListedEntries + 1);
    expect(await entryLabel(long, records[MaxListedEntries]!)).toBe(DataTreeTexts.more(5n));
    expect(expandable(records[MaxListedEntries]!)).toBe(false);
  });
});

// The viewer following a tree port's view as "Show output" opens it: over a tree not open (its
// node not run) the view is made, not run, and shows the view's word; the tree's notices then
// take the view over the port again.
describe("following a tree port's view", () => {
  function port() {
    const listeners = new Set<() => void>();
    const notices = { changeListeners: listeners, dispose: async () => undefined };
    const state = { open: false, runs: 0, fail: null as string | null, refreshes: 0 };
    const engine = { $dispose: () => undefined } as unknown as ObjectProxy;
    const shown: string[] = [];
    const notify = () => {
      for (const l of [...listeners]) l();
    };
    return { notices, state, engine, shown, notify };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("shows the view's refusal of a tree not open, empties while it stays closed and reads the tree once it opens", async () => {
    const p = port();
    const view = await keptOutputView(
      p.notices,
      async () => {
        ++p.state.refreshes;
        return p.state.open;
      },
      async (run) => {
        if (run) {
          if (p.state.fail) throw new Error(p.state.fail);
          ++p.state.runs;
        }
        return p.engine;
      },
      async () => (p.state.open ? null : DataTreeTexts.noTree),
    );
    // The node is not run for the view: the view's word is what it shows as it opens.
    expect([view.failure!(), p.state.runs]).toEqual([DataTreeTexts.noTree, 0]);
    const off = followOutput(view, {
      reload: () => p.shown.push(`tree ${p.state.runs}`),
      empty: () => p.shown.push("empty"),
      fail: (text) => p.shown.push(text),
    });
    // A notice while the tree is still closed (the run started): nothing run, nothing shown.
    p.notify();
    await settle();
    expect([p.shown, p.state.runs]).toEqual([["empty"], 0]);
    // The run opened the tree: a burst of notices takes the view over it once.
    p.state.open = true;
    const before = p.state.refreshes;
    p.notify();
    p.notify();
    p.notify();
    await settle();
    await settle();
    expect([p.shown, p.state.runs, view.failure!()]).toEqual([["empty", "tree 1"], 1, null]);
    expect(p.state.refreshes - before).toBeLessThanOrEqual(2);
    // A view that cannot run over it shows why.
    p.state.fail = "Failed to restore link";
    p.notify();
    await settle();
    expect(p.shown.at(-1)).toBe("Failed to restore link");
    // Ended: the notices are heard no more.
    off();
    p.state.fail = null;
    p.notify();
    await settle();
    expect(p.shown).toHaveLength(3);
    view.dispose();
  });

  // The viewer's reads over a port view as keptOutputView opens it (the tree open or not);
  // each read waits until the test answers it.
  async function reading(open: boolean) {
    const p = port();
    p.state.open = open;
    const view = await keptOutputView(
      p.notices,
      async () => p.state.open,
      async (run) => {
        if (run && p.state.fail) throw new Error(p.state.fail);
        return p.engine;
      },
      async () => (p.state.open ? null : DataTreeTexts.noTree),
    );
    const reads: { resolve(tree: string | null): void; reject(e: Error): void }[] = [];
    const read = () => new Promise<string | null>((resolve, reject) => reads.push({ resolve, reject }));
    const errors: unknown[] = [];
    const end = showTree(view, read, {
      loading: () => p.shown.push("loading"),
      tree: (tree) => p.shown.push(`tree ${tree}`),
      text: (text) => p.shown.push(text),
      empty: () => p.shown.push("empty"),
      error: (e) => errors.push(e),
    });
    const notify = async () => {
      p.notify();
      await settle();
      await settle();
    };
    return { p, view, reads, errors, end, notify };
  }

  it("keeps the view's word on a closed tree and drops the reads its closing overtook", async () => {
    const r = await reading(false);
    // Opened over the closed tree: the view's refusal, nothing read.
    expect([r.p.shown, r.reads.length]).toEqual([["loading", DataTreeTexts.noTree], 0]);
    // The run opens the tree: it is read; the tree closes again before the read answers.
    r.p.state.open = true;
    await r.notify();
    r.p.state.open = false;
    await r.notify();
    expect(r.p.shown.slice(2)).toEqual(["loading", DataTreeTexts.noTree]);
    r.reads[0]!.resolve("old");
    await settle();
    // Again, its read failing after the close: no error box.
    r.p.state.open = true;
    await r.notify();
    r.p.state.open = false;
    await r.notify();
    r.reads[1]!.reject(new Error("The data tree is not active"));
    await settle();
    expect([r.p.shown.slice(4), r.errors]).toEqual([["loading", DataTreeTexts.noTree], []]);
    // Opened for good: the newest read is shown, and its failure would be.
    r.p.state.open = true;
    await r.notify();
    r.reads[2]!.resolve("new");
    await settle();
    expect(r.p.shown.slice(6)).toEqual(["loading", "tree new"]);
    r.p.state.open = false;
    await r.notify();
    r.p.state.open = true;
    await r.notify();
    r.reads[3]!.reject(new Error("Broken tree"));
    await settle();
    expect(r.errors.map((e) => (e as Error).message)).toEqual(["Broken tree"]);
    r.end();
    r.view.dispose();
  });

  it("empties over a tree closed with nothing said of it and shows a failed refresh over the read it overtook", async () => {
    const r = await reading(true);
    expect([r.p.shown, r.reads.length]).toEqual([["loading"], 1]);
    r.reads[0]!.resolve("first");
    await settle();
    r.p.state.open = false;
    await r.notify();
    expect(r.p.shown).toEqual(["loading", "tree first", "empty"]);
    // Reopened, then a refresh fails while its read is still out: the failure stays.
    r.p.state.open = true;
    await r.notify();
    r.p.state.fail = "Failed to restore link";
    await r.notify();
    r.reads[1]!.resolve("late");
    await settle();
    expect(r.p.shown.slice(3)).toEqual(["loading", "Failed to restore link"]);
    // Ended: no notice is followed, no read answer shown.
    r.p.state.fail = null;
    await r.notify();
    r.end();
    r.reads[2]!.resolve("after");
    await r.notify();
    expect([r.p.shown.slice(5), r.reads.length]).toEqual([["loading"], 3]);
    r.view.dispose();
  });
});
