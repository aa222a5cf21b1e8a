// Delegate helpers: sinks made from a bound handler (an object and one of its member
// functions), a sink that raises a stored exception, universal helpers that implement any
// single-method delegate interface by forwarding to a handler, and safe unsubscription.
//
//     class TView { void OnChanged(); ... };
//     Ref<IQZDelegateConnectionCookie> cookie;
//     AdviseMethod(point, MakeNotifyMethod<&TView::OnChanged>(this), cookie);
//     ...
//     UnadviseCookie(cookie, true);   // before the view goes away
//
// A method sink does not reference its object. Unsubscribe from outside every sink call before
// the object goes: only then does the Unadvise wait for calls running on other threads (see
// connection_points.h).
//
// A method is a pair (code, object); two methods are equal when both parts are. The code is
// one thunk per member function, so equal member functions give equal codes.
#pragma once

#include <atomic>
#include <exception>
#include <type_traits>
#include <utility>

#include "core/base/object.h"
#include "core/base/reference.h"
#include "core/events/connection_points.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Method pointers

struct TQZNotifyMethod {
  void (*Code)(void* data) = nullptr;
  void* Data = nullptr;
  bool operator==(const TQZNotifyMethod&) const = default;
  explicit operator bool() const noexcept { return Code != nullptr; }
};

struct TQZNotifyExMethod {
  void (*Code)(void* data, IUnknown* sender) = nullptr;
  void* Data = nullptr;
  bool operator==(const TQZNotifyExMethod&) const = default;
  explicit operator bool() const noexcept { return Code != nullptr; }
};

namespace detail {
template <auto Pmf>
struct TMethodThunk;
template <class T, void (T::*Pmf)()>
struct TMethodThunk<Pmf> {
  static void Call(void* data) { (static_cast<T*>(data)->*Pmf)(); }
};
template <class T, void (T::*Pmf)(IUnknown*)>
struct TMethodThunk<Pmf> {
  static void Call(void* data, IUnknown* sender) { (static_cast<T*>(data)->*Pmf)(sender); }
};
}  // namespace detail

// MakeNotifyMethod<&T::Handler>(obj), Handler: void().
template <auto Pmf, class T>
TQZNotifyMethod MakeNotifyMethod(T* obj) noexcept {
  return TQZNotifyMethod{&detail::TMethodThunk<Pmf>::Call, obj};
}
// MakeNotifyExMethod<&T::Handler>(obj), Handler: void(IUnknown* sender).
template <auto Pmf, class T>
TQZNotifyExMethod MakeNotifyExMethod(T* obj) noexcept {
  return TQZNotifyExMethod{&detail::TMethodThunk<Pmf>::Call, obj};
}

// ---------------------------------------------------------------------------------------
// Fixed helpers (they do not reference the method's object: unsubscribe before it goes)

class TQZCustomNotifyDelegateHelper : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZCustomNotifyDelegateHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZCustomNotifyDelegateHelper(TQZNotifyMethod method) noexcept : fMethod(method) {}
  const TQZNotifyMethod& Method() const noexcept { return fMethod; }

 protected:
  void CallMethod() const {
    if (fMethod.Code) fMethod.Code(fMethod.Data);
  }

 private:
  TQZNotifyMethod fMethod;
};

class TQZNotifyDelegateHelper
    : public TQZImplements<TQZCustomNotifyDelegateHelper, IQZNotifyDelegate> {
  QZ_CLASS(TQZNotifyDelegateHelper, TQZCustomNotifyDelegateHelper)

 public:
  using TQZImplements::TQZImplements;
  static Ref<IQZNotifyDelegate> New(TQZNotifyMethod method);
  void Invoke() override { CallMethod(); }
};

class TQZCustomNotifyExDelegateHelper : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZCustomNotifyExDelegateHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZCustomNotifyExDelegateHelper(TQZNotifyExMethod method) noexcept : fMethod(method) {}
  const TQZNotifyExMethod& Method() const noexcept { return fMethod; }

 protected:
  void CallMethod(IUnknown* sender) const {
    if (fMethod.Code) fMethod.Code(fMethod.Data, sender);
  }

 private:
  TQZNotifyExMethod fMethod;
};

class TQZNotifyExDelegateHelper
    : public TQZImplements<TQZCustomNotifyExDelegateHelper, IQZNotifyExDelegate> {
  QZ_CLASS(TQZNotifyExDelegateHelper, TQZCustomNotifyExDelegateHelper)

 public:
  using TQZImplements::TQZImplements;
  static Ref<IQZNotifyExDelegate> New(TQZNotifyExMethod method);
  void Invoke(IUnknown* sender) override { CallMethod(sender); }
};

class TQZDisposeNotifyExDelegateHelper
    : public TQZImplements<TQZCustomNotifyExDelegateHelper, IQZDisposeNotifyExDelegate> {
  QZ_CLASS(TQZDisposeNotifyExDelegateHelper, TQZCustomNotifyExDelegateHelper)

 public:
  using TQZImplements::TQZImplements;
  static Ref<IQZNotifyExDelegate> New(TQZNotifyExMethod method);
  void Invoke(IUnknown* sender) override { CallMethod(sender); }
};

// Invoke raises the held exception the first time; later invocations do nothing.
class TQZRaiseExceptionNotifyDelegateHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TQZRaiseExceptionNotifyDelegateHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZRaiseExceptionNotifyDelegateHelper(std::exception_ptr e) noexcept;
  static Ref<IQZNotifyDelegate> New(std::exception_ptr e);
  // With the exception the calling thread is handling (nil outside a handler).
  static Ref<IQZNotifyDelegate> NewFromCurrentException();
  void Invoke() override;

 private:
  std::mutex fLock;
  std::exception_ptr fException;
};

