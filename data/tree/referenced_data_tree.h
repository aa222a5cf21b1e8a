// A data tree that presents another tree (the output of another node) as its own: the input's
// definitions, its readers, and a change notification (OnChange) whenever the input changes or
// another input is connected. It has no definitions or data of its own and never opens or
// closes its input.
//
// The referenced tree is configured at most partly (cosDeferred, dtsPartlyConfigured): its
// content is the input's business. Its port opens and closes it as any tree; readers are the
// input's and need the input open. Without an input a reader request raises "Data tree is not
// in the opened state" (the request has nothing to follow).
#pragma once

#include <memory>

#include "data/data_intf_forward.h"
#include "data/tree/data_tree.h"
#include "data/tree/data_tree_acceptor.h"

namespace qz {

class TQZReferencedDataTree
    : public TQZImplementsForwarding<TQZCustomDataTree, TQZForwards<IQZDataTree>,
                                     IQZReferencedDataTree> {
  QZ_CLASS(TQZReferencedDataTree, TQZCustomDataTree)

 public:
  explicit TQZReferencedDataTree(TQZIntfComponent* owner = nullptr);
  TQZReferencedDataTree(IUnknown* controller, TQZIntfComponent* owner);

  // IQZReferencedDataTree: the connected input (nil when none, and once disposed).
  Ref<IQZDataTree> get_InputDataTree() override;
  // Connects the input through the acceptor (held strongly): false when it is connected
  // already; otherwise OnChange fires (the state is not computed again: the port does that).
  bool SetInputDataTree(IQZDataTree* tree);
  // The acceptor (nil once disposed).
  TQZDataTreeAcceptor* Acceptor() const noexcept { return fAcceptor.get(); }

  // The input's root definition; nil without an input.
  Ref<IQZDataTreeNodeDef> GetRootNodeDef() override;
  // No definition tree of its own (the input's root definition is asked for).
  TQZDataTreeNodeDefTree* GetNodeDefTree() override;

 protected:
  // cosNotConfigured without an input, else the input's state with cosConfigured reported as
  // cosDeferred.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // The input's reader over the same nodes; "Data tree is not in the opened state" without an
  // input.
  Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList& nodes,
                                     IQZDataTreeNodeInfo* rootNode) override;
  // Frees the acceptor (ending its subscriptions to the input) first.
  void DoDispose() override;

 private:
  void CreateAcceptor();
  void InputChanged() { NotifyChanged(); }
  IQZDataTree* Input() const noexcept { return fAcceptor ? fAcceptor->Tree() : nullptr; }

  std::unique_ptr<TQZDataTreeAcceptor> fAcceptor;
};

}  // namespace qz
