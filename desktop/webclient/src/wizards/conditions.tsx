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
import { DataType } from "../propedit/formats";
import { DataKind, type InspectorProperty } from "../propinspector/properties";
import type { VariantValue } from "../rpc/variant";
import {
  BlankCondition,
  ConcatenationCaptions,
  type ConditionRow,
  DataTypeCaptions,
  DateSource,
  DateSourceCaptions,
  PeriodTypeCaptions,
  RelationCaptions,
  RowNumberCaption,
  RowNumberTypes,
  compareValueText,
  dateText,
  listValues,
  parseValue,
  relationsFor,
  slotsOf,
  typesForColumn,
  valueText,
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
  refused: "Conditions with errors are not taken: the errors are shown under their rows",
} as const;

export interface FilterColumn {
  readonly name: string;
  readonly dataType: number;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const RowNumbererRowNumber = 1;

export async function readConditions(filter: IQZFilterColumnCollection_Proxy): Promise<ConditionRow[]> {
  const rows: ConditionRow[] = [];
  const count = await filter.get_Count();
  for (let i = 0; i < count; ++i) {
    const item = await filter.getItem(i);
    if (!item) continue;
    const list = await item.get_CompareValueList();
    rows.push({
      concatenation: await item.get_ConcatenationType(),
      rowNumber: (await item.get_RowNumberer()) === RowNumbererRowNumber,
      column: await item.get_Name(),
      dataType: await item.get_DataType(),
      relation: await item.get_RelationType(),
      caseSensitive: await item.get_CaseSensitive(),
      value: valueText(await item.get_CompareValue()),
      lower: valueText(await item.get_CompareValueLowerBound()),
      upper: valueText(await item.get_CompareValueUpperBound()),
      list: (list ?? []).map(valueText).join("\n"),
      periodType: await item.get_CompareValuePeriodType(),
      periodCount: await item.get_CompareValuePeriodCount(),
      dateSource: await item.get_CompareValuePeriodDateSourceType(),
      baseDate: dateText(await item.get_CompareValuePeriodBaseDate()),
    });
  }
  return rows;
}

// Writes one condition into an item: the values only of its relation's slots.
async function writeCondition(item: IQZFilterColumnItem_Proxy, row: ConditionRow): Promise<void> {
  await item.set_RowNumberer(row.rowNumber ? RowNumbererRowNumber : 0);
  if (!row.rowNumber) await item.set_Name(row.column);
  await item.set_DataType(row.dataType);
  await item.set_RelationType(row.relation);
  await item.set_ConcatenationType(row.concatenation);
  await item.set_CaseSensitive(row.caseSensitive);
  switch (slotsOf(row.relation)) {
    case "value":
      await item.set_CompareValue(parseValue(row.value, row.dataType));
      break;
    case "range":
      await item.set_CompareValueLowerBound(parseValue(row.lower, row.dataType));
      await item.set_CompareValueUpperBound(parseValue(row.upper, row.dataType));
      break;
    case "list":
      await item.set_CompareValueList(listValues(row.list, row.dataType));
      break;
    case "period": {
      await item.set_CompareValuePeriodType(row.periodType);
      await item.set_CompareValuePeriodCount(row.periodCount);
      await item.set_CompareValuePeriodDateSourceType(row.dateSource);
      if (row.dateSource === DateSource.Custom) {
        const base = parseValue(row.baseDate, DataType.DateTime) as { value: number } | null;
        await item.set_CompareValuePeriodBaseDate(base ? Number(base.value) : 0);
      }
      break;
    }
    default:
      break;
  }
}

async function writeAll(filter: IQZFilterColumnCollection_Proxy, rows: readonly ConditionRow[]): Promise<(string | null)[]> {
  for (let i = (await filter.get_Count()) - 1; i >= 0; --i) await filter.Delete(i);
  const errors: (string | null)[] = [];
  for (const row of rows) {
    const item = await filter.get_Add();
    if (!item) throw new Error(ConditionsTexts.noFilter);
    try {
      await writeCondition(item, row);
      await item.Verify();
      errors.push(null);
    } catch (e) {
      errors.push(message(e));
    }
  }
  return errors;
}

// Writes the rows and verifies every condition; when one fails, the filter gets its former
// conditions back and the errors (one per row, null for a sound row) are thrown.
export class ConditionErrors extends Error {
  constructor(readonly rows: readonly (string | null)[]) {
    super(ConditionsTexts.refused);
  }
}

export async function writeConditions(filter: IQZFilterColumnCollection_Proxy, rows: readonly ConditionRow[]): Promise<void> {
  const before = await readConditions(filter);
  const errors = await writeAll(filter, rows);
  if (errors.every((e) => e === null)) return;
  await writeAll(filter, before);
  throw new ConditionErrors(errors);
}

export interface FilterState {
  readonly filter: IQZFilterColumnCollection_Proxy;
  readonly rows: ConditionRow[];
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
    columns,
    rowNumbers: await filter.get_RowNumberSupport(),
    fromData: await filter.get_DatePeriodFromDataSupport(),
    joins: joins.length ? joins : [0, 1],
  };
}

