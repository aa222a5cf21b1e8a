// The editors of the export kinds, registered under their kinds' vendor GUIDs when the page
// loads.
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import type { WizardVendor } from "../wizards/wizard";
import { TextExportVendorGuid, TextExportWizard } from "./textfile/textfile";

export const ExportEditors: readonly (readonly [string, WizardVendor])[] = [[TextExportVendorGuid, TextExportWizard]];

for (const [guid, wizard] of ExportEditors) WizardVendorRegistry.register(guid, wizard);
