// The column links of a union or an enrichment node as their editors show them: the node's
// tables (the main one, then each joined one, by their input captions), one row per link with
// the column it takes from each table, and the columns a link or a new link may take.
import { IQZColumnsMultiLinks_Proxy, type IQZColumnsMultiLinksEx_Proxy } from "../../generated/qz.join.rpc";
import type { IQZCustomUnionDataEngine_Proxy } from "../../generated/qz.union.rpc";
import { type JoinColumn, columnsOf } from "../joindata/join_links";

export interface LinkedTable {
  caption: string;
  // Whether a link on the canvas feeds the table's input.
  linked: boolean;
  columns: JoinColumn[];
}

// An input of the node as the editor names it.
export interface TableInput {
  caption: string;
  linked: boolean;
}

export const TableLinkTexts = {
  notLinked: (caption: string) => `${caption} (not linked)`,
  missing: (name: string) => `${name} (missing)`,
} as const;

// The head of a table's column: its input's caption, marked when nothing is linked to it.
export function tableHead(table: LinkedTable): string {
  return table.linked ? table.caption : TableLinkTexts.notLinked(table.caption);
}

// What a link's cell of a table shows for the column name it stores: the column's caption, or
// the name marked missing when the table's input lacks it (changed) or nothing is linked to
// the table (its link taken away: the port's kept column reads nothing).
export function linkCell(table: LinkedTable | undefined, name: string): { text: string; missing: boolean } {
  return columnCell(table?.linked ? table.columns : [], name);
}

// A stored column name among an input's columns: its caption, or the name marked missing.
export function columnCell(columns: readonly { name: string; caption: string }[], name: string): { text: string; missing: boolean } {
  if (name === "") return { text: "", missing: false };
  const column = columns.find((c) => c.name === name);
  return column ? { text: column.caption, missing: false } : { text: TableLinkTexts.missing(name), missing: true };
}

export interface TableLinks {
  links: IQZColumnsMultiLinks_Proxy;
  ex: IQZColumnsMultiLinksEx_Proxy;
  tables: LinkedTable[];
  // rows[i][t]: the name of link i's column of table t, "" for none.
  rows: string[][];
}

export async function readTableLinks(engine: IQZCustomUnionDataEngine_Proxy, inputs: readonly TableInput[]): Promise<TableLinks | null> {
  const ex = await engine.get_Links();
  const links = ex ? await ex.$queryInterface(IQZColumnsMultiLinks_Proxy) : null;
  if (!ex || !links) return null;
  const table = async (i: number, columns: JoinColumn[]): Promise<LinkedTable> => ({ caption: inputs[i]?.caption ?? "", linked: inputs[i]?.linked ?? false, columns });
  const tables: LinkedTable[] = [await table(0, await columnsOf(await engine.get_MainColumnsInfo()))];
  const joined = await engine.get_JoinedCount();
  for (let i = 0; i < joined; ++i) tables.push(await table(i + 1, await columnsOf(await engine.JoinedColumnInfos(i))));
  const rows: string[][] = [];
  const count = await links.get_Count();
  for (let i = 0; i < count; ++i) {
    const item = await links.getItem(i);
    const row: string[] = [];
    const width = item ? Math.min(await item.get_TableCount(), tables.length) : 0;
    for (let t = 0; t < tables.length; ++t) {
      const link = t < width ? await item!.Links(t) : null;
      row.push(link ? await link.get_Name() : "");
    }
    rows.push(row);
  }
  return { links, ex, tables, rows };
}

// The columns of table `other` that link `index` may take (by its column of the first table it
// holds), or, for a new link, the unlinked columns of that table.
export async function offeredNames(tl: TableLinks, index: number | null, other: number): Promise<string[]> {
  let offered;
  if (index === null) {
    offered = await tl.ex.GetUnlinkedColumnsByColumn(other, null, other);
  } else {
    const row = tl.rows[index] ?? [];
    const reference = row.findIndex((name, t) => name !== "" && t !== other);
    const item = await tl.links.getItem(index);
    if (reference < 0 || !item) return [];
    offered = await tl.ex.GetUnlinkedColumnsByLink(reference, item, other);
  }
  const names: string[] = [];
  for (const c of offered) if (c) names.push(await c.get_Name());
  return names;
}
