// The node execution editor: the node it runs (the module's referring vendor of that node),
// whether it keeps a configuration of its own, and the settings of the node it runs.
import { doneStep, genericComponentStep } from "../../wizards/steps";
import type { WizardVendor } from "../../wizards/wizard";
import { componentPropertiesStep, sourceNodeStep } from "../shared";

// The execute node kind's vendor GUID (IQZExecNodeComponentVendor).
export const ExecNodeVendorGuid = "{F2B7B8C5-AC4B-403F-A99E-D64FB4AE0D10}";

export const ExecNodeTexts = {
  execution: "Execution",
  sourceSettings: "Settings of the node run",
} as const;

export const ExecNodeWizard: WizardVendor = {
  steps: () => [
    sourceNodeStep(),
    componentPropertiesStep({ id: "execution", title: ExecNodeTexts.execution, fields: [{ name: "SaveOwnConfiguration", caption: "Сохранять конфигурацию выполняемого узла" }] }),
    genericComponentStep(ExecNodeTexts.sourceSettings),
    doneStep(),
  ],
};
