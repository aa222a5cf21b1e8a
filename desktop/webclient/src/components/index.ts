// The editors of the node kinds, registered under their kinds' vendor GUIDs when the page
// loads (the connection kinds' are in ../connections).
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import { ConditionVendorGuid, ConditionWizard } from "./condition/condition";
import { ExecCmdVendorGuid, ExecCmdWizard } from "./execcmd/execcmd";
import { ExecNodeVendorGuid, ExecNodeWizard } from "./execnode/execnode";
import { LoopVendorGuid, LoopWizard } from "./loop/loop";
import { PartitionVendorGuid, PartitionWizard } from "./partition/partition";
import { ReplaceColumnsVendorGuid, ReplaceColumnsWizard, ReplaceVariablesVendorGuid, ReplaceVariablesWizard } from "./replace/replace";
import { RESTClientVendorGuid, RESTClientWizard } from "./restclient/restclient";
import { SupernodeVendorGuid, SupernodeWizard } from "./supernode/supernode";
import { ExportNativeVendorGuid, ExportNativeWizard } from "../exports/nativefile";
import { ImportNativeVendorGuid, ImportNativeWizard } from "../imports/nativefile";
import type { WizardVendor } from "../wizards/wizard";

export const ComponentEditors: readonly (readonly [string, WizardVendor])[] = [
  [ConditionVendorGuid, ConditionWizard],
  [LoopVendorGuid, LoopWizard],
  [ExecCmdVendorGuid, ExecCmdWizard],
  [ExecNodeVendorGuid, ExecNodeWizard],
  [RESTClientVendorGuid, RESTClientWizard],
  [SupernodeVendorGuid, SupernodeWizard],
  [ReplaceColumnsVendorGuid, ReplaceColumnsWizard],
  [PartitionVendorGuid, PartitionWizard],
  [ReplaceVariablesVendorGuid, ReplaceVariablesWizard],
  [ImportNativeVendorGuid, ImportNativeWizard],
  [ExportNativeVendorGuid, ExportNativeWizard],
];

for (const [guid, wizard] of ComponentEditors) WizardVendorRegistry.register(guid, wizard);
