// The handler slots of an acceptor: the holder of an object connected to an input that keeps
// handlers subscribed to some of the object's notify events and moves the subscriptions along
// whenever another object is connected. Tables and variables sets share it.
//
//     TQZNotifySubscriptions subs{2};
//     subs.SetHandler(0, MakeNotifyMethod<&TView::Refresh>(this), pointOf);
//     subs.UnadviseAll();          // before another object is connected
//     subs.AdviseAll(pointOf);     // after: every handler subscribes to the new object
//     subs.InvokeFirst({1, 0});    // the notice of the new connection
//
// pointOf(slot) answers the connection point of the slot's event on the connected object (nil
// when there is none); it is asked only for slots that have a handler.
//
// A handler is a method (core/events/delegates.h) wrapped into a notify delegate; the method's
// object is not referenced: it must outlive the subscriptions. Once UnadviseAll or the
// destructor has returned, no handler of the old subscriptions runs again (outside a call of
// one of them). One thread at a time uses the slots.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/events/delegates.h"

namespace qz {

class TQZNotifySubscriptions {
 public:
  explicit TQZNotifySubscriptions(int32_t count) : fSlots(static_cast<size_t>(count)) {}
  TQZNotifySubscriptions(const TQZNotifySubscriptions&) = delete;
  TQZNotifySubscriptions& operator=(const TQZNotifySubscriptions&) = delete;
  // Ends every subscription.
  ~TQZNotifySubscriptions();

  int32_t Count() const noexcept { return static_cast<int32_t>(fSlots.size()); }
  // The method the slot's delegate wraps; empty when the slot has no handler.
  TQZNotifyMethod Method(int32_t slot) const noexcept { return fSlots[slot].Method; }
  bool HasHandler(int32_t slot) const noexcept { return fSlots[slot].Delegate != nullptr; }
  // Whether the slot's handler has a live subscription.
  bool IsAdvised(int32_t slot) const noexcept;

  // Nothing when the slot's delegate wraps method already (or method is empty and the slot has
  // no handler); otherwise the old subscription ends and method (an empty one leaves the slot
  // without a handler) is wrapped into a new delegate, subscribed at once to pointOf(slot).
  template <class PointOf>
  void SetHandler(int32_t slot, TQZNotifyMethod method, PointOf&& pointOf) {
    if (Replace(slot, method)) Advise(slot, std::forward<PointOf>(pointOf));
  }
  // Subscribes the handler of every slot that has one to pointOf(slot) and keeps its cookie.
  template <class PointOf>
  void AdviseAll(PointOf&& pointOf) {
    for (int32_t i = 0; i < Count(); ++i) Advise(i, pointOf);
  }
  // Ends every subscription (the cookies are released); the handlers stay.
  void UnadviseAll();

  // Calls the slot's handler, when it has one.
  void Invoke(int32_t slot);
  // Calls the handler of the first of slots that has one; false when none has.
  bool InvokeFirst(std::initializer_list<int32_t> slots);

 private:
  struct TSlot {
    TQZNotifyMethod Method;  // the method the delegate wraps
    Ref<IQZNotifyDelegate> Delegate;
    Ref<IQZDelegateConnectionCookie> Cookie;
  };
  // Stores method in the slot; false when nothing changed.
  bool Replace(int32_t slot, TQZNotifyMethod method);
  template <class PointOf>
  void Advise(int32_t slot, PointOf&& pointOf) {
    TSlot& s = fSlots[slot];
    if (!s.Delegate) return;
    Ref<IQZNotifyDelegateConnectionPoint> point = pointOf(slot);
    if (point) s.Cookie = point->Advise(s.Delegate.get());
  }

  std::vector<TSlot> fSlots;
};

}  // namespace qz
