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

// The names of the variables a column gives, as the node names them.
const Postfixes = ["_Sum", "_Count", "_Min", "_Max", "_Avg", "_Median", "_Mode", "_Std", "_Uniq", "_Null", "_First", "_Last", "_Only", "_Concat"];
export function variableNames(name: string, functions: number): string[] {
  return Postfixes.filter((_, f) => hasFunction(functions, f)).map((p) => name + p);
}
