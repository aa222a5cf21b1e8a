import { describe, expect, it } from "vitest";

import type { TableRow } from "../wizards/steps";
import { fileNames } from "../connections/xsdfiles/xsdfiles";
import { type RowCollection, RowItem, TableTexts, readRows, writeRows } from "./tables";

// A collection of named items on the server: a name held by another item is refused, as the
// server refuses a duplicate parameter.
function named(names: string[], log: string[], opts: { addFails?: boolean } = {}): RowCollection<{ index: number }> & { names: string[] } {
  const items = names.map((_, index) => ({ index }));
  return {
    names,
    count: async () => names.length,
    item: async (i) => items[i] ?? null,
    add: async () => {
      if (opts.addFails) return null;
      log.push("add");
      names.push(`Param${names.length + 1}`);
      items.push({ index: items.length });
      return items[items.length - 1]!;
    },
    remove: async (i) => {
      log.push(`remove ${i}`);
      names.splice(i, 1);
      items.splice(i, 1);
      items.forEach((it, k) => (it.index = k));
    },
  };
}
function rename(c: { names: string[] }, log: string[]) {
  return async (item: { index: number }, row: TableRow) => {
    const name = String(row.name);
    if (c.names.some((n, i) => n === name && i !== item.index)) throw new Error(`Parameter "${name}" already exists`);
    log.push(`${item.index} := ${name}`);
    c.names[item.index] = name;
  };
}

describe("rows of settings written into a collection", () => {
  it.each([
    ["rows without a place: the items go, new ones take the rows", ["a", "b", "c"], ["x"], false, ["remove 2", "remove 1", "remove 0", "add", "0 := x"]],
    ["afresh: every item goes first", ["a", "b"], ["b", "a"], true, ["remove 1", "remove 0", "add", "0 := b", "add", "1 := a"]],
    ["no rows: the collection is emptied", ["a", "b"], [], false, ["remove 1", "remove 0"]],
  ])("%s", async (_what, before, after, afresh, expected) => {
    const log: string[] = [];
    const c = named([...before], log);
    await writeRows(c, after.map((name) => ({ name })), rename(c, log), { afresh });
    expect(log).toEqual(expected);
    expect(c.names).toEqual(after);
  });

  // Branches of a condition: server objects with their own settings and conditions. The user
  // edits the rows read from them (a row removed, a value changed, a row added at the end).
  function branches(ids: string[], log: string[]) {
    const items = ids.map((id) => ({ id, active: false }));
    const c: RowCollection<{ id: string; active: boolean }> & { ids(): string[] } = {
      ids: () => items.map((b) => `${b.id}${b.active ? "+" : ""}`),
      count: async () => items.length,
      item: async (i) => items[i] ?? null,
      add: async () => {
        items.push({ id: `new${items.length + 1}`, active: false });
        return items[items.length - 1]!;
      },
      remove: async (i) => {
        log.push(`remove ${items[i]!.id}`);
        items.splice(i, 1);
      },
    };
    return c;
  }
  it.each([
    ["the middle branch removed", ["b1", "b2", "b3"], (r: TableRow[]) => [r[0]!, r[2]!], ["remove b2"], ["b1", "b3"]],
    ["the first branch removed, the last marked", ["b1", "b2", "b3"], (r: TableRow[]) => [r[1]!, { ...r[2]!, active: true }], ["remove b1"], ["b2", "b3+"]],
    ["two removed, one added", ["b1", "b2", "b3", "b4"], (r: TableRow[]) => [r[1]!, r[3]!, { active: true }], ["remove b3", "remove b1"], ["b2", "b4", "new3+"]],
    ["all removed", ["b1", "b2"], () => [], ["remove b2", "remove b1"], []],
    ["nothing changed", ["b1", "b2"], (r: TableRow[]) => r, [], ["b1", "b2"]],
  ])("%s: the very items of the removed rows go, the others keep their own", async (_what, before, edit, removed, after) => {
    const log: string[] = [];
    const c = branches(before, log);
    const rows = await readRows(c, async (b) => ({ active: b.active }));
    expect(rows.every((r, i) => r[RowItem] === i)).toBe(true);
    await writeRows(c, edit(rows), async (b, row) => {
      b.active = row.active === true;
    });
    expect(log).toEqual(removed);
    expect(c.ids()).toEqual(after);
  });

  it("names swapped in place are refused by the server, afresh they are taken", async () => {
    const log: string[] = [];
    const kept = named(["a", "b"], log);
    await expect(writeRows(kept, [{ name: "b", [RowItem]: 0 }, { name: "a", [RowItem]: 1 }], rename(kept, log))).rejects.toThrow('Parameter "b" already exists');
    const fresh = named(["a", "b"], log);
    await writeRows(fresh, [{ name: "b" }, { name: "a" }], rename(fresh, log), { afresh: true });
    expect(fresh.names).toEqual(["b", "a"]);
  });

  it("a row the server does not add is an error", async () => {
    const c = named([], [], { addFails: true });
    await expect(writeRows(c, [{ name: "a" }], async () => undefined)).rejects.toThrow(TableTexts.notAdded);
  });

  it("reads the items in order, none without a collection", async () => {
    const c = named(["a", "b"], []);
    expect(await readRows(c, async (item) => ({ name: c.names[item.index]! }))).toEqual([
      { name: "a", [RowItem]: 0 },
      { name: "b", [RowItem]: 1 },
    ]);
    expect(await readRows(null, async () => ({}))).toEqual([]);
  });
});

describe("the files of an XSD files connection", () => {
  it("keep their order, each once, without empty names", () => {
    expect(fileNames([{ file: "b.xsd" }, { file: " " }, { file: "a.xsd" }, { file: "b.xsd" }, { file: " c.xsd " }])).toEqual(["b.xsd", "a.xsd", "c.xsd"]);
  });
});
