// The wizard of a node kind that registered none: the generic component step, every published
// setting of the node in the property grid.
import { genericComponentStep } from "./steps";
import type { WizardVendor } from "./wizard";

export const GenericComponentWizard: WizardVendor = {
  steps: () => [genericComponentStep()],
};
