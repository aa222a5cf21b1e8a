// The grouping node's editor. Its columns step lists the input's columns: each one is not
// used, a dimension or a fact; a used column has its place in the output (its order, blank or
// negative for its own position); a fact has its aggregation functions and, with List, how the
// values are joined. Its settings step holds the node's own settings (sorted groups, the
// groups' values kept in memory). A fact without a function is the node's error when it runs.
import { Callout, Checkbox, HTMLSelect, HTMLTable, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZGroupDataColumnDefExtension_Proxy, IQZGroupDataEngine_Proxy } from "../../generated/qz.group.rpc";
import { IQZGroupDataComponentVendor_GUID } from "../../generated/qz.group";
import { doneStep, propertiesStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { keptStepState, settingsObject, useAsync } from "../shared";
import { tunedColumns } from "../tuned_columns";
import {
  type GroupColumn,
  type GroupColumnState,
  GroupFunction,
  GroupFunctionCaptions,
  GroupUsage,
  GroupUsageCaptions,
  SortDirectionCaptions,
  hasFunction,
  parseOrder,
  readGroupColumn,
  withFunction,
  writeGroupColumn,
} from "./group_columns";

export const GroupDataVendorGuid = IQZGroupDataComponentVendor_GUID;

export const GroupTexts = {
  columns: "Columns",
  settings: "Settings",
  column: "Column",
  use: "Use",
  order: "Order",
  functions: "Aggregation",
  list: "List options",
  separator: "Separator",
  uniqueOnly: "Only unique values",
  sort: "Sort the values",
  direction: "Sort direction",
  wrapper: "Wrapper",
  ownOrder: "(own)",
  badOrder: "An order is an integer (blank: the column's own position)",
  nothing: "Nothing reaches the input: link it and run its source",
  noNode: "The node is not a grouping node",
} as const;

async function groupColumns(scope: WizardScope): Promise<GroupColumn[]> {
  const engine = await settingsObject(scope, IQZGroupDataEngine_Proxy);
  if (!engine) throw new Error(GroupTexts.noNode);
  return tunedColumns(await engine.get_ColumnDefs(), IQZGroupDataColumnDefExtension_Proxy);
}

function ColumnRow(props: { column: GroupColumn; state: GroupColumnState; change(next: GroupColumnState): void; refusal: string | null }) {
  const { column, state, change } = props;
  const [orderText, setOrderText] = useState<string | null>(null);
  const shownOrder = orderText ?? (state.order < 0 ? "" : String(state.order));
  const orderBad = orderText !== null && orderText.trim() !== "" && parseOrder(orderText) === null;
  const used = state.usage === GroupUsage.Dimension || state.usage === GroupUsage.Fact;
  const fact = state.usage === GroupUsage.Fact;
  const known = GroupUsageCaptions.some(([u]) => u === state.usage);
  const label = column.caption;
  return (
    <tr data-column={column.name} className={used ? "group-used" : undefined}>
      <td>{label}</td>
      <td>
        <HTMLSelect
          aria-label={`${GroupTexts.use} ${label}`}
          value={String(known ? state.usage : GroupUsage.None)}
          onChange={(e) => change({ ...state, usage: Number(e.currentTarget.value) })}
          options={GroupUsageCaptions.map(([u, c]) => ({ value: String(u), label: c }))}
        />
      </td>
      <td>
        {used && (
          <InputGroup
            size="small"
            className="group-order"
            aria-label={`${GroupTexts.order} ${label}`}
            placeholder={GroupTexts.ownOrder}
            value={shownOrder}
            intent={orderBad ? "danger" : "none"}
            title={orderBad ? GroupTexts.badOrder : undefined}
            onValueChange={(v) => {
              setOrderText(v);
              const n = v.trim() === "" ? -1 : parseOrder(v);
              if (n !== null) change({ ...state, order: n });
            }}
          />
        )}
      </td>
      <td>
        {fact && (
          <div className="group-functions">
            {GroupFunctionCaptions.map((caption, f) => (
              <Checkbox key={f} inline label={caption} checked={hasFunction(state.functions, f)} onChange={(e) => change({ ...state, functions: withFunction(state.functions, f, e.currentTarget.checked) })} />
            ))}
          </div>
        )}
        {props.refusal && <div className="inspector-error">{props.refusal}</div>}
      </td>
      <td>
        {fact && hasFunction(state.functions, GroupFunction.List) && (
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
    </tr>
  );
}

function columnsStep(): WizardStep {
  const id = "group-columns";
  function Columns({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => {
      const columns = await groupColumns(scope);
      return { columns, states: await Promise.all(columns.map(readGroupColumn)) };
    }, [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const kept = keptStepState(scope, id, () => ({ edited: {} as Record<string, GroupColumnState> }));
    const [edited, setEdited] = useState(kept.edited);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { columns, states } = read.value!;
    if (columns.length === 0) return <NonIdealState icon="th-disconnect" description={GroupTexts.nothing} />;
    const key = (c: GroupColumn) => `group:${c.name}`;
    const change = (i: number, next: GroupColumnState) => {
      const column = columns[i]!;
      const before = states[i]!;
      setEdited((all) => (kept.edited = { ...all, [column.name]: next }));
      scope.session.keepChange(key(column), `${GroupTexts.column} ${column.caption}`, () => writeGroupColumn(column, before, next));
    };
    return (
      <HTMLTable compact bordered className="group-columns">
        <thead>
          <tr>
            <th>{GroupTexts.column}</th>
            <th>{GroupTexts.use}</th>
            <th>{GroupTexts.order}</th>
            <th>{GroupTexts.functions}</th>
            <th>{GroupTexts.list}</th>
          </tr>
        </thead>
        <tbody>
          {columns.map((c, i) => (
            <ColumnRow key={c.name} column={c} state={edited[c.name] ?? states[i]!} change={(next) => change(i, next)} refusal={scope.session.refusal(key(c))} />
          ))}
        </tbody>
      </HTMLTable>
    );
  }
  return { id, title: GroupTexts.columns, render: (scope) => <Columns scope={scope} /> };
}

export const GroupDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [
    columnsStep(),
    propertiesStep({
      id: "group-settings",
      title: GroupTexts.settings,
      fields: [{ name: "SortedResult" }, { name: "DimValuesCached" }],
    }),
    doneStep(),
  ],
};
