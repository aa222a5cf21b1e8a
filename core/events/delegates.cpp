/*
 * Builds notify sinks from bound methods or a stored exception and offers helpers to subscribe,
 * recognize and unsubscribe them. The New functions hand out interface references, AdviseMethod
 * wraps a method and passes it to a point, and UnadviseCookie ends the subscription, on request
 * without letting an error out.
 */
#include "core/events/delegates.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"

namespace qz {

// The interface reference is taken while h still holds the helper; afterwards the returned
// reference alone keeps it alive.
Ref<IQZNotifyDelegate> TQZNotifyDelegateHelper::New(TQZNotifyMethod method) {
  auto h = Make<TQZNotifyDelegateHelper>(method);
  return Ref<IQZNotifyDelegate>(h.get());
}

Ref<IQZNotifyExDelegate> TQZNotifyExDelegateHelper::New(TQZNotifyExMethod method) {
  auto h = Make<TQZNotifyExDelegateHelper>(method);
  return Ref<IQZNotifyExDelegate>(h.get());
}

Ref<IQZNotifyExDelegate> TQZDisposeNotifyExDelegateHelper::New(TQZNotifyExMethod method) {
  auto h = Make<TQZDisposeNotifyExDelegateHelper>(method);
  return Ref<IQZNotifyExDelegate>(h.get());
}

// ---------------------------------------------------------------------------------------

TQZRaiseExceptionNotifyDelegateHelper::TQZRaiseExceptionNotifyDelegateHelper(
    std::exception_ptr e) noexcept
    : fException(std::move(e)) {}

Ref<IQZNotifyDelegate> TQZRaiseExceptionNotifyDelegateHelper::New(std::exception_ptr e) {
  auto h = Make<TQZRaiseExceptionNotifyDelegateHelper>(std::move(e));
  return Ref<IQZNotifyDelegate>(h.get());
}

Ref<IQZNotifyDelegate> TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException() {
  return New(std::current_exception());
}

void TQZRaiseExceptionNotifyDelegateHelper::Invoke() {
  std::exception_ptr e;
  {
    // Taking the exception out under the lock gives it to exactly one caller, even when several
    // invoke at once. It is rethrown after the lock is released.
    std::lock_guard guard(fLock);
    e = std::exchange(fException, nullptr);
  }
  if (e) std::rethrow_exception(e);
}

// ---------------------------------------------------------------------------------------

bool AdviseMethod(IQZNotifyDelegateConnectionPoint* point, TQZNotifyMethod method,
                  Ref<IQZDelegateConnectionCookie>& cookie) {
  // Clears whatever the caller passed in, which drops that earlier reference even when point is
  // null. The result only tells that there was a point; whether a subscription exists shows in
  // cookie.
  cookie = nullptr;
  if (!point) return false;
  Ref<IQZNotifyDelegate> d = TQZNotifyDelegateHelper::New(method);
  cookie = point->Advise(d.get());
  return true;
}

bool IsDelegateOfMethod(IQZNotifyDelegate* d, const TQZNotifyMethod& method) {
  if (!d) return false;
  TQZObject* obj = nullptr;
  if (!TryGetInterfaceObjectOfClass(d, TQZCustomNotifyDelegateHelper::StaticClass(), obj))
    return false;
  auto* helper = dynamic_cast<TQZCustomNotifyDelegateHelper*>(obj);
  // Compares the stored code and object, so two helpers made separately from the same method both
  // match.
  return helper && helper->Method() == method;
}

namespace {
std::string DemangledName(const std::type_info* t) {
  if (!t) return "unknown";
  int status = 0;
  // __cxa_demangle returns a malloc buffer, hence free as the deleter. If it fails, the mangled
  // name is used.
  std::unique_ptr<char, void (*)(void*)> d(
      abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(t->name());
}

template <class C>
void UnadviseCookieImpl(Ref<C>& cookie, bool safe) {
  if (!cookie) return;
  if (!safe) {
    // Without safe an exception leaves from here and the cookie stays set; with safe it is cleared
    // in either case.
    cookie->Unadvise();
    cookie = nullptr;
    return;
  }
  try {
    cookie->Unadvise();
  } catch (const std::exception& e) {
    if (IsLogLevelEnabled(llError)) LogException(llError, e);
  } catch (...) {
    // Something that is no exception: logged at the same level, with its type.
    if (IsLogLevelEnabled(llError)) {
      // The type can be asked for only inside the handler. A thrown int, for example, is logged as
      // "Unadvise failed with an exception of int type".
      const std::type_info* t = abi::__cxa_current_exception_type();
      LogError("Unadvise failed with an exception of " + DemangledName(t) + " type");
    }
  }
  cookie = nullptr;
}
}  // namespace

void UnadviseCookie(Ref<IQZConnectionCookie>& cookie, bool safe) {
  UnadviseCookieImpl(cookie, safe);
}

void UnadviseCookie(Ref<IQZDelegateConnectionCookie>& cookie, bool safe) {
  UnadviseCookieImpl(cookie, safe);
}

void RaiseTargetDisposed() { CreateError("Event handler object disposed")->Raise(); }

}  // namespace qz
