// The acceptor of a data tree: the holder of the tree connected to an input (a port, a tuned,
// derived or referenced tree) that keeps up to five handlers subscribed to the tree's events
// and moves the subscriptions along whenever another tree is connected.
//
//     class TView {
//       TQZDataTreeAcceptor fAcceptor{{.OnDataChange = MakeNotifyMethod<&TView::Refresh>(this),
//                                      .OnChange = MakeNotifyMethod<&TView::Rebuild>(this)}};
//       ...
//     };
//     fAcceptor.SetDataTree(tree);   // Rebuild now, Refresh on the tree's OnDataChange, Rebuild
//                                    // on its OnChange
//
// The handler slots and their order (BeforeClose, AfterOpen, OnStateChange, OnDataChange,
// OnChange) are those of the table acceptor; the subscriptions end when another tree (or none)
// is connected and when the acceptor is destroyed. The methods' object is not referenced: it
// must outlive the acceptor, as it does when the acceptor is its field. One thread at a time
// uses an acceptor.
#pragma once

#include <functional>

#include "core/base/object.h"
#include "core/events/delegates.h"
#include "data/data_intf.h"
#include "data/extensions/notify_subscriptions.h"
#include "data/table/data_source_acceptor.h"

namespace qz {

// Holds a tree weakly (no reference count: the caller keeps the tree alive) or strongly. A
// plain object with one owner; strong by default.
class TQZDataTreeReferenceContainer {
 public:
  TQZDataTreeReferenceContainer() noexcept = default;
  TQZDataTreeReferenceContainer(const TQZDataTreeReferenceContainer&) = delete;
  TQZDataTreeReferenceContainer& operator=(const TQZDataTreeReferenceContainer&) = delete;
  // Gives back a strong reference.
  virtual ~TQZDataTreeReferenceContainer();

  // The held tree; nil for a nil container.
  static Ref<IQZDataTree> GetDataTree(const TQZDataTreeReferenceContainer* container) {
    return container ? Ref<IQZDataTree>(container->fTree) : nullptr;
  }
  Ref<IQZDataTree> GetDataTree() const { return GetDataTree(this); }
  IQZDataTree* Tree() const noexcept { return fTree; }
  bool Weak() const noexcept { return fWeak; }
  // Switches the holding: to weak gives the reference back and keeps the pointer, to strong
  // takes a reference; nothing when the holding does not change.
  void SetWeak(bool weak) noexcept;

 protected:
  // Stores tree with the current holding, releasing a strongly held old one.
  void StoreTree(IQZDataTree* tree) noexcept;
  void ClearTree() noexcept;

 private:
  IQZDataTree* fTree = nullptr;
  bool fWeak = false;
};

// An acceptor with the three steps of a change of the held tree (all empty here); it clears
// its tree reference when destroyed.
class TQZCustomDataTreeAcceptor : public TQZDataTreeReferenceContainer {
 public:
  // Called with the new tree before SetDataTree changes anything; a raise leaves the acceptor
  // as it was.
  using TTreeCallback = std::function<void(IQZDataTree* tree)>;

  TQZCustomDataTreeAcceptor() noexcept = default;
  ~TQZCustomDataTreeAcceptor() override;

  // Connects tree (nil disconnects): false when it is the held tree already (nothing is called
  // then). Otherwise callback with the new tree, BeforeChange, the tree is stored (with the
  // current holding), AfterChange when it is not nil, Changed; true.
  bool SetDataTree(IQZDataTree* tree, const TTreeCallback& callback = {});

 protected:
  virtual void BeforeChange() {}
  virtual void AfterChange() {}
  virtual void Changed() {}
};

// The events of the held tree an acceptor follows, in the order of its handler slots (the
// table acceptor's).
using TQZDataTreeAcceptorEvent = TQZDataSourceAcceptorEvent;
using TQZDataTreeAcceptorHandlers = TQZDataSourceAcceptorHandlers;

class TQZDataTreeAcceptor : public TQZCustomDataTreeAcceptor {
 public:
  // Each non-empty method is installed as by its setter; notifyOnChange gates the call of
  // Changed.
  explicit TQZDataTreeAcceptor(const TQZDataTreeAcceptorHandlers& handlers = {},
                               bool notifyOnChange = true);
  // Ends the subscriptions, then the base gives the tree back.
  ~TQZDataTreeAcceptor() override;

  bool NotifyOnChange() const noexcept { return fNotifyOnChange; }

  // The handler of event: nothing when its delegate wraps method already; otherwise the old
  // subscription ends and method (an empty one leaves the event unhandled) is wrapped into a
  // new delegate, subscribed at once when a tree is held.
  void SetHandler(TQZDataTreeAcceptorEvent event, TQZNotifyMethod method);
  TQZNotifyMethod Handler(TQZDataTreeAcceptorEvent event) const noexcept {
    return fHandlers.Method(event);
  }
  void SetBeforeClose(TQZNotifyMethod m) { SetHandler(daeBeforeClose, m); }
  void SetAfterOpen(TQZNotifyMethod m) { SetHandler(daeAfterOpen, m); }
  void SetOnStateChange(TQZNotifyMethod m) { SetHandler(daeOnStateChange, m); }
  void SetOnDataChange(TQZNotifyMethod m) { SetHandler(daeOnDataChange, m); }
  void SetOnChange(TQZNotifyMethod m) { SetHandler(daeOnChange, m); }
  // Whether the handler of event has a live subscription.
  bool IsAdvised(TQZDataTreeAcceptorEvent event) const noexcept {
    return fHandlers.IsAdvised(event);
  }

 protected:
  // The five subscriptions end.
  void BeforeChange() override;
  // Every set handler subscribes to the connection point of the same name of the held tree.
  void AfterChange() override;
  // With NotifyOnChange: the OnChange handler, or without one the OnStateChange handler.
  void Changed() override;

 private:
  Ref<IQZNotifyDelegateConnectionPoint> PointOf(int32_t slot) const;

  TQZNotifySubscriptions fHandlers{kDataSourceAcceptorEventCount};
  bool fNotifyOnChange = true;
};

// The connection point of the acceptor event of tree (nil for a nil tree).
Ref<IQZNotifyDelegateConnectionPoint> DataTreeEventPoint(IQZDataTree* tree,
                                                         TQZDataTreeAcceptorEvent event);

}  // namespace qz
