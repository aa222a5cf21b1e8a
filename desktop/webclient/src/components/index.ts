// The editors of the node kinds, registered under their kinds' vendor GUIDs when the page
// loads (the connection kinds' are in ../connections, the import and export kinds' in
// ../imports and ../exports).
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import { ColUnionDataVendorGuid, ColUnionDataWizard } from "./coluniondata/coluniondata";
import { ConditionVendorGuid, ConditionWizard } from "./condition/condition";
import { EnrichDataVendorGuid, EnrichDataWizard } from "./enrichdata/enrichdata";
import { DataToTreeVendorGuid, DataToTreeWizard } from "./datatotree/datatotree";
import { DataToVariablesVendorGuid, DataToVariablesWizard } from "./datatovariables/datatovariables";
import { ExecCmdVendorGuid, ExecCmdWizard } from "./execcmd/execcmd";
import { ExecNodeVendorGuid, ExecNodeWizard } from "./execnode/execnode";
import { GroupDataVendorGuid, GroupDataWizard } from "./groupdata/groupdata";
import { JoinDataVendorGuid, JoinDataWizard } from "./joindata/joindata";
import { LoopVendorGuid, LoopWizard } from "./loop/loop";
import { PartitionVendorGuid, PartitionWizard } from "./partition/partition";
import { ReplaceColumnsVendorGuid, ReplaceColumnsWizard, ReplaceVariablesVendorGuid, ReplaceVariablesWizard } from "./replace/replace";
import { ReferenceNodeVendorGuid, ReferenceNodeWizard } from "./reference/reference";
import { RESTClientVendorGuid, RESTClientWizard } from "./restclient/restclient";
import { SamplingVendorGuid, SamplingWizard } from "./sampling/sampling";
import { SlidingWindowVendorGuid, SlidingWindowWizard } from "./slidingwindow/slidingwindow";
import { FilterDataVendorGuid, FilterDataWizard } from "./filterdata/filterdata";
import { SortingVendorGuid, SortingWizard } from "./sorting/sorting";
import { SupernodeVendorGuid, SupernodeWizard } from "./supernode/supernode";
import { TreeToDataVendorGuid, TreeToDataWizard } from "./treetodata/treetodata";
import { UnionDataVendorGuid, UnionDataWizard } from "./uniondata/table_union";
import { UnionVariablesVendorGuid, UnionVariablesWizard } from "./uniondata/uniondata";
import { VariablesToDataVendorGuid, VariablesToDataWizard } from "./variablestodata/variablestodata";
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
  [GroupDataVendorGuid, GroupDataWizard],
  [SamplingVendorGuid, SamplingWizard],
  [SlidingWindowVendorGuid, SlidingWindowWizard],
  [SortingVendorGuid, SortingWizard],
  [FilterDataVendorGuid, FilterDataWizard],
  [ReferenceNodeVendorGuid, ReferenceNodeWizard],
  [JoinDataVendorGuid, JoinDataWizard],
  [UnionDataVendorGuid, UnionDataWizard],
  [EnrichDataVendorGuid, EnrichDataWizard],
  [ColUnionDataVendorGuid, ColUnionDataWizard],
  [UnionVariablesVendorGuid, UnionVariablesWizard],
  [VariablesToDataVendorGuid, VariablesToDataWizard],
  [DataToVariablesVendorGuid, DataToVariablesWizard],
  [DataToTreeVendorGuid, DataToTreeWizard],
  [TreeToDataVendorGuid, TreeToDataWizard],
];

for (const [guid, wizard] of ComponentEditors) WizardVendorRegistry.register(guid, wizard);
