// The table-to-variables node's editor. Its columns step splits the input's columns into those
// not used and the "Variables": a column moved in gets Sum (Float, Integer) or Only when it
// has no functions yet, a column moved out loses its functions; the used columns are listed by
// their Order as the node orders their variables, each with its Order
// and the functions its type allows and, with List, how the values are joined. Leaving the
// columns step checks the settings with the node's own check (Verify), the settings written
// first and written back on Cancel; a failing check holds Next and Finish.
import { Button, Callout, Checkbox, HTMLSelect, HTMLTable, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZDataToVariablesComponentVendor_GUID } from "../../generated/qz.conversion";
import { IQZDataToVariablesEngine_Proxy } from "../../generated/qz.conversion.rpc";
import { IQZGroupDataColumnDefExtension_Proxy } from "../../generated/qz.group.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { GroupTexts } from "../groupdata/groupdata";
import { type GroupColumn, type GroupColumnState, GroupFunction, GroupFunctionCaptions, SortDirectionCaptions, hasFunction, parseOrder, readGroupColumn, withFunction, writeGroupColumn } from "../groupdata/group_columns";
import { keptStepState, settingsObject, useAsync } from "../shared";
import { tunedColumns } from "../tuned_columns";
import { VariablesUsage, moved, offeredFunctions, shownOrder, variableNames, variablesOrder } from "./variables_columns";

export const DataToVariablesVendorGuid = IQZDataToVariablesComponentVendor_GUID;

export const DataToVariablesTexts = {
  columns: "Columns",
  unused: "Columns not used",
  variables: "Variables",
  add: "Add",
  remove: "Remove",
  check: "Check",
  checking: "Checking the settings",
  complete: "The settings are complete",
  noVariables: "No column is used yet",
  noNode: "The node is not a table-to-variables node",
  // The default order: blank shows it, and it comes before every order from 0.
  defaultOrder: "-1",
  orderHint: "The variables follow Order, the lowest first (blank: -1), equal orders in column order",
  badOrder: "An order is an integer (blank: -1, before every order from 0)",
} as const;

export interface Column {
  readonly column: GroupColumn;
  readonly dataType: number;
}

async function readColumns(scope: WizardScope): Promise<{ columns: Column[]; states: GroupColumnState[] }> {
  const engine = await settingsObject(scope, IQZDataToVariablesEngine_Proxy);
  if (!engine) throw new Error(DataToVariablesTexts.noNode);
  const tuned = await tunedColumns(await engine.get_ColumnDefs(), IQZGroupDataColumnDefExtension_Proxy);
  const columns = await Promise.all(tuned.map(async (column) => ({ column, dataType: await column.def.get_DataType() })));
  return { columns, states: await Promise.all(tuned.map(readGroupColumn)) };
}

