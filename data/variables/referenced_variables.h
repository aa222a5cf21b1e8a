// A set of variables that presents the set arriving at an input (the variables of another
// node) as its own, without copying it: its count, variables and elements are those of the
// input, while the set keeps its own state and events. Connecting another input fires its
// OnChange, and so does every change of the input's contents; the input's state changes reach
// it only through UpdateState, which the owner calls.
//
// The referenced set is configured at most partly (vsPartlyConfigured): its content is the
// input's business. Without an input it has no variables, no elements and is vsInactive.
#pragma once

#include <memory>

#include "data/variables/variables.h"
#include "data/variables/variables_acceptor.h"

namespace qz {

class TQZReferencedVariables
    : public TQZImplementsForwarding<TQZCustomEditableVariables, TQZForwards<IQZVariables>,
                                     IQZReferencedVariables> {
  QZ_CLASS(TQZReferencedVariables, TQZCustomEditableVariables)

 public:
  explicit TQZReferencedVariables(TQZIntfComponent* owner = nullptr);
  TQZReferencedVariables(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZReferencedVariables() override;

  // Connects the input through the acceptor: false when it is connected already; otherwise
  // OnChange fires (the state is not computed again: the owner does that).
  bool SetInputVariables(IQZEditableVariables* variables);
  // The acceptor (nil once disposed).
  TQZEditableVariablesAcceptor* Acceptor() const noexcept { return fAcceptor.get(); }

  // IQZReferencedVariables: the connected input (nil when none, and once disposed).
  Ref<IQZEditableVariables> get_InputVariables() override;

  // The input's count; 0 without an input.
  int32_t get_Count() override;
  // vsInactive without an input; else the input's configurable state, with vsConfigured
  // reported as vsPartlyConfigured.
  TQZVariablesState GetConfigurableState() override;
  // The input's variable; without an input every index is out of the empty range.
  Ref<IQZEditableVariable> EditableVariableAt(int32_t index) override;
  // The input's elements; nil without an input.
  Ref<IQZEditableVariableItems> GetEditableElements() override;

  // The rest of IQZVariables answers as the base does, on this set's own state (the editable
  // reads above are this set's for every entry).

 protected:
  // Frees the acceptor (ending its subscriptions to the input) first.
  void DoDispose() override;

 private:
  void InputChanged() { NotifyChange(); }
  Ref<IQZEditableVariables> Input() const;

  std::unique_ptr<TQZEditableVariablesAcceptor> fAcceptor;
};

}  // namespace qz
