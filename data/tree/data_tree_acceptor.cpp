#include "data/tree/data_tree_acceptor.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDataTreeReferenceContainer

TQZDataTreeReferenceContainer::~TQZDataTreeReferenceContainer() { ClearTree(); }

// The field routines of the object model work on an IUnknown field; the typed field is written
// back from the typed value, never cast down from the untyped one.

void TQZDataTreeReferenceContainer::SetWeak(bool weak) noexcept {
  IUnknown* field = fTree;
  ChangeRefKind(field, fWeak, weak);
}

void TQZDataTreeReferenceContainer::StoreTree(IQZDataTree* tree) noexcept {
  IUnknown* field = fTree;
  SetRefEx(field, fWeak, tree, fWeak);
  fTree = tree;
}

void TQZDataTreeReferenceContainer::ClearTree() noexcept {
  IUnknown* field = fTree;
  ClearRef(field, fWeak);
  fTree = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZCustomDataTreeAcceptor

TQZCustomDataTreeAcceptor::~TQZCustomDataTreeAcceptor() { ClearTree(); }

bool TQZCustomDataTreeAcceptor::SetDataTree(IQZDataTree* tree, const TTreeCallback& callback) {
  if (tree == Tree()) return false;
  if (callback) callback(tree);
  BeforeChange();
  StoreTree(tree);
  if (tree) AfterChange();
  Changed();
  return true;
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeAcceptor

Ref<IQZNotifyDelegateConnectionPoint> DataTreeEventPoint(IQZDataTree* tree,
                                                         TQZDataTreeAcceptorEvent event) {
  if (!tree) return nullptr;
  switch (event) {
    case daeBeforeClose:
      return tree->get_BeforeClose();
    case daeAfterOpen:
      return tree->get_AfterOpen();
    case daeOnStateChange:
      return tree->get_OnStateChange();
    case daeOnDataChange:
      return tree->get_OnDataChange();
    case daeOnChange:
      return tree->get_OnChange();
  }
  return nullptr;
}

TQZDataTreeAcceptor::TQZDataTreeAcceptor(const TQZDataTreeAcceptorHandlers& handlers,
                                         bool notifyOnChange)
    : fNotifyOnChange(notifyOnChange) {
  const TQZNotifyMethod methods[kDataSourceAcceptorEventCount] = {
      handlers.BeforeClose, handlers.AfterOpen, handlers.OnStateChange, handlers.OnDataChange,
      handlers.OnChange};
  for (int i = 0; i < kDataSourceAcceptorEventCount; ++i)
    if (methods[i]) SetHandler(static_cast<TQZDataTreeAcceptorEvent>(i), methods[i]);
}

TQZDataTreeAcceptor::~TQZDataTreeAcceptor() {
  // Not the virtual: a subclass is gone by now.
  fHandlers.UnadviseAll();
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDataTreeAcceptor::PointOf(int32_t slot) const {
  return DataTreeEventPoint(Tree(), static_cast<TQZDataTreeAcceptorEvent>(slot));
}

void TQZDataTreeAcceptor::SetHandler(TQZDataTreeAcceptorEvent event, TQZNotifyMethod method) {
  fHandlers.SetHandler(event, method, [this](int32_t slot) { return PointOf(slot); });
}

void TQZDataTreeAcceptor::BeforeChange() { fHandlers.UnadviseAll(); }

void TQZDataTreeAcceptor::AfterChange() {
  fHandlers.AdviseAll([this](int32_t slot) { return PointOf(slot); });
}

void TQZDataTreeAcceptor::Changed() {
  if (fNotifyOnChange) fHandlers.InvokeFirst({daeOnChange, daeOnStateChange});
}

}  // namespace qz
