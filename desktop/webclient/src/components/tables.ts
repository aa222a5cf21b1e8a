// Rows of settings kept in a collection of the server (a REST service's parameters, a REST
// request's parameter links, a set of XSD files, a condition's branches): read as rows, and
// written back whole when the wizard is finished. A row read from an item keeps that item's
// place (RowItem) through the edits, so a write deletes the very items whose rows were removed
// (a condition's branch with its own conditions, ports and links is never mistaken for its
// neighbour), writes every other row into its own item, and adds the new rows at the end.
// Items named uniquely (parameters) are written afresh instead: every item goes first, so that
// two rows that swapped their names are not refused as duplicates half-way.
import { IQZCustomCollectionDef_Proxy } from "../generated/qz.config.rpc";
import type { ObjectProxy, ProxyClass, ProxyState } from "../rpc/proxy";
import type { TableRow } from "../wizards/steps";

export interface RowCollection<I> {
  count(): Promise<number>;
  item(index: number): Promise<I | null>;
  add(): Promise<I | null>;
  // Removes the item at the index.
  remove(index: number): Promise<void>;
}

// The key of a row that holds the place of the item it was read from.
export const RowItem = "$item";

export const TableTexts = {
  notAdded: "The server did not add the row",
} as const;

export async function readRows<I>(items: RowCollection<I> | null, read: (item: I) => Promise<TableRow>): Promise<TableRow[]> {
  if (!items) return [];
  const rows: TableRow[] = [];
  const count = await items.count();
  for (let i = 0; i < count; ++i) {
    const item = await items.item(i);
    if (item) rows.push({ ...(await read(item)), [RowItem]: i });
  }
  return rows;
}

export async function writeRows<I>(
  items: RowCollection<I>,
  rows: readonly TableRow[],
  write: (item: I, row: TableRow) => Promise<void>,
  options: { afresh?: boolean } = {},
): Promise<void> {
  const count = await items.count();
  const placeOf = (row: TableRow): number | null => {
    const place = row[RowItem];
    return !options.afresh && typeof place === "number" && Number.isInteger(place) && place >= 0 && place < count ? place : null;
  };
  const kept = new Set(rows.map(placeOf).filter((p): p is number => p !== null));
  // The kept items, taken before any goes; then the removed ones, the last first, so that
  // every index still names the item it was read as.
  const own = new Map<number, I>();
  for (const place of kept) {
    const item = await items.item(place);
    if (item) own.set(place, item);
  }
  for (let i = count - 1; i >= 0; --i) if (!kept.has(i)) await items.remove(i);
  const taken = new Set<number>();
  for (const row of rows) {
    const place = placeOf(row);
    const mine = place !== null && !taken.has(place) ? own.get(place) : undefined;
    if (place !== null) taken.add(place);
    const item = mine ?? (await items.add());
    if (!item) throw new Error(TableTexts.notAdded);
    await write(item, row);
  }
}

// A row's text value ("" for none).
export function text(row: TableRow, key: string): string {
  const v = row[key];
  return v === undefined || v === null ? "" : String(v);
}

// A collection of the server that implements the editing face of custom collections (its
// items' own interface asked of each item).
export async function customCollection<I extends ObjectProxy>(list: ObjectProxy | null, cls: ProxyClass & (new (state: ProxyState) => I)): Promise<RowCollection<I> | null> {
  const def = list ? await list.$queryInterface(IQZCustomCollectionDef_Proxy) : null;
  if (!def) return null;
  const as = async (item: ObjectProxy | null) => (item ? item.$queryInterface(cls) : null);
  return {
    count: () => def.get_Count(),
    item: async (i) => as(await def.getItem(i)),
    add: async () => as(await def.get_Add()),
    remove: (i) => def.Delete(i),
  };
}
