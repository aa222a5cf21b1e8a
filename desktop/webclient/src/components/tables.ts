// Rows of settings kept in a collection of the server (a REST service's parameters, a REST
// request's parameter links, a set of XSD files, a condition's branches): read as rows, and
// written back whole when the wizard is finished. The rows a user edits have no identity of
// their own, so a write puts the collection in the rows' order: items past the rows' count
// go, missing ones are added, and every item takes its row's values in the row's order. Items
// named uniquely (parameters) are written afresh instead: every item goes first, so that two
// rows that swapped their names are not refused as duplicates half-way.
import { IQZCustomCollectionDef_Proxy } from "../generated/qz.config.rpc";
import type { ObjectProxy, ProxyClass, ProxyState } from "../rpc/proxy";
import type { TableRow } from "../wizards/steps";

export interface RowCollection<I> {
  count(): Promise<number>;
  item(index: number): Promise<I | null>;
  add(): Promise<I | null>;
  // Removes the item at the index (the last ones first, so the indexes stay valid).
  remove(index: number): Promise<void>;
}

export const TableTexts = {
  notAdded: "The server did not add the row",
} as const;

export async function readRows<I>(items: RowCollection<I> | null, read: (item: I) => Promise<TableRow>): Promise<TableRow[]> {
  if (!items) return [];
  const rows: TableRow[] = [];
  const count = await items.count();
  for (let i = 0; i < count; ++i) {
    const item = await items.item(i);
    if (item) rows.push(await read(item));
  }
  return rows;
}

export async function writeRows<I>(
  items: RowCollection<I>,
  rows: readonly TableRow[],
  write: (item: I, row: TableRow) => Promise<void>,
  options: { afresh?: boolean } = {},
): Promise<void> {
  const keep = options.afresh ? 0 : rows.length;
  for (let i = (await items.count()) - 1; i >= keep; --i) await items.remove(i);
  for (let i = 0; i < rows.length; ++i) {
    const item = i < (await items.count()) ? await items.item(i) : await items.add();
    if (!item) throw new Error(TableTexts.notAdded);
    await write(item, rows[i]!);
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