const RowNumberKey = "\u0001row";

// A row changed so that its type and relation stay ones its column and type allow.
function fitted(row: ConditionRow, columns: readonly FilterColumn[]): ConditionRow {
  const types = row.rowNumber ? RowNumberTypes : typesForColumn(columns.find((c) => c.name === row.column)?.dataType ?? DataType.None);
  const dataType = types.includes(row.dataType) ? row.dataType : (types[0] ?? DataType.None);
  const relations = relationsFor(dataType);
  const relation = relations.includes(row.relation) ? row.relation : (relations.includes(4) ? 4 : (relations[0] ?? row.relation));
  return { ...row, dataType, relation };
}

function ConditionEditor(props: { row: ConditionRow; index: number; state: FilterState; error: string | null; change(row: ConditionRow): void; remove(): void }) {
  const { row, index: i, state, change } = props;
  const n = i + 1;
  const types = row.rowNumber ? RowNumberTypes : typesForColumn(state.columns.find((c) => c.name === row.column)?.dataType ?? DataType.None);
  const relations = relationsFor(row.dataType);
  const slots = slotsOf(row.relation);
  const sources = state.fromData ? [0, 1, 2] : [0, 2];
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
            options={[
              ...(row.column === "" && !row.rowNumber ? [{ value: "", label: "" }] : []),
              ...state.columns.map((c) => ({ value: c.name, label: c.name })),
              ...(state.rowNumbers ? [{ value: RowNumberKey, label: RowNumberCaption }] : []),
            ]}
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
          {slots === "value" && <InputGroup size="small" aria-label={`${ConditionsTexts.value} ${n}`} value={row.value} onValueChange={(v) => change({ ...row, value: v })} />}
          {slots === "range" && (
            <>
              <InputGroup size="small" aria-label={`${ConditionsTexts.lower} ${n}`} value={row.lower} onValueChange={(v) => change({ ...row, lower: v })} />
              <InputGroup size="small" aria-label={`${ConditionsTexts.upper} ${n}`} value={row.upper} onValueChange={(v) => change({ ...row, upper: v })} />
            </>
          )}
          {slots === "list" && <TextArea aria-label={`${ConditionsTexts.list} ${n}`} value={row.list} rows={3} onChange={(e) => change({ ...row, list: e.currentTarget.value })} />}
          {slots === "period" && (
            <>
              <NumericInput
                size="small"
                aria-label={`${ConditionsTexts.periodCount} ${n}`}
                value={row.periodCount}
                min={0}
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
                options={sources.map((k) => ({ value: String(k), label: DateSourceCaptions[k]! }))}
              />
              {row.dateSource === DateSource.Custom && (
                <InputGroup size="small" aria-label={`${ConditionsTexts.baseDate} ${n}`} placeholder="yyyy-mm-dd" value={row.baseDate} onValueChange={(v) => change({ ...row, baseDate: v })} />
              )}
            </>
          )}
          {stringRelation && slots !== "none" && slots !== "period" && (
            <Checkbox label={ConditionsTexts.caseSensitive} checked={row.caseSensitive} onChange={(e) => change({ ...row, caseSensitive: e.currentTarget.checked })} />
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

// The conditions' table and its "Add a condition" button, over a filter read by readFilter: the
// rows shown, the error of each (null for a sound row), and what a change of the rows does. The
// wizard's conditions step and the table view's filter edit their conditions with it.
export function ConditionsTable({ state, rows: shown, errors, change }: { state: FilterState; rows: readonly ConditionRow[]; errors: readonly (string | null)[]; change(next: readonly ConditionRow[]): void }) {
  return (
    <>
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

// The errors of the last finish, and the rows kept, by open wizard (a step shown again shows
// the rows it kept).
const lastErrors = new WeakMap<WizardScope, readonly (string | null)[]>();
const keptRows = new WeakMap<WizardScope, Map<string, readonly ConditionRow[]>>();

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
    const [rows, setRows] = useState<readonly ConditionRow[] | null>(() => (scope.session.dirty ? (keptRows.get(scope)?.get(key) ?? null) : null));
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    if (!read.value) return <NonIdealState icon="filter" description={ConditionsTexts.noFilter} />;
    const state = read.value;
    const shown = rows ?? state.rows;
    const errors = scope.session.refusal(key) ? (lastErrors.get(scope) ?? []) : [];
    const change = (next: readonly ConditionRow[]) => {
      setRows(next);
      let kept = keptRows.get(scope);
      if (!kept) keptRows.set(scope, (kept = new Map()));
      kept.set(key, next);
      scope.session.keepChange(key, title, async () => {
        try {
          await writeConditions(state.filter, next);
          lastErrors.delete(scope);
        } catch (e) {
          if (e instanceof ConditionErrors) lastErrors.set(scope, e.rows);
          throw e;
        }
      });
    };
    return (
      <div className="wizard-conditions">
        <ConditionsTable state={state} rows={shown} errors={errors} change={change} />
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
