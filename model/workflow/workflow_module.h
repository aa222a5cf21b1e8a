// Module initialisation of workflows (model/workflow/): the configuration types of the graph's
// and the model layer's classes and the captions of their enumerations. The model library's
// initialiser calls RegisterWorkFlows() after the components; its finaliser
// FinalizeWorkFlows() first.
#pragma once

namespace qz {

void RegisterWorkFlows();
void FinalizeWorkFlows() noexcept;

}  // namespace qz
