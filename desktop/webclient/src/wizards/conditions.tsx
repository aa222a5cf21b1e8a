// The conditions step: the conditions of a row filter (an IQZFilterColumnCollection the node
// kind's wizard finds) as rows joined by AND or OR. Each row names a column of the filter's
// column infos (or the row number, where the filter supports it), the data type it is read in,
// one of the relations that type allows, and the values that relation uses: one value, a range,
// a list (one value per line), or a relative period (its unit, count and base date; "From data
// set" only where the filter supports it). The value part's text is shown beside each row.
// The rows are written when the wizard is finished and every condition is verified there: the
// errors are shown under their rows, and the filter keeps the conditions it had.
import { Button, Callout, Checkbox, HTMLSelect, HTMLTable, InputGroup, NonIdealState, NumericInput, Spinner, TextArea } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZFilterColumnCollection_Proxy, type IQZFilterColumnItem_Proxy } from "../generated/qz.filter.rpc";
import { DataType, EditorTexts } from "../propedit/formats";
import { DataKind, type InspectorProperty } from "../propinspector/properties";
import { NullableText } from "../components/shared";
import { objectEquals } from "../rpc/proxy";
import { TypedVariant, type VariantValue } from "../rpc/variant";
import {
  BlankCondition,
  ConcatenationCaptions,
  type ConditionRow,
  type ConditionValues,
  DataTypeCaptions,
  DateSource,
  DateSourceCaptions,
  PeriodTypeCaptions,
  RelationCaptions,
  RowNumberCaption,
  RowNumberTypes,
  RowNumbererRowNumber,
  compareValueText,
  conditionRow,
  listValues,
  parseValue,
  relationsFor,
  sameValueText,
  slotValue,
  slotsOf,
  typesForColumn,
} from "./conditions_model";
import type { WizardScope, WizardStep } from "./wizard";

export const ConditionsTexts = {
  title: "Conditions",
  join: "Join",
  column: "Column",
  dataType: "Data type",
  relation: "Relation",
  value: "Value",
  lower: "Lower bound",
  upper: "Upper bound",
  list: "Values (one per line)",
  periodCount: "Count",
  periodType: "Unit",
  dateSource: "Base date",
  baseDate: "Date",
  caseSensitive: "Case sensitive",
  add: "Add a condition",
  remove: "Remove",
  noFilter: "The node has no filter to edit",
  noConditions: "No conditions",
  missingColumn: (name: string) => `${name} (missing)`,
  filtered: "Filter the rows",
  globalCase: "Use the common case sensitivity flag",
  globalCaseSensitive: "Case sensitive (all conditions)",
  refused: "Conditions with errors are not taken: the errors are shown under their rows",
} as const;

