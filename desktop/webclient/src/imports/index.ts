// The editors of the import kinds, registered under their kinds' vendor GUIDs when the page
// loads.
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import type { WizardVendor } from "../wizards/wizard";
import { ImportNativeVendorGuid, ImportNativeWizard } from "./nativefile";
import { TextImportVendorGuid, TextImportWizard } from "./textfile/textfile";

export const ImportEditors: readonly (readonly [string, WizardVendor])[] = [
  [TextImportVendorGuid, TextImportWizard],
  [ImportNativeVendorGuid, ImportNativeWizard],
];

for (const [guid, wizard] of ImportEditors) WizardVendorRegistry.register(guid, wizard);