function VariableRow(props: { column: Column; state: GroupColumnState; names: readonly string[]; change(next: GroupColumnState): void; refusal: string | null; typing(on: boolean): void }) {
  const { column, state, change } = props;
  const label = column.column.caption;
  const [orderText, setOrderText] = useState<string | null>(null);
  const orderShown = orderText ?? shownOrder(state.order);
  const orderBad = orderText !== null && orderText.trim() !== "" && parseOrder(orderText) === null;
  return (
    <tr data-column={column.column.name}>
      <td>{label}</td>
      <td>
        <InputGroup
          size="small"
          className="group-order"
          aria-label={`${GroupTexts.order} ${label}`}
          placeholder={DataToVariablesTexts.defaultOrder}
          value={orderShown}
          intent={orderBad ? "danger" : "none"}
          title={orderBad ? DataToVariablesTexts.badOrder : DataToVariablesTexts.orderHint}
          onFocus={() => props.typing(true)}
          onBlur={() => props.typing(false)}
          onValueChange={(v) => {
            setOrderText(v);
            const n = v.trim() === "" ? -1 : parseOrder(v);
            if (n !== null) change({ ...state, order: n });
          }}
        />
      </td>
      <td>
        <div className="group-functions">
          {offeredFunctions(column.dataType).map((f) => (
            <Checkbox key={f} inline label={GroupFunctionCaptions[f]} checked={hasFunction(state.functions, f)} onChange={(e) => change({ ...state, functions: withFunction(state.functions, f, e.currentTarget.checked) })} />
          ))}
        </div>
        <div className="variables-names">{props.names.join(", ")}</div>
        {props.refusal && <div className="inspector-error">{props.refusal}</div>}
      </td>
      <td>
        {hasFunction(state.functions, GroupFunction.List) && (
          <div className="group-list">
            <label className="bp6-label bp6-inline">
              {GroupTexts.separator}
              <InputGroup size="small" aria-label={`${GroupTexts.separator} ${label}`} value={state.separator} onValueChange={(v) => change({ ...state, separator: v })} />
            </label>
            <Checkbox label={GroupTexts.uniqueOnly} checked={state.uniqueOnly} onChange={(e) => change({ ...state, uniqueOnly: e.currentTarget.checked })} />
            <Checkbox label={GroupTexts.sort} checked={state.sort} onChange={(e) => change({ ...state, sort: e.currentTarget.checked })} />
            {state.sort && (
              <HTMLSelect
                aria-label={`${GroupTexts.direction} ${label}`}
                value={String(state.sortDirection)}
                onChange={(e) => change({ ...state, sortDirection: Number(e.currentTarget.value) })}
                options={SortDirectionCaptions.map((c, i) => ({ value: String(i), label: c }))}
              />
            )}
            <label className="bp6-label bp6-inline">
              {GroupTexts.wrapper}
              <InputGroup size="small" aria-label={`${GroupTexts.wrapper} ${label}`} value={state.wrapper} onValueChange={(v) => change({ ...state, wrapper: v })} />
            </label>
          </div>
        )}
      </td>
      <td>
        <Button small aria-label={`${DataToVariablesTexts.remove} ${label}`} icon="arrow-left" onClick={() => change(moved(state, column.dataType, false))} />
      </td>
    </tr>
  );
}

// The used columns in the order of their variables (by Order, the lowest first, ties in column
// order, as the node orders them), each with the names of its variables. `columns` holds every
// column with its index and state; those not used are left out. While an Order is being typed
// the rows keep the order they had (a row moved under the caret would lose it); they take their
// new places when the field is left.
export function VariablesTable(props: { columns: readonly { c: Column; i: number; state: GroupColumnState }[]; change(i: number, next: GroupColumnState): void; refusal(c: Column): string | null }) {
  const [held, setHeld] = useState<readonly string[] | null>(null);
  const ordered = variablesOrder(props.columns);
  const place = (name: string) => (held && held.includes(name) ? held.indexOf(name) : Number.MAX_SAFE_INTEGER);
  const used = held ? ordered.map((x, k) => ({ x, k })).sort((a, b) => place(a.x.c.column.name) - place(b.x.c.column.name) || a.k - b.k).map(({ x }) => x) : ordered;
  const typing = (on: boolean) => setHeld(on ? used.map(({ c }) => c.column.name) : null);
  const names = variableNames(used.map(({ c, state }) => ({ name: c.column.name, functions: state.functions })));
  if (used.length === 0) return <p>{DataToVariablesTexts.noVariables}</p>;
  return (
    <HTMLTable compact bordered className="variables-used">
      <thead>
        <tr>
          <th>{GroupTexts.column}</th>
          <th>{GroupTexts.order}</th>
          <th>{GroupTexts.functions}</th>
          <th>{GroupTexts.list}</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {used.map(({ c, i, state }, j) => (
          <VariableRow key={c.column.name} column={c} state={state} names={names[j] ?? []} change={(next) => props.change(i, next)} refusal={props.refusal(c)} typing={typing} />
        ))}
      </tbody>
    </HTMLTable>
  );
}