export interface FilterColumn {
  readonly name: string;
  readonly dataType: number;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The settings of a condition as its item holds them.
async function readValues(item: IQZFilterColumnItem_Proxy): Promise<ConditionValues> {
  return {
    Name: await item.get_Name(),
    RowNumberer: await item.get_RowNumberer(),
    DataType: await item.get_DataType(),
    RelationType: await item.get_RelationType(),
    ConcatenationType: await item.get_ConcatenationType(),
    CaseSensitive: await item.get_CaseSensitive(),
    CompareValue: await item.get_CompareValue(),
    CompareValueLowerBound: await item.get_CompareValueLowerBound(),
    CompareValueUpperBound: await item.get_CompareValueUpperBound(),
    CompareValueList: (await item.get_CompareValueList()) ?? [],
    CompareValuePeriodType: await item.get_CompareValuePeriodType(),
    CompareValuePeriodCount: await item.get_CompareValuePeriodCount(),
    CompareValuePeriodDateSourceType: await item.get_CompareValuePeriodDateSourceType(),
    CompareValuePeriodBaseDate: await item.get_CompareValuePeriodBaseDate(),
  };
}

async function readItems(filter: IQZFilterColumnCollection_Proxy): Promise<IQZFilterColumnItem_Proxy[]> {
  const items: IQZFilterColumnItem_Proxy[] = [];
  const count = await filter.get_Count();
  for (let i = 0; i < count; ++i) {
    const item = await filter.getItem(i);
    if (item) items.push(item);
  }
  return items;
}

export async function readConditions(filter: IQZFilterColumnCollection_Proxy): Promise<ConditionRow[]> {
  const rows: ConditionRow[] = [];
  for (const item of await readItems(filter)) rows.push(conditionRow(await readValues(item), item));
  return rows;
}

// Writes one condition into an item that holds `held`: the settings that differ, and the
// values only of its relation's slots, each only when its text or the data type changed (the
// item's value is kept as it is otherwise; the other slots keep what they hold). `own`: the
// values the row was read with when the item is not its own (the rows written by position):
// then every slot of its relation is written, a value whose text is unchanged exactly as read.
async function writeCondition(item: IQZFilterColumnItem_Proxy, row: ConditionRow, held: ConditionValues, own?: ConditionValues): Promise<void> {
  const ref = own ?? held;
  const was = conditionRow(ref);
  const rowNumberer = row.rowNumber ? RowNumbererRowNumber : 0;
  if (rowNumberer !== held.RowNumberer) await item.set_RowNumberer(rowNumberer);
  if (!row.rowNumber && row.column !== held.Name) await item.set_Name(row.column);
  const dataType = rowNumberer !== held.RowNumberer ? await item.get_DataType() : held.DataType;
  if (row.dataType !== dataType) await item.set_DataType(row.dataType);
  if (row.relation !== held.RelationType) await item.set_RelationType(row.relation);
  if (row.concatenation !== held.ConcatenationType) await item.set_ConcatenationType(row.concatenation);
  if (row.caseSensitive !== held.CaseSensitive) await item.set_CaseSensitive(row.caseSensitive);
  const typed = row.dataType === ref.DataType;
  const kept = (text: string | null, refText: string | null) => typed && sameValueText(text, refText, row.dataType);
  // Whether a slot is written, and what: the value read when its text is unchanged.
  const stale = (text: string | null, refText: string | null) => own !== undefined || !kept(text, refText);
  const value = (text: string | null, refText: string | null, exact: VariantValue) => slotValue(text, refText, exact, row.dataType, typed);
  switch (slotsOf(row.relation)) {
    case "value":
      if (stale(row.value, was.value)) await item.set_CompareValue(value(row.value, was.value, ref.CompareValue));
      break;
    case "range":
      if (stale(row.lower, was.lower)) await item.set_CompareValueLowerBound(value(row.lower, was.lower, ref.CompareValueLowerBound));
      if (stale(row.upper, was.upper)) await item.set_CompareValueUpperBound(value(row.upper, was.upper, ref.CompareValueUpperBound));
      break;
    case "list": {
      const same = typed && row.list === was.list;
      if (own !== undefined || !same) await item.set_CompareValueList(same ? [...ref.CompareValueList] : listValues(row.list, row.dataType));
      break;
    }
    case "period": {
      if (row.periodType !== held.CompareValuePeriodType) await item.set_CompareValuePeriodType(row.periodType);
      if (row.periodCount !== held.CompareValuePeriodCount) await item.set_CompareValuePeriodCount(row.periodCount);
      if (row.dateSource !== held.CompareValuePeriodDateSourceType) await item.set_CompareValuePeriodDateSourceType(row.dateSource);
      if (row.dateSource === DateSource.Custom && (own !== undefined || row.baseDate.trim() !== was.baseDate)) await item.set_CompareValuePeriodBaseDate(baseDateOf(row.baseDate, was.baseDate, ref.CompareValuePeriodBaseDate));
      break;
    }
    default:
      break;
  }
}

// Values no row was read with: a row written by position that was never read writes every slot.
const Unread: ConditionValues = {
  Name: "",
  RowNumberer: 0,
  DataType: -1,
  RelationType: -1,
  ConcatenationType: 0,
  CaseSensitive: false,
  CompareValue: undefined,
  CompareValueLowerBound: undefined,
  CompareValueUpperBound: undefined,
  CompareValueList: [],
  CompareValuePeriodType: 0,
  CompareValuePeriodCount: 0,
  CompareValuePeriodDateSourceType: 0,
  CompareValuePeriodBaseDate: 0,
};

// The base date a text gives (the one read when the text is unchanged; none for an empty
// text); a text that is no date is refused.
function baseDateOf(text: string, readText: string, read: number): number {
  const t = text.trim();
  if (t === readText) return read;
  if (t === "") return 0;
  const base = parseValue(t, DataType.DateTime);
  if (!(base instanceof TypedVariant)) throw new Error(EditorTexts.notADateTime(t));
  return Number(base.value);
}

// Writes back every setting of an item exactly as it was read (each one the item takes); the
// texts of the settings it refused are answered.
async function restoreCondition(item: IQZFilterColumnItem_Proxy, v: ConditionValues): Promise<string[]> {
  const writes: (() => Promise<void>)[] = [
    () => item.set_RowNumberer(v.RowNumberer),
    () => item.set_Name(v.Name),
    () => item.set_DataType(v.DataType),
    () => item.set_RelationType(v.RelationType),
    () => item.set_ConcatenationType(v.ConcatenationType),
    () => item.set_CaseSensitive(v.CaseSensitive),
    () => item.set_CompareValue(v.CompareValue),
    () => item.set_CompareValueLowerBound(v.CompareValueLowerBound),
    () => item.set_CompareValueUpperBound(v.CompareValueUpperBound),
    () => item.set_CompareValueList([...v.CompareValueList]),
    () => item.set_CompareValuePeriodType(v.CompareValuePeriodType),
    () => item.set_CompareValuePeriodCount(v.CompareValuePeriodCount),
    () => item.set_CompareValuePeriodDateSourceType(v.CompareValuePeriodDateSourceType),
    () => item.set_CompareValuePeriodBaseDate(v.CompareValuePeriodBaseDate),
  ];
  const failures: string[] = [];
  for (const write of writes) {
    try {
      await write();
    } catch (e) {
      failures.push(message(e));
    }
  }
  return failures;
}

// The texts of the failures, each once, as one error.
function restoreFailure(failures: readonly string[]): Error {
  return new Error([...new Set(failures)].join("\n"));
}

// The filter's items each row is written into: a row read from the filter into its own item,
// when the rows are the items kept in their order followed by the rows added (what removing
// and adding rows gives); else the rows into the items by position. null: a new item.
async function targetsOf(items: readonly IQZFilterColumnItem_Proxy[], rows: readonly ConditionRow[]): Promise<{ targets: (number | null)[]; byPosition: boolean }> {
  const own: (number | null)[] = [];
  for (const row of rows) {
    let at: number | null = null;
    if (row.origin) for (let j = 0; j < items.length && at === null; ++j) if (await objectEquals(items[j]!, row.origin.item)) at = j;
    own.push(at);
  }
  const kept = own.filter((j): j is number => j !== null);
  const ordered = kept.every((j, k) => k === 0 || j > kept[k - 1]!) && own.slice(kept.length).every((j) => j === null);
  return ordered ? { targets: own, byPosition: false } : { targets: rows.map((_, k) => (k < items.length ? k : null)), byPosition: true };
}

// Writes the rows and verifies every condition; when one fails, the filter gets its former
// conditions back exactly as they were and the errors (one per row, null for a sound row) are
// thrown. A condition edited stays the same item (its identity and display name kept).
// When the former conditions could not all be put back, the texts of what failed follow.
export class ConditionErrors extends Error {
  constructor(
    readonly rows: readonly (string | null)[],
    readonly restoreFailures: readonly string[] = [],
  ) {
    super([ConditionsTexts.refused, ...new Set(restoreFailures)].join("\n"));
  }
}

// The rows to show once `sent` was written and answered as `written`: the rows answered, unless
// the rows shown were edited meanwhile (then those edits stay).
export function answeredRows(sent: readonly ConditionRow[], written: ConditionRow[]): (shown: readonly ConditionRow[]) => readonly ConditionRow[] {
  return (shown) => (shown === sent ? written : shown);
}

// The rows answered are those written, each with its item: written again, they change nothing.
export async function writeConditions(filter: IQZFilterColumnCollection_Proxy, rows: readonly ConditionRow[]): Promise<ConditionRow[]> {
  const items = await readItems(filter);
  const before = await Promise.all(items.map(readValues));
  const { targets, byPosition } = await targetsOf(items, rows);
  const errors: (string | null)[] = [];
  const written: (IQZFilterColumnItem_Proxy | null)[] = [];
  let added = 0;
  for (let k = 0; k < rows.length; ++k) {
    const at = targets[k]!;
    let item = at === null ? null : items[at]!;
    try {
      if (!item) {
        item = await filter.get_Add();
        if (!item) throw new Error(ConditionsTexts.noFilter);
        ++added;
      }
      // A row written by position (into another condition's item) brings the values it was read with.
      await writeCondition(item, rows[k]!, at === null ? await readValues(item) : before[at]!, at !== null && byPosition ? (rows[k]!.origin?.values ?? Unread) : undefined);
      await item.Verify();
      errors.push(null);
    } catch (e) {
      errors.push(message(e));
    }
    written.push(item);
  }
  if (errors.every((e) => e === null)) {
    const used = new Set(targets.filter((j): j is number => j !== null));
    for (let j = items.length - 1; j >= 0; --j) if (!used.has(j)) await filter.Delete(j);
    const answered: ConditionRow[] = [];
    for (let k = 0; k < rows.length; ++k) answered.push({ ...rows[k]!, origin: { item: written[k]!, values: await readValues(written[k]!) } });
    return answered;
  }
  const failures: string[] = [];
  for (let j = items.length + added - 1; j >= items.length; --j) await filter.Delete(j).catch((e: unknown) => void failures.push(message(e)));
  for (let j = 0; j < items.length; ++j) failures.push(...(await restoreCondition(items[j]!, before[j]!)));
  throw new ConditionErrors(errors, failures);
}

// The filter's items with their settings, as read before a change: what Cancel writes back.
export interface FilterSnapshot {
  readonly items: readonly { readonly item: IQZFilterColumnItem_Proxy; readonly values: ConditionValues }[];
  readonly flags: FilterFlags;
}

export async function readSnapshot(filter: IQZFilterColumnCollection_Proxy): Promise<FilterSnapshot> {
  const items = [];
  for (const item of await readItems(filter)) items.push({ item, values: await readValues(item) });
  return { items, flags: await readFlags(filter) };
}

// Puts the filter back as the snapshot holds it: its items in their order, each with every
// setting as read (an item removed since comes back as a new item with those settings), and
// its switches.
export async function restoreSnapshot(filter: IQZFilterColumnCollection_Proxy, snapshot: FilterSnapshot): Promise<void> {
  const failures: string[] = [];
  let items = await readItems(filter);
  const present: boolean[] = [];
  for (const { item } of snapshot.items) {
    let found = false;
    for (const now of items) if (await objectEquals(now, item)) found = true;
    present.push(found);
  }
  for (let j = items.length - 1; j >= 0; --j) {
    let known = false;
    for (let k = 0; k < snapshot.items.length && !known; ++k) if (present[k] && (await objectEquals(items[j]!, snapshot.items[k]!.item))) known = true;
    if (!known) await filter.Delete(j);
  }
  for (let k = 0; k < snapshot.items.length; ++k) {
    const { item, values } = snapshot.items[k]!;
    items = await readItems(filter);
    let at = -1;
    if (present[k]) for (let j = 0; j < items.length && at < 0; ++j) if (await objectEquals(items[j]!, item)) at = j;
    const target = at >= 0 ? items[at]! : await filter.get_Add();
    if (!target) continue;
    if (at < 0) at = items.length;
    if (at !== k) await filter.Move(at, k);
    failures.push(...(await restoreCondition(target, values)));
  }
  await writeFlags(filter, snapshot.flags).catch((e: unknown) => void failures.push(message(e)));
  if (failures.length > 0) throw restoreFailure(failures);
}

// The filter's switches: whether it filters, and the case sensitivity its conditions share
// when it is used instead of each one's own.
export interface FilterFlags {
  readonly filtered: boolean;
  readonly useGlobalCaseSensitive: boolean;
  readonly caseSensitive: boolean;
}

async function readFlags(filter: IQZFilterColumnCollection_Proxy): Promise<FilterFlags> {
  return { filtered: await filter.get_Filtered(), useGlobalCaseSensitive: await filter.get_UseGlobalCaseSensitive(), caseSensitive: await filter.get_CaseSensitive() };
}

// Writes the switches that differ from the filter's.
export async function writeFlags(filter: IQZFilterColumnCollection_Proxy, flags: FilterFlags): Promise<void> {
  const held = await readFlags(filter);
  if (flags.filtered !== held.filtered) await filter.set_Filtered(flags.filtered);
  if (flags.useGlobalCaseSensitive !== held.useGlobalCaseSensitive) await filter.set_UseGlobalCaseSensitive(flags.useGlobalCaseSensitive);
  if (flags.caseSensitive !== held.caseSensitive) await filter.set_CaseSensitive(flags.caseSensitive);
}

export interface FilterState {
  readonly filter: IQZFilterColumnCollection_Proxy;
  readonly rows: ConditionRow[];
  readonly flags: FilterFlags;
  readonly columns: FilterColumn[];
  readonly rowNumbers: boolean;
  readonly fromData: boolean;
  readonly joins: number[];
}

export async function readFilter(filter: IQZFilterColumnCollection_Proxy): Promise<FilterState> {
  const infos = await filter.get_ColumnInfos();
  const columns: FilterColumn[] = [];
  const count = infos ? await infos.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const info = await infos!.getItem(i);
    if (info) columns.push({ name: await info.get_Name(), dataType: await info.get_DataType() });
  }
  const joinSet = await filter.get_ConcatenationTypes();
  const joins = [0, 1].filter((j) => (joinSet & (1 << j)) !== 0);
  return {
    filter,
    rows: await readConditions(filter),
    flags: await readFlags(filter),
    columns,
    rowNumbers: await filter.get_RowNumberSupport(),
    fromData: await filter.get_DatePeriodFromDataSupport(),
    joins: joins.length ? joins : [0, 1],
  };
}

