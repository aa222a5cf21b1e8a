// The editors of the export kinds, registered under their kinds' vendor GUIDs when the page
// loads.
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import type { WizardVendor } from "../wizards/wizard";
import { ExportNativeVendorGuid, ExportNativeWizard } from "./nativefile";
import { TextExportVendorGuid, TextExportWizard } from "./textfile/textfile";

export const ExportEditors: readonly (readonly [string, WizardVendor])[] = [
  [TextExportVendorGuid, TextExportWizard],
  [ExportNativeVendorGuid, ExportNativeWizard],
];

for (const [guid, wizard] of ExportEditors) WizardVendorRegistry.register(guid, wizard);
