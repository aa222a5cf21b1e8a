// The lag node's editor: for each input column how many previous rows (history) and following
// rows (forecast) become columns beside it, and what happens to the rows at the table's edges
// that lack some of these values (kept, the added ones deleted, or all incomplete ones deleted).
import { Callout, HTMLTable, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZSlidingWindowColumnDefExtension_Proxy, IQZSlidingWindowEngine_Proxy } from "../../generated/qz.lag.rpc";
import { IQZSlidingWindowComponentVendor_GUID } from "../../generated/qz.lag";
import { PropertyGrid } from "../../propinspector/PropertyGrid";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { keptStepState, settingsObject, useAsync } from "../shared";
import { tunedColumns } from "../tuned_columns";
import { type LagColumn, type LagState, parseDepth, readLag, writeLag } from "./lag_columns";

export const SlidingWindowVendorGuid = IQZSlidingWindowComponentVendor_GUID;

export const LagTexts = {
  lag: "Lag",
  column: "Column",
  history: "History",
  forecast: "Forecast",
  incomplete: "Incomplete rows",
  badDepth: "A number of rows is a whole number",
  nothing: "Nothing reaches the input: link it and run its source",
  noNode: "The node is not a lag node",
} as const;

async function lagColumns(scope: WizardScope): Promise<LagColumn[]> {
  const engine = await settingsObject(scope, IQZSlidingWindowEngine_Proxy);
  if (!engine) throw new Error(LagTexts.noNode);
  return tunedColumns(await engine.get_ColumnDefs(), IQZSlidingWindowColumnDefExtension_Proxy);
}

function DepthField(props: { label: string; value: number; change(n: number): void }) {
  const [text, setText] = useState<string | null>(null);
  const bad = text !== null && parseDepth(text) === null;
  return (
    <InputGroup
      size="small"
      className="lag-depth"
      aria-label={props.label}
      value={text ?? String(props.value)}
      intent={bad ? "danger" : "none"}
      title={bad ? LagTexts.badDepth : undefined}
      onValueChange={(v) => {
        setText(v);
        const n = parseDepth(v);
        if (n !== null) props.change(n);
      }}
    />
  );
}

function lagStep(): WizardStep {
  const id = "lag-columns";
  function Lag({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => {
      const columns = await lagColumns(scope);
      return { columns, states: await Promise.all(columns.map(readLag)) };
    }, [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const kept = keptStepState(scope, id, () => ({ edited: {} as Record<string, LagState> }));
    const [edited, setEdited] = useState(kept.edited);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { columns, states } = read.value!;
    const key = (c: LagColumn) => `lag:${c.name}`;
    const change = (i: number, next: LagState) => {
      const column = columns[i]!;
      const before = states[i]!;
      setEdited((all) => (kept.edited = { ...all, [column.name]: next }));
      scope.session.keepChange(key(column), `${LagTexts.column} ${column.caption}`, () => writeLag(column, before, next));
    };
    return (
      <div className="lag-step">
        {columns.length === 0 ? (
          <NonIdealState icon="th-disconnect" description={LagTexts.nothing} />
        ) : (
          <HTMLTable compact bordered className="lag-columns">
            <thead>
              <tr>
                <th>{LagTexts.column}</th>
                <th>{LagTexts.history}</th>
                <th>{LagTexts.forecast}</th>
              </tr>
            </thead>
            <tbody>
              {columns.map((c, i) => {
                const state = edited[c.name] ?? states[i]!;
                const refusal = scope.session.refusal(key(c));
                return (
                  <tr key={c.name} data-column={c.name}>
                    <td>{c.caption}</td>
                    <td>
                      <DepthField label={`${LagTexts.history} ${c.caption}`} value={state.history} change={(n) => change(i, { ...state, history: n })} />
                    </td>
                    <td>
                      <DepthField label={`${LagTexts.forecast} ${c.caption}`} value={state.forecast} change={(n) => change(i, { ...state, forecast: n })} />
                      {refusal && <div className="inspector-error">{refusal}</div>}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </HTMLTable>
        )}
        <section className="component-section">
          <PropertyGrid source={scope.settings} enums={scope.enums} fields={[{ name: "IncompleteRecordsProcessing", caption: LagTexts.incomplete }]} />
        </section>
      </div>
    );
  }
  return { id, title: LagTexts.lag, render: (scope) => <Lag scope={scope} /> };
}

export const SlidingWindowWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [lagStep(), doneStep()],
};