const RowNumberKey = "\u0001row";

// A row changed so that its type and relation stay ones its column and type allow.
export function fitted(row: ConditionRow, columns: readonly FilterColumn[]): ConditionRow {
  const types = row.rowNumber ? RowNumberTypes : typesForColumn(columns.find((c) => c.name === row.column)?.dataType ?? DataType.None);
  const dataType = types.includes(row.dataType) ? row.dataType : (types[0] ?? DataType.None);
  const relations = relationsFor(dataType);
  const relation = relations.includes(row.relation) ? row.relation : (relations.includes(4) ? 4 : (relations[0] ?? row.relation));
  const dateSource = row.dateSource === DateSource.Data && dataType !== DataType.DateTime ? DateSource.Current : row.dateSource;
  return { ...row, dataType, relation, dateSource };
}

// The base dates a period condition is offered: "From data set" only for a Date and time
// condition of a filter that supports it.
export function dateSourcesFor(dataType: number, fromData: boolean): number[] {
  return fromData && dataType === DataType.DateTime ? [DateSource.Current, DateSource.Data, DateSource.Custom] : [DateSource.Current, DateSource.Custom];
}

// The columns a row's column box offers: the filter's columns, the row's own column when the
// filter has no such column (marked missing), the row number where the filter supports it.
export function columnOptions(row: ConditionRow, state: Pick<FilterState, "columns" | "rowNumbers">): { value: string; label: string }[] {
  const missing = !row.rowNumber && !state.columns.some((c) => c.name === row.column);
  return [
    ...(missing ? [{ value: row.column, label: row.column === "" ? "" : ConditionsTexts.missingColumn(row.column) }] : []),
    ...state.columns.map((c) => ({ value: c.name, label: c.name })),
    ...(state.rowNumbers || row.rowNumber ? [{ value: RowNumberKey, label: RowNumberCaption }] : []),
  ];
}

