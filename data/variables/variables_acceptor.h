// The acceptor of a variables set: the holder of the set that arrives at an input (the
// variables of another node, handed over by a port) that keeps two handlers subscribed to the
// set's OnStateChange and OnChange, so that its owner (tuned, derived or referenced variables)
// learns when the incoming set changes its state or its contents. Accepting another set moves
// both subscriptions to it.
//
//     class TMyVariables {
//       TQZVariablesAcceptor fInput{MakeNotifyMethod<&TMyVariables::InputStateChanged>(this),
//                                   MakeNotifyMethod<&TMyVariables::InputChanged>(this)};
//       ...
//     };
//     fInput.Accept(vars);     // InputChanged now, and on every OnChange of vars
//
// The accepted set is held strongly. Two references of one set are the same set: a set is
// compared by its IUnknown, so that a set accepted once as IQZVariables and again as
// IQZEditableVariables calls nothing the second time.
//
// The handlers' object is not referenced: it must outlive the acceptor, as it does when the
// acceptor is its field. Once another set (or none) is accepted, or the acceptor is destroyed,
// no handler of the old subscriptions runs again (outside a call of one of them). One thread at
// a time uses an acceptor.
#pragma once

#include <cstdint>
#include <functional>

#include "core/events/delegates.h"
#include "data/data_intf.h"
#include "data/extensions/notify_subscriptions.h"

namespace qz {

// Holds the accepted set and runs the accepting protocol; its steps are empty here.
class TQZCustomVariablesAcceptor {
 public:
  // Called with the new set before Accept changes anything; a raise leaves the acceptor as it
  // was.
  using TBeforeChange = std::function<void(IQZVariables* variables)>;

  TQZCustomVariablesAcceptor() noexcept = default;
  TQZCustomVariablesAcceptor(const TQZCustomVariablesAcceptor&) = delete;
  TQZCustomVariablesAcceptor& operator=(const TQZCustomVariablesAcceptor&) = delete;
  // Gives the accepted set back.
  virtual ~TQZCustomVariablesAcceptor();

  // The accepted set; nil when none and for a nil acceptor.
  static Ref<IQZVariables> GetVariables(const TQZCustomVariablesAcceptor* acceptor);
  Ref<IQZVariables> GetVariables() const { return fVariables; }
  IQZVariables* Variables() const noexcept { return fVariables.get(); }

  // Accepts variables (nil lets the held set go): false when it is the held set already
  // (nothing is called then). Otherwise beforeChange with the new set, Disconnect, the set is
  // stored, Connect when it is not nil, NotifyAccepted; true.
  bool Accept(IQZVariables* variables, const TBeforeChange& beforeChange = {});

 protected:
  // Ends what Connect began on the held set.
  virtual void Disconnect() {}
  // Follows the newly held set (not nil).
  virtual void Connect() {}
  // Tells the owner that a set was accepted.
  virtual void NotifyAccepted() {}

 private:
  Ref<IQZVariables> fVariables;
};

// The two events an acceptor follows, in the order of its handler slots.
enum TQZVariablesAcceptorEvent : uint8_t {
  vaeOnStateChange = 0,
  vaeOnChange = 1,
};
inline constexpr int kVariablesAcceptorEventCount = 2;

// The connection point of the acceptor event of variables (nil for a nil set).
Ref<IQZNotifyDelegateConnectionPoint> VariablesEventPoint(IQZVariables* variables,
                                                          TQZVariablesAcceptorEvent event);

class TQZVariablesAcceptor : public TQZCustomVariablesAcceptor {
 public:
  // An empty method leaves its event unhandled. With notifyOnAccept, every accepting call
  // (nil included) calls the change handler, or the state handler when there is no change
  // handler.
  explicit TQZVariablesAcceptor(TQZNotifyMethod stateHandler = {},
                                TQZNotifyMethod changeHandler = {}, bool notifyOnAccept = true);
  // Ends the subscriptions, then the base gives the set back.
  ~TQZVariablesAcceptor() override;

  // The handler of OnStateChange and of OnChange of the held set: nothing when the method is
  // the current one; otherwise the old subscription ends and the new method (an empty one
  // leaves the event unhandled) is subscribed at once when a set is held.
  void SetStateHandler(TQZNotifyMethod method) { SetHandler(vaeOnStateChange, method); }
  void SetChangeHandler(TQZNotifyMethod method) { SetHandler(vaeOnChange, method); }
  TQZNotifyMethod StateHandler() const noexcept { return fHandlers.Method(vaeOnStateChange); }
  TQZNotifyMethod ChangeHandler() const noexcept { return fHandlers.Method(vaeOnChange); }
  // Whether the handler of event has a live subscription.
  bool IsAdvised(TQZVariablesAcceptorEvent event) const noexcept {
    return fHandlers.IsAdvised(event);
  }
  bool NotifyOnAccept() const noexcept { return fNotifyOnAccept; }

 protected:
  // Ends both subscriptions.
  void Disconnect() override;
  // Subscribes each handler that is set to the event of the same name of the held set.
  void Connect() override;
  // With NotifyOnAccept: the change handler, else the state handler.
  void NotifyAccepted() override;

 private:
  void SetHandler(TQZVariablesAcceptorEvent event, TQZNotifyMethod method);
  Ref<IQZNotifyDelegateConnectionPoint> PointOf(int32_t slot) const;

  TQZNotifySubscriptions fHandlers{kVariablesAcceptorEventCount};
  bool fNotifyOnAccept = true;
};

// An acceptor that also answers the held set as an editable one.
class TQZEditableVariablesAcceptor : public TQZVariablesAcceptor {
 public:
  using TQZVariablesAcceptor::TQZVariablesAcceptor;

  // Accept without a before-change call; the set is then answered as the editable set given.
  bool AcceptEditable(IQZEditableVariables* variables);

  // The held set's IQZEditableVariables: the one given to AcceptEditable, or for a set
  // accepted by Accept the one the set answers (nil when it answers none); nil when no set is
  // held and for a nil acceptor.
  static Ref<IQZEditableVariables> GetEditableVariables(
      const TQZEditableVariablesAcceptor* acceptor);
  Ref<IQZEditableVariables> EditableVariables() const { return fEditableVariables; }

 protected:
  void Disconnect() override;
  void Connect() override;

 private:
  Ref<IQZEditableVariables> fEditableVariables;
  // The set AcceptEditable is accepting, until Connect takes it.
  IQZEditableVariables* fAccepting = nullptr;
};

}  // namespace qz
