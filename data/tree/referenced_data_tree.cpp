#include "data/tree/referenced_data_tree.h"

namespace qz {

TQZReferencedDataTree::TQZReferencedDataTree(TQZIntfComponent* owner) : TQZForward(owner) {
  CreateAcceptor();
}

TQZReferencedDataTree::TQZReferencedDataTree(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  CreateAcceptor();
}

void TQZReferencedDataTree::CreateAcceptor() {
  TQZDataTreeAcceptorHandlers handlers;
  handlers.OnChange = MakeNotifyMethod<&TQZReferencedDataTree::InputChanged>(this);
  fAcceptor = std::make_unique<TQZDataTreeAcceptor>(handlers, true);
}

void TQZReferencedDataTree::DoDispose() {
  fAcceptor.reset();
  TQZImplements::DoDispose();
}

Ref<IQZDataTree> TQZReferencedDataTree::get_InputDataTree() {
  return TQZDataTreeAcceptor::GetDataTree(fAcceptor.get());
}

bool TQZReferencedDataTree::SetInputDataTree(IQZDataTree* tree) {
  return fAcceptor && fAcceptor->SetDataTree(tree);
}

Ref<IQZDataTreeNodeDef> TQZReferencedDataTree::GetRootNodeDef() {
  IQZDataTree* input = Input();
  return input ? input->get_RootNodeDef() : nullptr;
}

TQZDataTreeNodeDefTree* TQZReferencedDataTree::GetNodeDefTree() {
  (void)GetRootNodeDef();
  return nullptr;
}

TQZConfigurableObjectState TQZReferencedDataTree::GetConfigurableStateInternal() {
  IQZDataTree* input = Input();
  if (!input) return cosNotConfigured;
  const TQZConfigurableObjectState state = input->GetConfigurableState();
  return state == cosConfigured ? cosDeferred : state;
}

Ref<IQZDataTreeReader> TQZReferencedDataTree::DoGetReader(const TQZDataTreeNodeList& nodes,
                                                          IQZDataTreeNodeInfo* rootNode) {
  IQZDataTree* input = Input();
  if (!input) RaiseErrorFmt(SDataTreeNotOpened, {});
  return input->GetReaderEx(nodes, rootNode);
}

}  // namespace qz