// A value's text box: a String condition's may be null (its toggle), the others' "" is null.
function ValueBox(props: { label: string; dataType: number; value: string | null; change(next: string | null): void }) {
  if (props.dataType === DataType.String) return <NullableText label={props.label} value={props.value} change={props.change} />;
  return <InputGroup size="small" aria-label={props.label} value={props.value ?? ""} onValueChange={(v) => props.change(v)} />;
}

function ConditionEditor(props: { row: ConditionRow; index: number; state: FilterState; flags: FilterFlags; error: string | null; change(row: ConditionRow): void; remove(): void }) {
  const { row, index: i, state, change } = props;
  const n = i + 1;
  const types = row.rowNumber ? RowNumberTypes : typesForColumn(state.columns.find((c) => c.name === row.column)?.dataType ?? DataType.None);
  const relations = relationsFor(row.dataType);
  const slots = slotsOf(row.relation);
  const sources = dateSourcesFor(row.dataType, state.fromData);
  const stringRelation = row.dataType === DataType.String || row.dataType === DataType.Variant;
  return (
    <>
      <tr className={props.error ? "condition-refused" : undefined}>
        <td>
          {i > 0 && (
            <HTMLSelect
              aria-label={`${ConditionsTexts.join} ${n}`}
              value={String(row.concatenation)}
              onChange={(e) => change({ ...row, concatenation: Number(e.currentTarget.value) })}
              options={state.joins.map((j) => ({ value: String(j), label: ConcatenationCaptions[j]! }))}
            />
          )}
        </td>
        <td>
          <HTMLSelect
            aria-label={`${ConditionsTexts.column} ${n}`}
            value={row.rowNumber ? RowNumberKey : row.column}
            onChange={(e) => {
              const v = e.currentTarget.value;
              const column = state.columns.find((c) => c.name === v);
              change(fitted({ ...row, rowNumber: v === RowNumberKey, column: v === RowNumberKey ? "" : v, dataType: v === RowNumberKey ? DataType.Integer : (column?.dataType ?? DataType.None) }, state.columns));
            }}
            options={columnOptions(row, state)}
          />
        </td>
        <td>
          <HTMLSelect
            aria-label={`${ConditionsTexts.dataType} ${n}`}
            value={String(row.dataType)}
            onChange={(e) => change(fitted({ ...row, dataType: Number(e.currentTarget.value) }, state.columns))}
            options={(types.length ? types : [row.dataType]).map((t) => ({ value: String(t), label: DataTypeCaptions[t] ?? String(t) }))}
          />
        </td>
        <td>
          <HTMLSelect
            aria-label={`${ConditionsTexts.relation} ${n}`}
            value={String(row.relation)}
            onChange={(e) => change({ ...row, relation: Number(e.currentTarget.value) })}
            options={(relations.length ? relations : [row.relation]).map((r) => ({ value: String(r), label: RelationCaptions[r] ?? String(r) }))}
          />
        </td>
        <td className="condition-values">
          {slots === "value" && <ValueBox label={`${ConditionsTexts.value} ${n}`} dataType={row.dataType} value={row.value} change={(v) => change({ ...row, value: v })} />}
          {slots === "range" && (
            <>
              <ValueBox label={`${ConditionsTexts.lower} ${n}`} dataType={row.dataType} value={row.lower} change={(v) => change({ ...row, lower: v })} />
              <ValueBox label={`${ConditionsTexts.upper} ${n}`} dataType={row.dataType} value={row.upper} change={(v) => change({ ...row, upper: v })} />
            </>
          )}
          {slots === "list" && <TextArea aria-label={`${ConditionsTexts.list} ${n}`} value={row.list} rows={3} onChange={(e) => change({ ...row, list: e.currentTarget.value })} />}
          {slots === "period" && (
            <>
              <NumericInput
                size="small"
                aria-label={`${ConditionsTexts.periodCount} ${n}`}
                value={row.periodCount}
                onValueChange={(v) => Number.isInteger(v) && change({ ...row, periodCount: v })}
              />
              <HTMLSelect
                aria-label={`${ConditionsTexts.periodType} ${n}`}
                value={String(row.periodType)}
                onChange={(e) => change({ ...row, periodType: Number(e.currentTarget.value) })}
                options={PeriodTypeCaptions.map((c, k) => ({ value: String(k), label: c }))}
              />
              <HTMLSelect
                aria-label={`${ConditionsTexts.dateSource} ${n}`}
                value={String(row.dateSource)}
                onChange={(e) => change({ ...row, dateSource: Number(e.currentTarget.value) })}
                options={(sources.includes(row.dateSource) ? sources : [...sources, row.dateSource]).map((k) => ({ value: String(k), label: DateSourceCaptions[k]! }))}
              />
              {row.dateSource === DateSource.Custom && (
                <InputGroup size="small" aria-label={`${ConditionsTexts.baseDate} ${n}`} placeholder="yyyy-mm-dd" value={row.baseDate} onValueChange={(v) => change({ ...row, baseDate: v })} />
              )}
            </>
          )}
          {stringRelation && slots !== "none" && slots !== "period" && (
            <Checkbox
              label={ConditionsTexts.caseSensitive}
              checked={row.caseSensitive}
              disabled={props.flags.useGlobalCaseSensitive}
              onChange={(e) => change({ ...row, caseSensitive: e.currentTarget.checked })}
            />
          )}
        </td>
        <td className="condition-text">{compareValueText(row)}</td>
        <td>
          <Button size="small" variant="minimal" icon="cross" aria-label={`${ConditionsTexts.remove} ${n}`} onClick={props.remove} />
        </td>
      </tr>
      {props.error && (
        <tr className="condition-error-row">
          <td colSpan={7}>
            <div className="inspector-error">{props.error}</div>
          </td>
        </tr>
      )}
    </>
  );
}

