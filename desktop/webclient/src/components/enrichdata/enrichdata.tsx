// The enrichment's editor: the union's steps (prefixes, the key links of the guides, the guide
// inputs), every link holding a column of the main table.
import { IQZEnrichDataComponentVendor_GUID } from "../../generated/qz.union";
import type { WizardVendor } from "../../wizards/wizard";
import { tableUnionSteps } from "../uniondata/table_union";

export const EnrichDataVendorGuid = IQZEnrichDataComponentVendor_GUID;

export const EnrichDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => tableUnionSteps("Enrich Data"),
};