// Subscribes method wrapped in a TQZNotifyDelegateHelper; false (cookie nil) for a nil point.
bool AdviseMethod(IQZNotifyDelegateConnectionPoint* point, TQZNotifyMethod method,
                  Ref<IQZDelegateConnectionCookie>& cookie);
// True when the object behind d is a TQZCustomNotifyDelegateHelper holding method.
bool IsDelegateOfMethod(IQZNotifyDelegate* d, const TQZNotifyMethod& method);

// Unadvise and clear; nothing for nil. With safe an error of Unadvise is logged at error level
// (an object that is no exception as "Unadvise failed with an exception of %s type") and
// swallowed.
void UnadviseCookie(Ref<IQZConnectionCookie>& cookie, bool safe);
void UnadviseCookie(Ref<IQZDelegateConnectionCookie>& cookie, bool safe);

// "Event handler object disposed".
[[noreturn]] void RaiseTargetDisposed();

// ---------------------------------------------------------------------------------------
// Universal helpers: implement the delegate interface I (one Invoke method) by forwarding
// Invoke's arguments to a handler function taking the target first:
//     TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(target, &OnValue, mode)
// with void OnValue(TFoo* target, bool value).

enum TQZUniversalDelegateMode : uint8_t {
  udmReference = 0,     // the helper keeps a counted reference on the target
  udmReferenceAlt = 1,  // the same
  udmNoReference = 2,   // the target is held raw
};

namespace detail {
template <class Sig>
struct TInvokeSig;
template <class I, class R, class... A>
struct TInvokeSig<R (I::*)(A...)> {
  using Result = R;
  using Handler = R (*)(void* target, A...);
  // A handler calling member function Pmf of T on the target.
  template <auto Pmf, class T>
  static R CallMember(void* target, A... args) {
    return (static_cast<T*>(static_cast<TQZObject*>(target))->*Pmf)(args...);
  }
  // Base: the interface implementer; Derived supplies Forward(args...).
  template <class Base, class Derived>
  struct Impl : Base {
    R Invoke(A... args) override { return static_cast<Derived*>(this)->Forward(args...); }
  };
};
}  // namespace detail

template <Interface I>
class TQZUniversalDelegateHelper
    : public detail::TInvokeSig<decltype(&I::Invoke)>::template Impl<
          TImplements<TCustomInterfacedObject, I>, TQZUniversalDelegateHelper<I>> {
  QZ_CLASS(TQZUniversalDelegateHelper, TCustomInterfacedObject)
  using Sig = detail::TInvokeSig<decltype(&I::Invoke)>;

 public:
  using Handler = typename Sig::Handler;

  TQZUniversalDelegateHelper(TQZObject* target, Handler handler, uint8_t mode) noexcept
      : fTarget(target), fHandler(handler), fMode(mode) {
    if (fMode < udmNoReference && fTarget) AddRefObjectIntf(fTarget);
  }
  ~TQZUniversalDelegateHelper() override {
    if (fMode < udmNoReference && fTarget) ReleaseObjectIntf(fTarget);
  }
  static Ref<I> New(TQZObject* target, Handler handler, uint8_t mode = udmReferenceAlt) {
    Ref<TQZUniversalDelegateHelper> h = Make<TQZUniversalDelegateHelper>(target, handler, mode);
    return Ref<I>(h.get());
  }
  template <class... A>
  auto Forward(A... args) {
    return fHandler(fTarget, args...);
  }

 private:
  TQZObject* fTarget;
  Handler fHandler;
  uint8_t fMode;
};

// Holds the target weakly; invoked after the target was disposed it raises "Event handler
// object disposed". A target without weak-reference support raises at creation.
template <Interface I>
class TQZWeakUniversalDelegateHelper
    : public detail::TInvokeSig<decltype(&I::Invoke)>::template Impl<
          TImplements<TCustomInterfacedObject, I>, TQZWeakUniversalDelegateHelper<I>> {
  QZ_CLASS(TQZWeakUniversalDelegateHelper, TCustomInterfacedObject)
  using Sig = detail::TInvokeSig<decltype(&I::Invoke)>;

 public:
  using Handler = typename Sig::Handler;

  TQZWeakUniversalDelegateHelper(TQZObject* target, Handler handler)
      : fReference(GetReference(ObjectToIUnknown(target).get())),
        fTarget(target),
        fHandler(handler) {}
  static Ref<I> New(TQZObject* target, Handler handler) {
    auto h = Make<TQZWeakUniversalDelegateHelper>(target, handler);
    return Ref<I>(h.get());
  }
  // The handler given as a member function; its object is the target:
  //     TQZWeakUniversalDelegateHelper<IQZBooleanDelegate>::New<&TFoo::OnValue>(foo)
  template <auto Pmf, class T>
  static Ref<I> New(T* target) {
    return New(static_cast<TQZObject*>(target), &Sig::template CallMember<Pmf, T>);
  }
  template <class... A>
  auto Forward(A... args) {
    Ref<IUnknown> live = fReference ? fReference->get_Target() : Ref<IUnknown>();
    if (!live) RaiseTargetDisposed();
    return fHandler(fTarget, args...);
  }

 private:
  Ref<IQZReference> fReference;
  TQZObject* fTarget;
  Handler fHandler;
};

// A weak universal IQZNotifyDelegate over target's member function Pmf (void()):
//     MethodToDelegate<&TFoo::OnEvent>(foo)
template <auto Pmf, class T>
Ref<IQZNotifyDelegate> MethodToDelegate(T* target) {
  return TQZWeakUniversalDelegateHelper<IQZNotifyDelegate>::template New<Pmf>(target);
}

}  // namespace qz
