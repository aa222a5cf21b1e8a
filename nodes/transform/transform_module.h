// Initialisation of the transformation library.
#pragma once

namespace qz {

// Runs once (the model libraries below it first): the captions of the filter relations and
// of the replacement enumerations, the stored forms of the filter conditions and of the
// replacement tables, the settings extensions of the replace nodes and the node kinds
// "Replace" and "Replace (variables)". Later calls do nothing.
void RegisterNodesTransformModule();
// Withdraws the registrations, then the libraries below it. Called once at program end.
void FinalizeNodesTransformModule() noexcept;

}  // namespace qz
