import { describe, expect, it } from "vitest";

import type { IQZSortingColumnCollection_Proxy } from "../../generated/qz.sort.rpc";
import { DataType } from "../../propedit/formats";
import { type SortKey, SortDirection, caseApplies, choicesFor, keyMoved, missingColumns, readSortKeys, withKeyAdded, writeSortKeys } from "./sort_keys";

const key = (column: string, direction: number = SortDirection.Ascending, caseSensitive = true): SortKey => ({ column, direction, caseSensitive });
const Columns = ["Region", "Amount", "Day"];

describe("the sort keys the editor offers", () => {
  it.each([
    ["no keys: the first column", [], Columns, [key("Region")]],
    ["the first column not yet a key", [key("Region"), key("Day", SortDirection.Descending)], Columns, [key("Region"), key("Day", SortDirection.Descending), key("Amount")]],
    ["every column a key: nothing added", [key("Region"), key("Amount"), key("Day")], Columns, [key("Region"), key("Amount"), key("Day")]],
    ["an input without columns: nothing added", [], [], []],
  ] as const)("adding a key, %s", (_what, keys, columns, expected) => {
    expect(withKeyAdded(keys, columns)).toEqual(expected);
  });

  it("answers the same keys when nothing can be added (the editor disables its button on it)", () => {
    const keys = [key("Region"), key("Amount"), key("Day")];
    expect(withKeyAdded(keys, Columns)).toBe(keys);
  });

  it.each([
    ["the first key: its own and the unused ones", 0, ["Region", "Day"]],
    ["the second key", 1, ["Amount", "Day"]],
    ["a key on a column the input lost stays offered first", 2, ["Gone", "Day"]],
  ] as const)("the columns a key may take, %s", (_what, index, expected) => {
    expect(choicesFor([key("Region"), key("Amount"), key("Gone")], index, Columns)).toEqual(expected);
  });

  it.each([
    ["up", 1, 0, ["Amount", "Region", "Day"]],
    ["down", 0, 1, ["Amount", "Region", "Day"]],
    ["from the last to the first", 2, 0, ["Day", "Region", "Amount"]],
    ["past the end: unchanged", 2, 3, ["Region", "Amount", "Day"]],
    ["before the start: unchanged", 0, -1, ["Region", "Amount", "Day"]],
  ] as const)("moving a key %s", (_what, from, to, expected) => {
    const keys = [key("Region"), key("Amount", SortDirection.Descending), key("Day", SortDirection.Ascending, false)];
    const moved = keyMoved(keys, from, to);
    expect(moved.map((k) => k.column)).toEqual(expected);
    // Each key keeps its own settings.
    for (const k of moved) expect(k).toEqual(keys.find((x) => x.column === k.column));
  });

  it.each([
    ["a String column", DataType.String, true],
    ["a Variant column", DataType.Variant, true],
    ["an Integer column", DataType.Integer, false],
    ["a Date and time column", DataType.DateTime, false],
    ["a Boolean column", DataType.Boolean, false],
    ["a column the input lost (its type unknown)", undefined, true],
  ] as const)("the case mode applies to %s", (_what, type, applies) => {
    expect(caseApplies(type)).toBe(applies);
  });

  it("names the keys whose column the input does not have", () => {
    expect(missingColumns([key("Region"), key("Gone"), key("Day")], Columns)).toEqual(["Gone"]);
  });
});

// The node's sort columns as the server keeps them: items with the server's defaults.
function fakeColumns(start: SortKey[]) {
  const calls: string[] = [];
  let items = start.map((k) => ({ ...k }));
  const proxy = (i: number) => ({
    get_Name: async () => items[i]!.column,
    get_SortDirection: async () => items[i]!.direction,
    get_CaseSensitive: async () => items[i]!.caseSensitive,
    set_Name: async (v: string) => {
      calls.push(`${i}.name=${v}`);
      items[i]!.column = v;
    },
    set_SortDirection: async (v: number) => {
      calls.push(`${i}.direction=${v}`);
      items[i]!.direction = v;
    },
    set_CaseSensitive: async (v: boolean) => {
      calls.push(`${i}.case=${v}`);
      items[i]!.caseSensitive = v;
    },
  });
  const list = {
    get_Count: async () => items.length,
    getItem: async (i: number) => (i < items.length ? proxy(i) : null),
    Clear: async () => {
      calls.push("clear");
      items = [];
    },
    get_Add: async () => {
      items.push({ column: "", direction: SortDirection.Ascending, caseSensitive: true });
      return proxy(items.length - 1);
    },
  };
  return { list: list as unknown as IQZSortingColumnCollection_Proxy, calls, items: () => items };
}

describe("the sort keys written to the node", () => {
  it("replace the node's keys whole, in their order, setting only what differs from a new item", async () => {
    const f = fakeColumns([key("Day"), key("Region", SortDirection.Descending)]);
    const keys = [key("Region"), key("Amount", SortDirection.Descending, false)];
    await writeSortKeys(f.list, keys);
    expect(f.calls).toEqual(["clear", "0.name=Region", "1.name=Amount", "1.direction=1", "1.case=false"]);
    expect(await readSortKeys(f.list)).toEqual(keys);
  });

  it("no keys empty the node's list", async () => {
    const f = fakeColumns([key("Day")]);
    await writeSortKeys(f.list, []);
    expect(f.items()).toEqual([]);
  });

  it("a name the server refuses stops the writing with its text", async () => {
    const f = fakeColumns([]);
    const list = f.list as unknown as { get_Add(): Promise<{ set_Name(v: string): Promise<void> }> };
    const add = list.get_Add.bind(list);
    list.get_Add = async () => {
      const item = await add();
      return { ...item, set_Name: async () => Promise.reject(new Error('"1 x" is not a valid identifier')) };
    };
    await expect(writeSortKeys(f.list, [key("1 x")])).rejects.toThrow('"1 x" is not a valid identifier');
  });
});
