// The columns of a node's tuned input as its editor edits them: each column's settings
// (IQZTuneColumnDef: its name, caption and usage) with the node's own extension of them (the
// functions of a grouping's fact, a lag's depths), asked of each column as the node's interface.
// An edited column is written back as the differences from what was read, in one kept change
// per column, so that an unchanged setting is never written.
import type { IQZTuneColumnDef_Proxy, IQZTuneColumnDefs_Proxy } from "../generated/qz.data.rpc";
import type { ObjectProxy, ProxyClass, ProxyState } from "../rpc/proxy";

export interface TunedColumn<E> {
  readonly name: string;
  // The display name ("" falls back to the name).
  readonly caption: string;
  readonly usage: number;
  readonly def: IQZTuneColumnDef_Proxy;
  // The node's extension of the column's settings (null when the column has none).
  readonly extension: E | null;
}

export async function tunedColumns<E extends ObjectProxy>(
  defs: IQZTuneColumnDefs_Proxy | null,
  cls: ProxyClass & (new (state: ProxyState) => E),
): Promise<TunedColumn<E>[]> {
  const found: TunedColumn<E>[] = [];
  const count = defs ? await defs.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const def = await defs!.getItem(i);
    if (!def) continue;
    const ext = await def.get_Extension();
    const name = await def.get_Name();
    found.push({
      name,
      caption: (await def.get_DisplayName()) || name,
      usage: await def.get_UsageType(),
      def,
      extension: ext ? await ext.$queryInterface(cls) : null,
    });
  }
  return found;
}

// The settings of `after` that differ from `before`, in the order of `keys`.
export function changedKeys<T extends object>(before: T, after: T, keys: readonly (keyof T)[]): (keyof T)[] {
  return keys.filter((k) => before[k] !== after[k]);
}
