// The key links of a join node as the editor shows them: one row per pair link (main column,
// joined column), and the columns a main column may be linked with (the one it is linked with
// first, then the unlinked columns of a suiting type, as the node offers them).
import { IQZColumnsPairLinks_Proxy, IQZColumnsPairLinksEx_Proxy, IQZJoinDataEngine_Proxy } from "../../generated/qz.join.rpc";
import type { IQZColumnInfo_Proxy, IQZColumnInfos_Proxy } from "../../generated/qz.data.rpc";

export const JoinMain = 0;
export const JoinJoined = 1;

export interface JoinColumn {
  name: string;
  caption: string;
  column: IQZColumnInfo_Proxy;
}

export interface JoinLinkRow {
  main: string;
  joined: string;
}

export interface JoinLinks {
  pairs: IQZColumnsPairLinks_Proxy;
  ex: IQZColumnsPairLinksEx_Proxy;
  main: JoinColumn[];
  joined: JoinColumn[];
  rows: JoinLinkRow[];
}

export async function columnsOf(infos: IQZColumnInfos_Proxy | null): Promise<JoinColumn[]> {
  const list: JoinColumn[] = [];
  const count = infos ? await infos.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const column = await infos!.getItem(i);
    if (column) list.push({ name: await column.get_Name(), caption: await column.get_DisplayName(), column });
  }
  return list;
}

export async function readJoinLinks(engine: IQZJoinDataEngine_Proxy): Promise<JoinLinks | null> {
  const ex = await engine.get_Links();
  const pairs = ex ? await ex.$queryInterface(IQZColumnsPairLinks_Proxy) : null;
  if (!ex || !pairs) return null;
  const rows: JoinLinkRow[] = [];
  const count = await pairs.get_Count();
  for (let i = 0; i < count; ++i) {
    const link = await pairs.getItem(i);
    const left = link ? await link.get_Left() : null;
    const right = link ? await link.get_Right() : null;
    rows.push({ main: left ? await left.get_Name() : "", joined: right ? await right.get_Name() : "" });
  }
  return {
    pairs,
    ex,
    main: await columnsOf(await engine.ColumnsInfos(JoinMain)),
    joined: await columnsOf(await engine.ColumnsInfos(JoinJoined)),
    rows,
  };
}

// The joined columns offered for a main column, by name.
export async function candidateNames(links: JoinLinks, main: JoinColumn): Promise<string[]> {
  const offered = await links.ex.GetUnlinkedColumnsByColumn(JoinMain, main.column);
  const names: string[] = [];
  for (const c of offered) if (c) names.push(await c.get_Name());
  return names;
}