// The column's settings as the node has them now (its usage read again).
async function serverState(column: GroupColumn): Promise<GroupColumnState> {
  return { ...(await readGroupColumn(column)), usage: await column.def.get_UsageType() };
}

function columnsStep(): WizardStep {
  const id = "data-to-variables-columns";
  function Columns({ scope }: { scope: WizardScope }) {
    const read = useAsync(() => readColumns(scope), [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const kept = keptStepState(scope, id, () => ({ edited: {} as Record<string, GroupColumnState> }));
    const [edited, setEdited] = useState(kept.edited);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { columns, states } = read.value!;
    if (columns.length === 0) return <NonIdealState icon="th-disconnect" description={GroupTexts.nothing} />;
    const key = (c: Column) => `variables:${c.column.name}`;
    const stateOf = (i: number) => edited[columns[i]!.column.name] ?? states[i]!;
    const change = (i: number, next: GroupColumnState) => {
      const column = columns[i]!;
      const before = states[i]!;
      setEdited((all) => (kept.edited = { ...all, [column.column.name]: next }));
      // Written before Finish by the check: Cancel writes back the settings the column had.
      scope.session.keepChange(
        key(column),
        `${GroupTexts.column} ${column.column.caption}`,
        () => writeGroupColumn(column.column, before, next),
        async () => {
          const found = await serverState(column.column);
          return async () => writeGroupColumn(column.column, await serverState(column.column), found);
        },
      );
    };
    const all = columns.map((c, i) => ({ c, i, state: stateOf(i) }));
    const unused = columns.map((c, i) => ({ c, i })).filter(({ i }) => stateOf(i).usage !== VariablesUsage.Active);
    return (
      <div className="variables-columns">
        <h4>{DataToVariablesTexts.unused}</h4>
        <HTMLTable compact bordered className="variables-unused">
          <tbody>
            {unused.map(({ c, i }) => (
              <tr key={c.column.name} data-column={c.column.name}>
                <td>{c.column.caption}</td>
                <td>
                  <Button small aria-label={`${DataToVariablesTexts.add} ${c.column.caption}`} icon="arrow-right" onClick={() => change(i, moved(stateOf(i), c.dataType, true))} />
                </td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
        <h4>{DataToVariablesTexts.variables}</h4>
        <VariablesTable columns={all} change={change} refusal={(c) => scope.session.refusal(key(c))} />
      </div>
    );
  }
  return { id, title: DataToVariablesTexts.columns, render: (scope) => <Columns scope={scope} /> };
}

// The node's check of the settings (Verify), kept by the session as a check: it runs after the
// column changes whenever this step shows (they are written first, restorably: Cancel writes
// back what they replaced) and again at Finish. While it is under way or refused the step holds
// Next and Finish, its text shown.
const CheckKey = "data-to-variables:check";

function keepCheck(scope: WizardScope): void {
  scope.session.keepCheck(CheckKey, DataToVariablesTexts.check, async () => {
    const engine = await settingsObject(scope, IQZDataToVariablesEngine_Proxy);
    if (!engine) throw new Error(DataToVariablesTexts.noNode);
    await engine.Verify();
  });
}

function checkStep(): WizardStep {
  function Check({ scope }: { scope: WizardScope }) {
    const checked = useAsync(async () => {
      keepCheck(scope);
      return scope.session.check(CheckKey);
    }, [scope]);
    if (checked.loading) return <Spinner size={24} aria-label={DataToVariablesTexts.checking} />;
    const error = checked.error ?? checked.value;
    if (error) return <Callout intent="danger" className="variables-check">{error}</Callout>;
    return <Callout intent="success" className="variables-check">{DataToVariablesTexts.complete}</Callout>;
  }
  return { id: "data-to-variables-check", title: DataToVariablesTexts.check, render: (scope) => <Check scope={scope} />, held: (scope) => scope.session.held(CheckKey) };
}

export const DataToVariablesWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [columnsStep(), checkStep(), doneStep()],
};
