// A replacement table as the replace nodes' editors hold it: its settings, pairs and rules read
// from the server's IQZReplaceTable once, edited in the page, and written back whole when the
// wizard is finished (the pairs and rules in the rows' order, then the settings; a sort asked
// for runs on the server's pool after the pairs are written). Values are texts: the server
// converts them to the table's types (a text it cannot convert is refused with its message);
// an empty text stands for null unless the values are strings.
import type { IQZEditableValue_Proxy } from "../../generated/qz.core.rpc";
import type { IQZReplaceTable_Proxy } from "../../generated/qz.replace.rpc";
import { DataType } from "../../propedit/formats";

// TQZReplaceMode by ordinal, with the captions registered under "Replacement Method".
export const ReplaceMode = { None: 0, Table: 1, Source: 2 } as const;
export const ReplaceModeCaptions: readonly string[] = ["Leave unchanged", "Manual input", "Substitution table"];

// TQZRegExReplacementType by ordinal.
export const RuleType = { Value: 0, Null: 1, Expression: 2 } as const;
export const RuleTypeCaptions: readonly string[] = ["Replacement text", "Null", "Expression template"];

export const NullGuid = "{00000000-0000-0000-0000-000000000000}";

export interface ReplacePair {
  readonly value: string | null;
  readonly replaceBy: string | null;
}

export interface ReplaceRule {
  readonly expression: string;
  readonly replacement: string;
  readonly type: number;
}

export interface ReplaceTableState {
  readonly mode: number;
  readonly pairs: readonly ReplacePair[];
  readonly rules: readonly ReplaceRule[];
  readonly replaceOther: boolean;
  readonly replaceOtherRegex: boolean;
  readonly other: string | null;
  readonly caseSensitive: boolean;
  readonly precision: number;
  readonly outputType: number;
  readonly source: string;
  // The positions of the pairs the last preparation found duplicated (the later of each two).
  readonly duplicates: readonly number[];
  // Sort the pairs on the server once they are written.
  readonly sort: boolean;
}

// The texts of a value ("" never stands for null here: null is null).
async function valueText(v: IQZEditableValue_Proxy | null): Promise<string | null> {
  if (!v || (await v.get_IsNull())) return null;
  return v.get_AsString();
}

// Writes a text into a value: null (or "" for a value that is not a string) clears it.
export async function writeValueText(v: IQZEditableValue_Proxy | null, text: string | null): Promise<void> {
  if (!v) return;
  const type = await v.get_DataType();
  if (text === null || (text === "" && type !== DataType.String && type !== DataType.Variant)) {
    await v.Clear();
    return;
  }
  await v.set_AsString(text);
}

export async function readReplaceTable(table: IQZReplaceTable_Proxy): Promise<ReplaceTableState> {
  const pairs: ReplacePair[] = [];
  const items = await table.get_Items();
  const count = items ? await items.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await items!.getItem(i);
    if (!item) continue;
    pairs.push({ value: await valueText(await item.get_DataValue()), replaceBy: await valueText(await item.get_ReplaceBy()) });
  }
  const rules: ReplaceRule[] = [];
  const list = await table.get_RegularExpressions();
  const ruleCount = list ? await list.get_Count() : 0;
  for (let i = 0; i < ruleCount; ++i) {
    const rule = await list!.getItem(i);
    if (!rule) continue;
    rules.push({ expression: await rule.get_RegularExpression(), replacement: await rule.get_Replacement(), type: await rule.get_ReplacementType() });
  }
  return {
    mode: await table.get_ReplaceMode(),
    pairs,
    rules,
    replaceOther: await table.get_ReplaceOther(),
    replaceOtherRegex: await table.get_ReplaceOtherRegex(),
    other: await valueText(await table.get_ReplacementForOther()),
    caseSensitive: await table.get_CaseSensivity(),
    precision: await table.get_Precision(),
    outputType: await table.get_OutputDataType(),
    source: await table.get_ReplaceSourceID(),
    duplicates: await table.GetDuplicates(),
    sort: false,
  };
}

// How long a sort on the server is waited for, and how often it is asked.
const SortWaitMs = 60000;
const SortPollMs = 50;

export async function writeReplaceTable(table: IQZReplaceTable_Proxy, state: ReplaceTableState): Promise<void> {
  // The output type first: it converts the stored results, which the pairs then overwrite.
  await table.set_OutputDataType(state.outputType);
  const items = await table.get_Items();
  if (items) {
    for (let i = (await items.get_Count()) - 1; i >= state.pairs.length; --i) await items.Delete(i);
    for (let i = 0; i < state.pairs.length; ++i) {
      const item = i < (await items.get_Count()) ? await items.getItem(i) : await items.get_Add();
      if (!item) continue;
      await writeValueText(await item.get_DataValue(), state.pairs[i]!.value);
      await writeValueText(await item.get_ReplaceBy(), state.pairs[i]!.replaceBy);
    }
  }
  const rules = await table.get_RegularExpressions();
  if (rules) {
    for (let i = (await rules.get_Count()) - 1; i >= state.rules.length; --i) await rules.Delete(i);
    for (let i = 0; i < state.rules.length; ++i) {
      const rule = i < (await rules.get_Count()) ? await rules.getItem(i) : await rules.get_Add();
      if (!rule) continue;
      await rule.set_RegularExpression(state.rules[i]!.expression);
      await rule.set_Replacement(state.rules[i]!.replacement);
      await rule.set_ReplacementType(state.rules[i]!.type);
    }
  }
  await table.set_CaseSensivity(state.caseSensitive);
  await table.set_Precision(state.precision);
  await table.set_ReplaceOther(state.replaceOther);
  if (state.replaceOther) {
    await table.set_ReplaceOtherRegex(state.replaceOtherRegex);
    await writeValueText(await table.get_ReplacementForOther(), state.other);
  }
  await table.set_ReplaceSourceID(state.source || NullGuid);
  await table.set_ReplaceMode(state.mode);
  if (state.sort) {
    const work = await table.SortAsync();
    if (work) {
      const end = Date.now() + SortWaitMs;
      while (!(await work.get_Finished())) {
        if (Date.now() > end) break;
        await new Promise((resolve) => setTimeout(resolve, SortPollMs));
      }
      if (await work.get_Failed()) await work.RaiseException();
    }
  }
}

// The number a value's text reads as (a decimal comma taken as a point), null when none.
function numberOf(text: string | null): number | null {
  if (text === null || text.trim() === "") return null;
  const n = Number(text.trim().replace(",", "."));
  return Number.isFinite(n) ? n : null;
}

// The rows to mark as duplicated: each position the server named and the first earlier pair
// whose value equals it under the table's case rule, or else (the values of a numeric column,
// "10" and "10.0") the first earlier pair of the same number, so both rows of a pair show.
export function duplicateRows(state: Pick<ReplaceTableState, "pairs" | "duplicates" | "caseSensitive">): Set<number> {
  const marked = new Set<number>();
  const key = (v: string | null) => (v === null ? null : state.caseSensitive ? v : v.toUpperCase());
  for (const d of state.duplicates) {
    if (d < 0 || d >= state.pairs.length) continue;
    marked.add(d);
    const value = state.pairs[d]!.value;
    const earlier = state.pairs.slice(0, d);
    let at = earlier.findIndex((p) => key(p.value) === key(value));
    const n = numberOf(value);
    if (at < 0 && n !== null) at = earlier.findIndex((p) => numberOf(p.value) === n);
    if (at >= 0) marked.add(at);
  }
  return marked;
}
