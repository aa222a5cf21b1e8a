// The variables-to-table node's editor: the form of the table the node makes of its input's
// variables, "To columns" (one row, one column per variable) or "To rows" (one row per
// variable: its name, caption and value), and the variables the input receives.
import { IQZVariablesToDataComponentVendor_GUID } from "../../generated/qz.conversion";
import { doneStep, propertiesStep, variablesStep } from "../../wizards/steps";
import type { WizardVendor } from "../../wizards/wizard";

export const VariablesToDataVendorGuid = IQZVariablesToDataComponentVendor_GUID;

export const VariablesToDataTexts = {
  form: "Table form",
  kind: "Write the variables",
  input: "Input variables",
} as const;

export const VariablesToDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [
    propertiesStep({ id: "variables-to-data-form", title: VariablesToDataTexts.form, fields: [{ name: "ResultTableKind", caption: VariablesToDataTexts.kind }] }),
    variablesStep({ id: "variables-to-data-input", title: VariablesToDataTexts.input, port: "Variables" }),
    doneStep(),
  ],
};
