// A replacement table as the replace nodes' editors hold it: its settings, pairs and rules read
// from the server's IQZReplaceTable once, edited in the page, and written back whole when the
// wizard is finished (the pairs and rules in the rows' order, then the settings; a sort asked
// for runs on the server's pool after the pairs are written). Values are texts: the server
// converts them to the table's types (a text it cannot convert is refused with its message);
// an empty text stands for null unless the values are strings.
import type { IQZEditableValue_Proxy } from "../../generated/qz.core.rpc";
import type { IQZReplaceTable_Proxy } from "../../generated/qz.replace.rpc";
import { DataType } from "../../propedit/formats";
import type { VariantValue } from "../../rpc/variant";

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

async function readRules(table: IQZReplaceTable_Proxy): Promise<ReplaceRule[]> {
  const rules: ReplaceRule[] = [];
  const list = await table.get_RegularExpressions();
  const count = list ? await list.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const rule = await list!.getItem(i);
    if (rule) rules.push({ expression: await rule.get_RegularExpression(), replacement: await rule.get_Replacement(), type: await rule.get_ReplacementType() });
  }
  return rules;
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
  return {
    mode: await table.get_ReplaceMode(),
    pairs,
    rules: await readRules(table),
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

// A value exactly as the server holds it: its data type and its variant (undefined for null).
export interface ExactValue {
  readonly dataType: number;
  readonly value: VariantValue;
}

// A table's settings, pairs and rules exactly as the server holds them: what a refused write
// or Cancel puts back.
export interface ReplaceTableSnapshot {
  readonly outputType: number;
  readonly pairs: readonly { readonly value: ExactValue; readonly replaceBy: ExactValue }[];
  readonly rules: readonly ReplaceRule[];
  readonly replaceOther: boolean;
  readonly replaceOtherRegex: boolean;
  readonly other: ExactValue;
  readonly caseSensitive: boolean;
  readonly precision: number;
  readonly source: string;
  readonly mode: number;
}

async function exactValue(v: IQZEditableValue_Proxy | null): Promise<ExactValue> {
  if (!v) return { dataType: DataType.None, value: undefined };
  return { dataType: await v.get_DataType(), value: (await v.get_IsNull()) ? undefined : await v.get_AsVariant() };
}

// The value's data type first (changing it converts what the value holds), then the value.
async function writeExact(v: IQZEditableValue_Proxy | null, exact: ExactValue): Promise<void> {
  if (!v) return;
  if ((await v.get_DataType()) !== exact.dataType) await v.set_DataType(exact.dataType);
  if (exact.value === undefined || exact.value === null) await v.Clear();
  else await v.set_AsVariant(exact.value);
}

export async function readSnapshot(table: IQZReplaceTable_Proxy): Promise<ReplaceTableSnapshot> {
  const pairs: { value: ExactValue; replaceBy: ExactValue }[] = [];
  const items = await table.get_Items();
  const count = items ? await items.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await items!.getItem(i);
    if (item) pairs.push({ value: await exactValue(await item.get_DataValue()), replaceBy: await exactValue(await item.get_ReplaceBy()) });
  }
  return {
    outputType: await table.get_OutputDataType(),
    pairs,
    rules: await readRules(table),
    replaceOther: await table.get_ReplaceOther(),
    replaceOtherRegex: await table.get_ReplaceOtherRegex(),
    other: await exactValue(await table.get_ReplacementForOther()),
    caseSensitive: await table.get_CaseSensivity(),
    precision: await table.get_Precision(),
    source: await table.get_ReplaceSourceID(),
    mode: await table.get_ReplaceMode(),
  };
}

// Writes the pairs' count, then each pair through write (its item's two values).
async function writePairs(table: IQZReplaceTable_Proxy, count: number, write: (i: number, value: IQZEditableValue_Proxy | null, replaceBy: IQZEditableValue_Proxy | null) => Promise<void>): Promise<void> {
  const items = await table.get_Items();
  if (!items) return;
  for (let i = (await items.get_Count()) - 1; i >= count; --i) await items.Delete(i);
  for (let i = 0; i < count; ++i) {
    const item = i < (await items.get_Count()) ? await items.getItem(i) : await items.get_Add();
    if (item) await write(i, await item.get_DataValue(), await item.get_ReplaceBy());
  }
}

async function writeRules(table: IQZReplaceTable_Proxy, wanted: readonly ReplaceRule[]): Promise<void> {
  const rules = await table.get_RegularExpressions();
  if (!rules) return;
  for (let i = (await rules.get_Count()) - 1; i >= wanted.length; --i) await rules.Delete(i);
  for (let i = 0; i < wanted.length; ++i) {
    const rule = i < (await rules.get_Count()) ? await rules.getItem(i) : await rules.get_Add();
    if (!rule) continue;
    await rule.set_RegularExpression(wanted[i]!.expression);
    await rule.set_Replacement(wanted[i]!.replacement);
    await rule.set_ReplacementType(wanted[i]!.type);
  }
}

// Puts a table back as the snapshot holds it.
// ReplaceOther goes before the output type, whose change converts the replacement for other
// values only while other values are replaced; each value's type is put back with it.
export async function restoreSnapshot(table: IQZReplaceTable_Proxy, before: ReplaceTableSnapshot): Promise<void> {
  await table.set_ReplaceOther(before.replaceOther);
  await table.set_OutputDataType(before.outputType);
  await writePairs(table, before.pairs.length, async (i, value, replaceBy) => {
    await writeExact(value, before.pairs[i]!.value);
    await writeExact(replaceBy, before.pairs[i]!.replaceBy);
  });
  await writeRules(table, before.rules);
  await table.set_CaseSensivity(before.caseSensitive);
  await table.set_Precision(before.precision);
  await table.set_ReplaceOtherRegex(before.replaceOtherRegex);
  await writeExact(await table.get_ReplacementForOther(), before.other);
  await table.set_ReplaceSourceID(before.source);
  await table.set_ReplaceMode(before.mode);
}

// Writes the state; when the server refuses a part of it, the table gets back everything it
// held before and the refusal is raised.
export async function writeReplaceTable(table: IQZReplaceTable_Proxy, state: ReplaceTableState): Promise<void> {
  const before = await readSnapshot(table);
  try {
    await writeState(table, state);
  } catch (e) {
    await restoreSnapshot(table, before);
    throw e;
  }
}

async function writeState(table: IQZReplaceTable_Proxy, state: ReplaceTableState): Promise<void> {
  // Whether other values are replaced, then the output type: it converts the stored results
  // (the replacement for other values only while other values are replaced), which the pairs
  // then overwrite.
  await table.set_ReplaceOther(state.replaceOther);
  await table.set_OutputDataType(state.outputType);
  await writePairs(table, state.pairs.length, async (i, value, replaceBy) => {
    await writeValueText(value, state.pairs[i]!.value);
    await writeValueText(replaceBy, state.pairs[i]!.replaceBy);
  });
  await writeRules(table, state.rules);
  await table.set_CaseSensivity(state.caseSensitive);
  await table.set_Precision(state.precision);
  if (state.replaceOther) {
    await table.set_ReplaceOtherRegex(state.replaceOtherRegex);
    await writeValueText(await table.get_ReplacementForOther(), state.other);
  }
  // Manual input uses no substitution input (the page keeps the choice); a table whose values
  // are left unchanged keeps the one chosen.
  await table.set_ReplaceSourceID(state.mode === ReplaceMode.Table ? NullGuid : state.source || NullGuid);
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