// The filter's switches as check boxes; a condition's own case box is off while the common
// flag is used.
function FlagsEditor({ flags, change }: { flags: FilterFlags; change(next: FilterFlags): void }) {
  return (
    <div className="conditions-flags">
      <Checkbox label={ConditionsTexts.filtered} checked={flags.filtered} onChange={(e) => change({ ...flags, filtered: e.currentTarget.checked })} />
      <Checkbox label={ConditionsTexts.globalCase} checked={flags.useGlobalCaseSensitive} onChange={(e) => change({ ...flags, useGlobalCaseSensitive: e.currentTarget.checked })} />
      <Checkbox
        label={ConditionsTexts.globalCaseSensitive}
        checked={flags.caseSensitive}
        disabled={!flags.useGlobalCaseSensitive}
        onChange={(e) => change({ ...flags, caseSensitive: e.currentTarget.checked })}
      />
    </div>
  );
}

// The conditions' table and its "Add a condition" button, over a filter read by readFilter: the
// rows shown, the error of each (null for a sound row), and what a change of the rows does; with
// changeFlags, the filter's switches (flags) above it. The wizard's conditions step and the
// table view's filter edit their conditions with it.
export function ConditionsTable({
  state,
  rows: shown,
  errors,
  change,
  flags = state.flags,
  changeFlags,
}: {
  state: FilterState;
  rows: readonly ConditionRow[];
  errors: readonly (string | null)[];
  change(next: readonly ConditionRow[]): void;
  flags?: FilterFlags;
  changeFlags?(next: FilterFlags): void;
}) {
  return (
    <>
      {changeFlags && <FlagsEditor flags={flags} change={changeFlags} />}
      {shown.length === 0 ? (
        <p className="condition-none">{ConditionsTexts.noConditions}</p>
      ) : (
        <HTMLTable compact bordered className="conditions-grid">
          <thead>
            <tr>
              <th>{ConditionsTexts.join}</th>
              <th>{ConditionsTexts.column}</th>
              <th>{ConditionsTexts.dataType}</th>
              <th>{ConditionsTexts.relation}</th>
              <th>{ConditionsTexts.value}</th>
              <th />
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((row, i) => (
              <ConditionEditor
                key={i}
                row={row}
                index={i}
                state={state}
                flags={flags}
                error={errors[i] ?? null}
                change={(r) => change(shown.map((x, k) => (k === i ? r : x)))}
                remove={() => change(shown.filter((_, k) => k !== i))}
              />
            ))}
          </tbody>
        </HTMLTable>
      )}
      <Button
        size="small"
        icon="add"
        text={ConditionsTexts.add}
        onClick={() => {
          const first = state.columns[0];
          const blank: ConditionRow = first ? fitted({ ...BlankCondition, column: first.name, dataType: first.dataType }, state.columns) : BlankCondition;
          change([...shown, blank]);
        }}
      />
    </>
  );
}

