#include "data/variables/variables_acceptor.h"

#include <utility>

namespace qz {

namespace {

// One set may answer IQZVariables through more than one interface pointer: compare the
// objects by their IUnknown.
bool SameSet(IQZVariables* a, IQZVariables* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return Ref<IQZVariables>(a).As<IUnknown>() == Ref<IQZVariables>(b).As<IUnknown>();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZCustomVariablesAcceptor

TQZCustomVariablesAcceptor::~TQZCustomVariablesAcceptor() = default;

Ref<IQZVariables> TQZCustomVariablesAcceptor::GetVariables(
    const TQZCustomVariablesAcceptor* acceptor) {
  return acceptor ? acceptor->GetVariables() : nullptr;
}

bool TQZCustomVariablesAcceptor::Accept(IQZVariables* variables,
                                        const TBeforeChange& beforeChange) {
  if (SameSet(variables, fVariables.get())) return false;
  if (beforeChange) beforeChange(variables);
  Disconnect();
  fVariables = Ref<IQZVariables>(variables);
  if (variables) Connect();
  NotifyAccepted();
  return true;
}

// ---------------------------------------------------------------------------------------
// TQZVariablesAcceptor

Ref<IQZNotifyDelegateConnectionPoint> VariablesEventPoint(IQZVariables* variables,
                                                          TQZVariablesAcceptorEvent event) {
  if (!variables) return nullptr;
  switch (event) {
    case vaeOnStateChange:
      return variables->get_OnStateChange();
    case vaeOnChange:
      return variables->get_OnChange();
  }
  return nullptr;
}

TQZVariablesAcceptor::TQZVariablesAcceptor(TQZNotifyMethod stateHandler,
                                           TQZNotifyMethod changeHandler, bool notifyOnAccept)
    : fNotifyOnAccept(notifyOnAccept) {
  SetHandler(vaeOnStateChange, stateHandler);
  SetHandler(vaeOnChange, changeHandler);
}

TQZVariablesAcceptor::~TQZVariablesAcceptor() {
  // Not the virtual: a subclass is gone by now.
  fHandlers.UnadviseAll();
}

Ref<IQZNotifyDelegateConnectionPoint> TQZVariablesAcceptor::PointOf(int32_t slot) const {
  return VariablesEventPoint(Variables(), static_cast<TQZVariablesAcceptorEvent>(slot));
}

void TQZVariablesAcceptor::SetHandler(TQZVariablesAcceptorEvent event, TQZNotifyMethod method) {
  fHandlers.SetHandler(event, method, [this](int32_t slot) { return PointOf(slot); });
}

void TQZVariablesAcceptor::Disconnect() { fHandlers.UnadviseAll(); }

void TQZVariablesAcceptor::Connect() {
  fHandlers.AdviseAll([this](int32_t slot) { return PointOf(slot); });
}

void TQZVariablesAcceptor::NotifyAccepted() {
  if (fNotifyOnAccept) fHandlers.InvokeFirst({vaeOnChange, vaeOnStateChange});
}

// ---------------------------------------------------------------------------------------
// TQZEditableVariablesAcceptor

bool TQZEditableVariablesAcceptor::AcceptEditable(IQZEditableVariables* variables) {
  fAccepting = variables;
  try {
    const bool accepted = Accept(variables);
    fAccepting = nullptr;
    return accepted;
  } catch (...) {
    fAccepting = nullptr;
    throw;
  }
}

Ref<IQZEditableVariables> TQZEditableVariablesAcceptor::GetEditableVariables(
    const TQZEditableVariablesAcceptor* acceptor) {
  return acceptor ? acceptor->EditableVariables() : nullptr;
}

void TQZEditableVariablesAcceptor::Disconnect() {
  fEditableVariables = nullptr;
  TQZVariablesAcceptor::Disconnect();
}

void TQZEditableVariablesAcceptor::Connect() {
  // The set given to AcceptEditable is the one being held; a set accepted otherwise answers
  // its own editable interface, if any.
  // Taken here, before any handler runs: a handler that accepts another set is not misled.
  IQZEditableVariables* given = std::exchange(fAccepting, nullptr);
  fEditableVariables =
      given ? Ref<IQZEditableVariables>(given) : GetVariables().As<IQZEditableVariables>();
  TQZVariablesAcceptor::Connect();
}

}  // namespace qz
