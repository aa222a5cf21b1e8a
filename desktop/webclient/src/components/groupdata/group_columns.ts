// The grouping node's columns as its editor edits them: each input column unused, a dimension
// (the rows are grouped by its values) or a fact (its aggregation functions, a set with one bit
// per function); the output order of dimensions and facts; and how the List function joins a
// fact's values (separator, only unique values, sorted and in which direction, a wrapper
// around each value). Read from the node's column settings and written back as differences.
import type { IQZGroupDataColumnDefExtension_Proxy } from "../../generated/qz.group.rpc";
import { type TunedColumn, changedKeys } from "../tuned_columns";

// The usages a column of a grouping takes (TQZUsageType by ordinal).
export const GroupUsage = { None: 0, Dimension: 6, Fact: 7 } as const;
export const GroupUsageCaptions: readonly (readonly [number, string])[] = [
  [GroupUsage.None, "Not used"],
  [GroupUsage.Dimension, "Dimension"],
  [GroupUsage.Fact, "Fact"],
];

// The aggregation functions (TQZGroupDataFunction by ordinal) with their captions.
export const GroupFunctionCaptions: readonly string[] = [
  "Sum",
  "Count",
  "Minimum",
  "Maximum",
  "Average",
  "Median",
  "Mode",
  "Standard deviation",
  "Unique count",
  "Null count",
  "First",
  "Last",
  "Only",
  "List",
];
export const GroupFunction = { Sum: 0, Count: 1, List: 13 } as const;
export const SortDirectionCaptions: readonly string[] = ["Ascending", "Descending"];

export function hasFunction(functions: number, f: number): boolean {
  return (functions & (1 << f)) !== 0;
}

export function withFunction(functions: number, f: number, on: boolean): number {
  return on ? functions | (1 << f) : functions & ~(1 << f);
}

// The functions of a set, in their order.
export function functionsOf(functions: number): number[] {
  return GroupFunctionCaptions.map((_, f) => f).filter((f) => hasFunction(functions, f));
}

export interface GroupColumnState {
  readonly usage: number;
  readonly functions: number;
  // Negative: the column's own position.
  readonly order: number;
  readonly separator: string;
  readonly uniqueOnly: boolean;
  readonly sort: boolean;
  readonly sortDirection: number;
  readonly wrapper: string;
}

export type GroupColumn = TunedColumn<IQZGroupDataColumnDefExtension_Proxy>;

export async function readGroupColumn(column: GroupColumn): Promise<GroupColumnState> {
  const e = column.extension;
  if (!e) return { usage: column.usage, functions: 0, order: -1, separator: ",", uniqueOnly: true, sort: false, sortDirection: 0, wrapper: "" };
  return {
    usage: column.usage,
    functions: await e.get_GroupFunctions(),
    order: await e.get_Order(),
    separator: await e.get_Separator(),
    uniqueOnly: await e.get_UniqueOnly(),
    sort: await e.get_Sort(),
    sortDirection: await e.get_SortDirection(),
    wrapper: await e.get_Wrapper(),
  };
}

const Keys: readonly (keyof GroupColumnState)[] = ["usage", "functions", "order", "separator", "uniqueOnly", "sort", "sortDirection", "wrapper"];

// Writes what changed from before to after: the usage first (the column's settings), then the
// extension's settings in their order.
export async function writeGroupColumn(column: GroupColumn, before: GroupColumnState, after: GroupColumnState): Promise<void> {
  const e = column.extension;
  for (const key of changedKeys(before, after, Keys)) {
    switch (key) {
      case "usage":
        await column.def.set_UsageType(after.usage);
        break;
      case "functions":
        await e?.set_GroupFunctions(after.functions);
        break;
      case "order":
        await e?.set_Order(after.order);
        break;
      case "separator":
        await e?.set_Separator(after.separator);
        break;
      case "uniqueOnly":
        await e?.set_UniqueOnly(after.uniqueOnly);
        break;
      case "sort":
        await e?.set_Sort(after.sort);
        break;
      case "sortDirection":
        await e?.set_SortDirection(after.sortDirection);
        break;
      case "wrapper":
        await e?.set_Wrapper(after.wrapper);
        break;
    }
  }
}

// The order typed into the editor: an integer (negative: the column's own position), else null.
export function parseOrder(text: string): number | null {
  const t = text.trim();
  if (!/^[-+]?\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= -2147483648 && n <= 2147483647 ? n : null;
}