// The errors of the last finish, and the rows and switches kept, by open wizard (a step shown
// again shows what it kept; a write answers the rows written, with their items).
const lastErrors = new WeakMap<WizardScope, readonly (string | null)[]>();
interface KeptConditions {
  rows: readonly ConditionRow[];
  flags: FilterFlags;
}
const keptConditions = new WeakMap<WizardScope, Map<string, KeptConditions>>();

export function conditionsStep(options: { id?: string; title?: string; filter(scope: WizardScope): Promise<IQZFilterColumnCollection_Proxy | null> }): WizardStep {
  const id = options.id ?? "conditions";
  const key = `conditions:${id}`;
  const title = options.title ?? ConditionsTexts.title;
  function Conditions({ scope }: { scope: WizardScope }) {
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const [read, setRead] = useState<{ value?: FilterState | null; error?: string; loading: boolean }>({ loading: true });
    useEffect(() => {
      let alive = true;
      options
        .filter(scope)
        .then((f) => (f ? readFilter(f) : null))
        .then(
          (value) => alive && setRead({ value, loading: false }),
          (e: unknown) => alive && setRead({ error: message(e), loading: false }),
        );
      return () => {
        alive = false;
      };
    }, [scope]);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    if (!read.value) return <NonIdealState icon="filter" description={ConditionsTexts.noFilter} />;
    const state = read.value;
    let all = keptConditions.get(scope);
    if (!all) keptConditions.set(scope, (all = new Map()));
    const kept = all;
    const shown = (scope.session.dirty ? kept.get(key) : undefined) ?? { rows: state.rows, flags: state.flags };
    const errors = scope.session.refusal(key) ? (lastErrors.get(scope) ?? []) : [];
    const change = (next: KeptConditions) => {
      kept.set(key, next);
      heard();
      scope.session.keepChange(
        key,
        title,
        async () => {
          const now = kept.get(key) ?? next;
          try {
            const written = await writeConditions(state.filter, now.rows);
            if (kept.get(key) === now) kept.set(key, { ...now, rows: written });
            await writeFlags(state.filter, now.flags);
            lastErrors.delete(scope);
          } catch (e) {
            if (e instanceof ConditionErrors) lastErrors.set(scope, e.rows);
            throw e;
          }
        },
        async () => {
          const before = await readSnapshot(state.filter);
          return () => restoreSnapshot(state.filter, before);
        },
      );
    };
    return (
      <div className="wizard-conditions">
        <ConditionsTable
          state={state}
          rows={shown.rows}
          errors={errors}
          change={(rows) => change({ ...shown, rows })}
          flags={shown.flags}
          changeFlags={(flags) => change({ ...shown, flags })}
        />
        {scope.session.refusal(key) && <div className="inspector-error">{scope.session.refusal(key)}</div>}
      </div>
    );
  }
  return { id, title, render: (scope) => <Conditions scope={scope} /> };
}

// The filter a node's settings hold under a property (its group in the inspector): "Filter".
export function settingsFilter(name = "Filter"): (scope: WizardScope) => Promise<IQZFilterColumnCollection_Proxy | null> {
  const group: InspectorProperty = { name, caption: name, dataKind: DataKind.Interface, editor: "readonly", form: "field", readable: true, writable: false, indexed: false, group: true };
  return async (scope) => {
    const source = await scope.settings.child(group);
    const target = source ? await source.editor.get_OperatingReference() : null;
    return target ? target.$queryInterface(IQZFilterColumnCollection_Proxy) : null;
  };
}

export type { ConditionRow, VariantValue };
