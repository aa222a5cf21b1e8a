// The table-to-variables node's columns as its editor moves them: a column is not used or one
// of the "Variables" (usage Active); the functions offered depend on the column's type, a
// column moved in without functions gets Sum (Float, Integer) or Only, a column moved out
// loses its functions. The settings are the grouping's per-column settings.
import { DataType } from "../../rpc/data_source_cache";
import { GroupFunction, type GroupColumnState, GroupFunctionCaptions, hasFunction } from "../groupdata/group_columns";

export const VariablesUsage = { None: 0, Active: 3 } as const;

// Sum, Average, Median, Standard deviation.
const Numeric = [0, 4, 5, 7];
const Only = 12;

// The functions (ordinals) the node offers for a column of a data type.
export function offeredFunctions(dataType: number): number[] {
  const all = GroupFunctionCaptions.map((_, f) => f);
  if (dataType === DataType.Float || dataType === DataType.Integer) return all.filter((f) => f !== GroupFunction.List);
  if (dataType === DataType.String) return all.filter((f) => !Numeric.includes(f));
  return all.filter((f) => f !== GroupFunction.List && !Numeric.includes(f));
}

// The Order shown in the editor: empty for the default -1, every other order as it is (an order
// below -1 sorts before the default, so it must be seen).
export function shownOrder(order: number): string {
  return order === -1 ? "" : String(order);
}

// The state of a column moved into the variables (in true) or out of them.
export function moved(state: GroupColumnState, dataType: number, into: boolean): GroupColumnState {
  if (!into) return { ...state, usage: VariablesUsage.None, functions: 0 };
  const numeric = dataType === DataType.Float || dataType === DataType.Integer;
  const functions = state.functions !== 0 ? state.functions : 1 << (numeric ? GroupFunction.Sum : Only);
  return { ...state, usage: VariablesUsage.Active, functions };
}

// The columns in the order of their variables: by Order (negative first, as the node orders
// them), ties in column order.
export function variablesOrder<T extends { state: GroupColumnState }>(columns: readonly T[]): T[] {
  return columns
    .map((c, i) => ({ c, i }))
    .filter(({ c }) => c.state.usage === VariablesUsage.Active)
    .sort((a, b) => a.c.state.order - b.c.state.order || a.i - b.i)
    .map(({ c }) => c);
}

// The names of the variables each used column gives, as the node names them: the column's
// name and the function's suffix, in the functions' order; a column's one variable is named by
// the column instead when no other column claims that name and no variable keeps it as its
// name (letter case of A-Z ignored).
const Postfixes = ["_Sum", "_Count", "_Min", "_Max", "_Avg", "_Median", "_Mode", "_Std", "_Uniq", "_Null", "_First", "_Last", "_Only", "_Concat"];
export function variableNames(columns: readonly { name: string; functions: number }[]): string[][] {
  const key = (name: string) => name.replace(/[a-z]/g, (c) => c.toUpperCase());
  const claims = new Map<string, number>();
  const entries = columns.map((c) => {
    const suffixed = Postfixes.filter((_, f) => hasFunction(c.functions, f)).map((p) => c.name + p);
    claims.set(key(c.name), (claims.get(key(c.name)) ?? 0) + suffixed.length);
    return { name: c.name, suffixed, plain: false };
  });
  const kept = new Set<string>();
  for (const e of entries) {
    e.plain = e.suffixed.length === 1 && claims.get(key(e.name)) === 1;
    if (!e.plain) for (const n of e.suffixed) kept.add(key(n));
  }
  for (let again = true; again; ) {
    again = false;
    for (const e of entries) {
      if (!e.plain || !kept.has(key(e.name))) continue;
      e.plain = false;
      for (const n of e.suffixed) kept.add(key(n));
      again = true;
    }
  }
  return entries.map((e) => (e.plain ? [e.name] : e.suffixed));
}
