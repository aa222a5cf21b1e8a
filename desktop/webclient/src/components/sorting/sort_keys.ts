// The sort node's keys as its editor holds them: each a column of the input, its direction and
// whether strings compare with case, in their order of precedence (the first is the primary
// key). Read from the node's sort columns and written back whole: the collection emptied, then
// one item per key in order.
import type { IQZSortingColumnCollection_Proxy } from "../../generated/qz.sort.rpc";
import { DataType } from "../../propedit/formats";

// TQZSortDirection by ordinal.
export const SortDirection = { Ascending: 0, Descending: 1 } as const;
export const SortDirectionCaptions: readonly string[] = ["Ascending", "Descending"];

export interface SortKey {
  readonly column: string;
  readonly direction: number;
  readonly caseSensitive: boolean;
}

// Whether a column of the data type (TQZDataType) compares with case: texts (String)
// and values that may be texts (Variant).
export function caseApplies(dataType: number | undefined): boolean {
  return dataType === undefined || dataType === DataType.String || dataType === DataType.Variant;
}

// The settings of a new item of the collection.
export const NewKeyDefaults = { direction: SortDirection.Ascending, caseSensitive: true } as const;

// The columns not yet sorted by (a column is a key once).
export function unusedColumns(keys: readonly SortKey[], columns: readonly string[]): string[] {
  const used = new Set(keys.map((k) => k.column));
  return columns.filter((c) => !used.has(c));
}

// The keys with one more: the first column not yet sorted by, with a new item's settings; the
// keys as they are when every column is a key already.
export function withKeyAdded(keys: readonly SortKey[], columns: readonly string[]): readonly SortKey[] {
  const column = unusedColumns(keys, columns)[0];
  return column === undefined ? keys : [...keys, { column, ...NewKeyDefaults }];
}

// The columns a key may switch to: its own and those no other key sorts by.
export function choicesFor(keys: readonly SortKey[], index: number, columns: readonly string[]): string[] {
  const others = new Set(keys.filter((_, i) => i !== index).map((k) => k.column));
  const own = keys[index]?.column;
  const offered = columns.filter((c) => !others.has(c));
  // A key on a column the input no longer has stays shown (the run will say it is missing).
  return own !== undefined && !offered.includes(own) ? [own, ...offered] : offered;
}

// The keys with the one at from moved to to (precedence changed).
export function keyMoved(keys: readonly SortKey[], from: number, to: number): readonly SortKey[] {
  if (from === to || from < 0 || to < 0 || from >= keys.length || to >= keys.length) return keys;
  const next = [...keys];
  const [key] = next.splice(from, 1);
  next.splice(to, 0, key!);
  return next;
}

// The columns sorted by that the input does not have.
export function missingColumns(keys: readonly SortKey[], columns: readonly string[]): string[] {
  const known = new Set(columns);
  return keys.filter((k) => !known.has(k.column)).map((k) => k.column);
}

export async function readSortKeys(list: IQZSortingColumnCollection_Proxy): Promise<SortKey[]> {
  const keys: SortKey[] = [];
  const count = await list.get_Count();
  for (let i = 0; i < count; ++i) {
    const item = await list.getItem(i);
    if (!item) continue;
    keys.push({ column: await item.get_Name(), direction: await item.get_SortDirection(), caseSensitive: await item.get_CaseSensitive() });
  }
  return keys;
}

// Writes the keys whole. A new item starts ascending and case-sensitive: only what differs is
// set.
export async function writeSortKeys(list: IQZSortingColumnCollection_Proxy, keys: readonly SortKey[]): Promise<void> {
  await list.Clear();
  for (const key of keys) {
    const item = await list.get_Add();
    if (!item) throw new Error("The sort columns cannot be added to");
    await item.set_Name(key.column);
    if (key.direction !== NewKeyDefaults.direction) await item.set_SortDirection(key.direction);
    if (key.caseSensitive !== NewKeyDefaults.caseSensitive) await item.set_CaseSensitive(key.caseSensitive);
  }
}
