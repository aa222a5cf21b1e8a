/*
 * Moves handlers between connection points by keeping a method, its delegate and a cookie per
 * slot.
 */
#include "data/extensions/notify_subscriptions.h"

namespace qz {

TQZNotifySubscriptions::~TQZNotifySubscriptions() { UnadviseAll(); }

bool TQZNotifySubscriptions::IsAdvised(int32_t slot) const noexcept {
  // A cookie whose owner is gone counts as not advised.
  const Ref<IQZDelegateConnectionCookie>& cookie = fSlots[slot].Cookie;
  return cookie && cookie->get_Owner();
}

void TQZNotifySubscriptions::UnadviseAll() {
  for (TSlot& s : fSlots) UnadviseCookie(s.Cookie, true);
}

bool TQZNotifySubscriptions::Replace(int32_t slot, TQZNotifyMethod method) {
  TSlot& s = fSlots[slot];
  // Without a handler, only an empty method counts as unchanged.
  if (s.Delegate ? s.Method == method : !method) return false;
  UnadviseCookie(s.Cookie, true);
  s.Delegate = nullptr;
  s.Method = method;
  // Removing a handler also answers false, so SetHandler skips Advise.
  if (!method) return false;
  s.Delegate = TQZNotifyDelegateHelper::New(method);
  return true;
}

void TQZNotifySubscriptions::Invoke(int32_t slot) {
  // The delegate is held for the call: the handler may replace it.
  Ref<IQZNotifyDelegate> d = fSlots[slot].Delegate;
  if (d) d->Invoke();
}

bool TQZNotifySubscriptions::InvokeFirst(std::initializer_list<int32_t> slots) {
  for (int32_t slot : slots) {
    if (HasHandler(slot)) {
      Invoke(slot);
      return true;
    }
  }
  return false;
}

}  // namespace qz
