// The row filter's editor ("Row Filter"): its conditions in the wizards' shared conditions
// step, then a preview of the rows that pass: at most 25 of them, found among at most 1000
// scanned rows (the scan limit's message shown with the rows found until then). The preview
// writes the conditions kept first (the session's applyThen) and runs the input's source
// again, so that it shows what a run with them would pass.
import { Button, Callout, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { IQZFilterDataComponentVendor_GUID } from "../../generated/qz.rowfilter";
import { IQZFilterDataEngine_Proxy } from "../../generated/qz.rowfilter.rpc";
import { formatVariant } from "../../propedit/formats";
import { conditionsStep, settingsFilter } from "../../wizards/conditions";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { settingsObject } from "../shared";
import { type FilterPreview, PreviewMaxRows, runPreview } from "./preview";

// The row filter kind's vendor GUID (IQZFilterDataComponentVendor).
export const FilterDataVendorGuid = IQZFilterDataComponentVendor_GUID;

export const FilterDataTexts = {
  preview: "Preview",
  show: "Show the rows that pass",
  rows: (n: number) => (n === 1 ? "1 row passes" : `${n} rows pass`) + (n === PreviewMaxRows ? " (the first ones)" : ""),
  none: "No row passes",
  noNode: "The node is not a row filter",
  hint: "The preview writes the conditions to the node and shows the first rows that pass them.",
} as const;

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The conditions kept written, the input's source run again (a change of the settings closes
// what the node reads), then the preview.
export async function filterPreview(scope: WizardScope): Promise<FilterPreview> {
  return scope.session.applyThen(
    async () => {
      const engine = await settingsObject(scope, IQZFilterDataEngine_Proxy);
      if (!engine) throw new Error(FilterDataTexts.noNode);
      if (scope.access.inputs.length > 0) await scope.access.activateInputs();
      return runPreview(engine);
    },
    { read: true },
  );
}

function PreviewView({ scope }: { scope: WizardScope }) {
  const [state, setState] = useState<{ busy: boolean; preview?: FilterPreview; error?: string }>({ busy: false });
  const show = async () => {
    setState({ busy: true });
    try {
      setState({ busy: false, preview: await filterPreview(scope) });
    } catch (e) {
      setState({ busy: false, error: message(e) });
    }
  };
  const { preview } = state;
  return (
    <div className="filterdata-preview">
      <p className="filterdata-hint">{FilterDataTexts.hint}</p>
      <Button icon="eye-open" text={FilterDataTexts.show} loading={state.busy} onClick={() => void show()} />
      {state.busy && <Spinner size={20} />}
      {state.error !== undefined && (
        <Callout intent="danger" className="filterdata-error">
          {state.error}
        </Callout>
      )}
      {preview?.limit && (
        <Callout intent="warning" className="filterdata-limit">
          {preview.limit}
        </Callout>
      )}
      {preview &&
        (preview.rows.length === 0 ? (
          <NonIdealState icon="filter-remove" description={FilterDataTexts.none} className="filterdata-none" />
        ) : (
          <>
            <p className="filterdata-count">{FilterDataTexts.rows(preview.rows.length)}</p>
            <div className="wizard-preview">
              <HTMLTable compact striped className="filterdata-rows">
                <thead>
                  <tr>
                    {preview.columns.map((c, k) => (
                      <th key={k}>{c}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {preview.rows.map((row, r) => (
                    <tr key={r}>
                      {row.map((v, k) => (
                        <td key={k}>{formatVariant(v)}</td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </HTMLTable>
            </div>
          </>
        ))}
    </div>
  );
}

export function filterPreviewStep(): WizardStep {
  return { id: "filter-preview", title: FilterDataTexts.preview, render: (scope) => <PreviewView scope={scope} /> };
}

export const FilterDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [conditionsStep({ filter: settingsFilter() }), filterPreviewStep(), doneStep()],
};
