/*
 * Answers for a set of variables by passing each read to the set connected at an input. Each read
 * fetches the input afresh through the acceptor, so switching inputs takes effect on the next
 * call. In the other direction the acceptor calls InputChanged, which fires this set's own change
 * event.
 */
#include "data/variables/referenced_variables.h"

#include "core/errors/except_utils.h"

namespace qz {

TQZReferencedVariables::TQZReferencedVariables(TQZIntfComponent* owner)
    : TQZReferencedVariables(nullptr, owner) {}

TQZReferencedVariables::TQZReferencedVariables(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner),
      fAcceptor(std::make_unique<TQZEditableVariablesAcceptor>(
          TQZNotifyMethod{}, MakeNotifyMethod<&TQZReferencedVariables::InputChanged>(this), true)) {
}

// Resetting here, before the members and bases are destroyed, stops the acceptor from calling
// InputChanged on a half-destroyed set. After Dispose it does nothing.
TQZReferencedVariables::~TQZReferencedVariables() { fAcceptor.reset(); }

void TQZReferencedVariables::DoDispose() {
  fAcceptor.reset();
  TQZImplements::DoDispose();
}

bool TQZReferencedVariables::SetInputVariables(IQZEditableVariables* variables) {
  // A disposed set has no acceptor and answers false, the same answer as for an input already
  // connected.
  return fAcceptor && fAcceptor->AcceptEditable(variables);
}

Ref<IQZEditableVariables> TQZReferencedVariables::Input() const {
  return TQZEditableVariablesAcceptor::GetEditableVariables(fAcceptor.get());
}

Ref<IQZEditableVariables> TQZReferencedVariables::get_InputVariables() { return Input(); }

int32_t TQZReferencedVariables::get_Count() {
  Ref<IQZEditableVariables> input = Input();
  return input ? input->get_Count() : 0;
}

TQZVariablesState TQZReferencedVariables::GetConfigurableState() {
  Ref<IQZEditableVariables> input = Input();
  if (!input) return vsInactive;
  const TQZVariablesState state = input->GetConfigurableState();
  return state == vsConfigured ? vsPartlyConfigured : state;
}

Ref<IQZEditableVariable> TQZReferencedVariables::EditableVariableAt(int32_t index) {
  Ref<IQZEditableVariables> input = Input();
  if (!input) {
    // The empty range is written as low 0, high -1.
    CreateIndexError(this, "Items", index, 0, -1)->Raise();
    return nullptr;
  }
  return input->EditableVariableAt(index);
}

Ref<IQZEditableVariableItems> TQZReferencedVariables::GetEditableElements() {
  Ref<IQZEditableVariables> input = Input();
  return input ? input->GetEditableElements() : nullptr;
}

}  // namespace qz
