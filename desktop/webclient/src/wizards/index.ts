// The wizard frame's registration surface. A node kind's editor registers under the kind's
// vendor GUID when its module loads:
//
//   WizardVendorRegistry.register("{...vendor GUID...}", {
//     activateInputs: true,                       // run the inputs' sources first
//     steps: (scope) => [propertiesStep({ fields: [{ name: "Enabled", form: "radio" }] }), doneStep()],
//   });
//
// or, without a GUID, under the one its type information names (a wizard's own `guid`, or a
// wizard class's static `guid`, of which the registry makes the wizard):
//
//   class LoopWizard implements WizardVendor { static readonly guid = "{...}"; steps() { ... } }
//   WizardVendorRegistry.register(LoopWizard);
//
// A kind without one is edited by the generic component step. The registries and the shared
// steps are also the page's namespaces qz.wizards and qz.viewers, for modules the page loads
// later (and for the end-to-end tests, which register a wizard of the test build's node).
import { ViewVendorRegistry } from "../registries/view_vendors";
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import { GenericComponentWizard } from "./generic";
import * as steps from "./steps";
// The editors of the node and connection kinds register themselves.
import "../components";
import "../connections";
import "../imports";
import "../exports";
import "../viewers";

export { ViewVendorRegistry, WizardVendorRegistry, GenericComponentWizard, steps };
export type { WizardAccess, WizardScope, WizardStep, WizardVendor } from "./wizard";

interface Namespaces {
  wizards?: object;
  viewers?: object;
}
const page = globalThis as { qz?: Namespaces };
page.qz = {
  ...page.qz,
  wizards: { WizardVendorRegistry, GenericComponentWizard, steps },
  viewers: { ViewVendorRegistry },
};
