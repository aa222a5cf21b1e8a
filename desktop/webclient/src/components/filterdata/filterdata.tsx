// The row filter's editor ("Row Filter"): its conditions in the wizards' shared conditions
// step, then a preview of the rows that pass: at most 25 of them, found among at most 1000
// scanned rows (the scan limit's message shown with the rows found until then). The preview
// writes the conditions kept first (the session's applyThen) and runs the input's source
// again, so that it shows what a run with them would pass.
import { IQZFilterDataComponentVendor_GUID } from "../../generated/qz.rowfilter";
import { IQZFilterDataEngine_Proxy } from "../../generated/qz.rowfilter.rpc";
import { conditionsStep, settingsFilter } from "../../wizards/conditions";
import { doneStep, previewStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { settingsPreview } from "../shared";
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

// The conditions kept written, the input's source run again (a change of the settings closes
// what the node reads), then the preview.
export async function filterPreview(scope: WizardScope): Promise<FilterPreview> {
  return settingsPreview(scope, IQZFilterDataEngine_Proxy, FilterDataTexts.noNode, runPreview);
}

export function filterPreviewStep(): WizardStep {
  return previewStep({
    id: "filter-preview",
    title: FilterDataTexts.preview,
    prefix: "filterdata",
    texts: { ...FilterDataTexts, empty: FilterDataTexts.none },
    emptyIcon: "filter-remove",
    read: filterPreview,
    notice: (preview) => preview.limit,
  });
}

export const FilterDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [conditionsStep({ filter: settingsFilter() }), filterPreviewStep(), doneStep()],
};
