// Update and operation brackets: a client that puts an object into an update or an
// operation gets a cookie; ending the bracket needs that same cookie, and dropping the cookie
// without ending the bracket ends it, so a lost client cannot leave an object locked.
//
// Update brackets: an IQZUpdatable owner calls BeginUpdateCookie from its BeginUpdate (after
// counting its own update level) and EndUpdateCookie from its EndUpdate (before its own end
// method). The cookie counts the nested begins of one client; a dropped cookie calls the end
// method once per open begin with notify false.
//
// Operation brackets: an assist contained in its owner answers IQZOperationBrackets (or
// IQZOperationBracketsEx) for it; one operation at a time. The owner's bracket operations
// are the controller interfaces below (no GUID, reached through a plain pointer).
//
// C++ cannot overload on the result type, so the typed owner getters of the cookies are the
// virtuals get_UpdateOwner, get_OperationOwner and get_OperationExOwner (IQZCookie::get_Owner
// stays).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/events/connection_points.h"
#include "core/threads/atomics.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Update brackets

// The owner's end method (its own EndUpdate work), called with notify.
using TQZUpdateEndMethod = std::function<void(bool notify)>;

class TQZUpdateCookieHelper : public TImplements<TCustomInterfacedObject, IQZUpdateCookie> {
  QZ_CLASS(TQZUpdateCookieHelper, TCustomInterfacedObject)

 public:
  TQZUpdateCookieHelper(Ref<IQZUpdatable> owner, TQZUpdateEndMethod endMethod) noexcept
      : fOwner(std::move(owner)), fEndMethod(std::move(endMethod)) {}
  ~TQZUpdateCookieHelper() override;

  Ref<IUnknown> get_Owner() override;
  Ref<IQZUpdatable> get_UpdateOwner() override { return fOwner; }
  int32_t Count() const noexcept { return fCount.load(); }

 private:
  friend void BeginUpdateCookie(IQZUpdatable*, Ref<IQZUpdateCookie>&, TQZUpdateEndMethod);
  friend void EndUpdateCookie(IQZUpdatable*, Ref<IQZUpdateCookie>&);
  Ref<IQZUpdatable> fOwner;
  std::atomic<int32_t> fCount{0};
  TQZUpdateEndMethod fEndMethod;
};

// Called by the owner's BeginUpdate after it counted its own begin. A cookie of another
// owner (or of another kind) calls endMethod(false) once and raises "The updated object
// cookie belongs to another object".
void BeginUpdateCookie(IQZUpdatable* owner, Ref<IQZUpdateCookie>& cookie,
                       TQZUpdateEndMethod endMethod);
// Called by the owner's EndUpdate before its own end method; clears the cookie when its
// count reaches 0. Raises "The updated object cookie belongs to another object", or "Attempt
// to complete the operation with null reference to the updated object Cookie" for nil.
void EndUpdateCookie(IQZUpdatable* owner, Ref<IQZUpdateCookie>& cookie);

// ---------------------------------------------------------------------------------------
// Locks

// The cookie an IQZLockable owner hands out from its Lock: it names the owner (counted) until
// the owner's Unlock disconnects it. What a lock holds is the owner's own business.
class TQZLockCookieHelper : public TImplements<TCustomInterfacedObject, IQZLockCookie> {
  QZ_CLASS(TQZLockCookieHelper, TCustomInterfacedObject)

 public:
  explicit TQZLockCookieHelper(Ref<IQZLockable> owner) noexcept : fOwner(std::move(owner)) {}

  Ref<IUnknown> get_Owner() override;
  Ref<IQZLockable> get_LockOwner() override { return fOwner; }
  // Drops the owner (the owner's Unlock, once the lock is over).
  void Disconnect() noexcept { fOwner = nullptr; }

 private:
  Ref<IQZLockable> fOwner;
};

// An owner's update level over a nesting word: Changed() during an update only marks the
// change pending; the outermost EndUpdate reports whether to notify, once.
class TQZUpdateCounter {
 public:
  void Begin() { BeginNesting(fWord); }
  // True only at the outermost end, when notify is set and a change is pending.
  bool End(bool notify);
  // True when not inside an update (notify now); else marks the change pending.
  bool Changed() { return MarkPendingIfNested(fWord); }
  int32_t Level() const noexcept { return NestingCount(fWord.load()); }

 private:
  std::atomic<int64_t> fWord{0};
};

// ---------------------------------------------------------------------------------------
// Operation brackets

// The owner's bracket operations for the plain assists.
struct IQZOperationBracketsController {
  virtual void BeginOperation() = 0;
  virtual void EndOperation(bool notify) = 0;

 protected:
  ~IQZOperationBracketsController() = default;
};

class TQZCustomOperationBracketsAssist;

class TQZCustomOperationBracketsCookie : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZCustomOperationBracketsCookie, TQZCustomInterfacedObject)

 public:
  // The assist whose operation the cookie stands for; nil once ended.
  Ref<TQZCustomOperationBracketsAssist> OwnerAssist();
  bool HasOwner() const noexcept { return fOwner.load() != nullptr; }

 protected:
  void DoDispose() override;

 private:
  friend class TQZCustomOperationBracketsAssist;
  void SetOwner(TQZCustomOperationBracketsAssist* assist) noexcept;  // counted
  void ClearOwner() noexcept;
  std::atomic<TQZCustomOperationBracketsAssist*> fOwner{nullptr};
};

class TQZOperationBracketsCookie : public TQZImplements<TQZCustomOperationBracketsCookie, IQZCookie,
                                                        IQZOperationBracketsCookie> {
  QZ_CLASS(TQZOperationBracketsCookie, TQZCustomOperationBracketsCookie)

 public:
  Ref<IUnknown> get_Owner() override;
  Ref<IQZOperationBrackets> get_OperationOwner() override;
};

class TQZOperationBracketsExCookie
    : public TQZImplements<TQZCustomOperationBracketsCookie, IQZCookie, IQZOperationBracketsCookie,
                           IQZOperationBracketsExCookie> {
  QZ_CLASS(TQZOperationBracketsExCookie, TQZCustomOperationBracketsCookie)

 public:
  Ref<IUnknown> get_Owner() override;
  Ref<IQZOperationBrackets> get_OperationOwner() override;
  Ref<IQZOperationBracketsEx> get_OperationExOwner() override;
};

// Base of the assists: one active cookie at a time.
class TQZCustomOperationBracketsAssist
    : public TQZImplements<TQZCustomContainedObject, IQZOperationBrackets> {
  QZ_CLASS(TQZCustomOperationBracketsAssist, TQZCustomContainedObject)

 public:
  using TQZImplements::TQZImplements;

  void BeginOperation(Ref<IQZOperationBracketsCookie>& cookie) override;
  void EndOperation(Ref<IQZOperationBracketsCookie>& cookie, bool notify = false) override;
  bool Active() const noexcept { return fActive.load() != nullptr; }

 protected:
  virtual void BeginHook() {}
  virtual void EndHook(bool /*notify*/) {}
  // Ends the operation of cookie (nil passes): the checks, then the end (run by the caller).
  // False when only the warning was logged.
  bool TakeActive(TQZCustomOperationBracketsCookie* cookie);
  // Stores cookie as the active one and gives it this assist as owner.
  void Activate(TQZCustomOperationBracketsCookie* cookie);
  void DoDispose() override;
  // A cookie released without EndOperation ends the operation with notify.
  virtual void EndByDroppedCookie(TQZCustomOperationBracketsCookie* cookie);
  // Takes cookie out when it is the active one.
  bool TryDeactivate(TQZCustomOperationBracketsCookie* cookie) noexcept {
    return fActive.compare_exchange_strong(cookie, nullptr);
  }

 private:
  friend class TQZCustomOperationBracketsCookie;
  std::atomic<TQZCustomOperationBracketsCookie*> fActive{nullptr};  // uncounted
};

// Calls the controller's BeginOperation and EndOperation (nothing without a controller).
class TQZContainedOperationBracketsAssist : public TQZCustomOperationBracketsAssist {
  QZ_CLASS(TQZContainedOperationBracketsAssist, TQZCustomOperationBracketsAssist)

 public:
  TQZContainedOperationBracketsAssist(IUnknown* controller,
                                      IQZOperationBracketsController* operations) noexcept
      : TQZCustomOperationBracketsAssist(controller), fOperations(operations) {}

 protected:
  void BeginHook() override {
    if (fOperations) fOperations->BeginOperation();
  }
  void EndHook(bool notify) override {
    if (fOperations) fOperations->EndOperation(notify);
  }

 private:
  IQZOperationBracketsController* fOperations;
};

// The owner's bracket operations for an activation bracket: begin, end, and the execute step
// between them.
struct IQZBracketedActivatableController : IQZOperationBracketsController {
  virtual void ExecuteOperation(IUnknown* context) = 0;

 protected:
  ~IQZBracketedActivatableController() = default;
};

// Answers IQZBracketedActivatable (and IQZActivatable) for its controller: the bracket of
// TQZContainedOperationBracketsAssist, and ExecuteEx calls the controller's execute step
// (nothing without a controller). A cookie released without EndOperation ends the operation
// with notify true, so the owner's end step runs as a failed activation would.
class TQZContainedBracketedActivatableAssist
    : public TQZImplements<TQZContainedOperationBracketsAssist, IQZBracketedActivatable> {
  QZ_CLASS(TQZContainedBracketedActivatableAssist, TQZContainedOperationBracketsAssist)

 public:
  TQZContainedBracketedActivatableAssist(IUnknown* controller,
                                         IQZBracketedActivatableController* operations) noexcept
      : TQZImplements(controller, operations), fOperations(operations) {}

  void BeginOperation(Ref<IQZOperationBracketsCookie>& cookie) override {
    TQZCustomOperationBracketsAssist::BeginOperation(cookie);
  }
  void EndOperation(Ref<IQZOperationBracketsCookie>& cookie, bool notify = false) override {
    TQZCustomOperationBracketsAssist::EndOperation(cookie, notify);
  }
  void ExecuteEx(IUnknown* context) override {
    if (fOperations) fOperations->ExecuteOperation(context);
  }

 private:
  IQZBracketedActivatableController* fOperations;
};

// The owner's bracket operations for the extended assists.
struct IQZOperationBracketsExController {
  virtual Ref<TQZOperationBracketsExCookie> CreateCookie() = 0;
  virtual void BeginOperation(TQZOperationBracketsExCookie* cookie) = 0;
  virtual void EndOperation(IQZEndOperationDelegate* endDelegate, bool notify) = 0;

 protected:
  ~IQZOperationBracketsExController() = default;
};

class TQZCustomOperationBracketsExAssist
    : public TQZImplements<TQZCustomOperationBracketsAssist, IQZOperationBracketsEx> {
  QZ_CLASS(TQZCustomOperationBracketsExAssist, TQZCustomOperationBracketsAssist)

 public:
  using TQZImplements::TQZImplements;

  void BeginOperation(Ref<IQZOperationBracketsCookie>& cookie) override;
  void EndOperation(Ref<IQZOperationBracketsCookie>& cookie, bool notify = false) override;
  void BeginOperationEx(Ref<IQZOperationBracketsExCookie>& cookie) override;
  void EndOperationEx(Ref<IQZOperationBracketsExCookie>& cookie, bool notify) override;
  void EndOperationExNotify(Ref<IQZOperationBracketsExCookie>& cookie,
                            IQZEndOperationDelegate* endDelegate, bool notify) override;

 protected:
  virtual Ref<TQZOperationBracketsExCookie> CreateCookie();
  virtual void BeginHookEx(TQZOperationBracketsExCookie* /*cookie*/) {}
  virtual void EndHookEx(IQZEndOperationDelegate* /*endDelegate*/, bool /*notify*/) {}

 private:
  void EndByDroppedCookie(TQZCustomOperationBracketsCookie* cookie) override;

 private:
  Ref<TQZOperationBracketsExCookie> BeginEx();
  void EndEx(IUnknown* cookie, IQZEndOperationDelegate* endDelegate, bool notify);
};

class TQZContainedOperationBracketsCookieExAssist : public TQZCustomOperationBracketsExAssist {
  QZ_CLASS(TQZContainedOperationBracketsCookieExAssist, TQZCustomOperationBracketsExAssist)

 public:
  TQZContainedOperationBracketsCookieExAssist(IUnknown* controller,
                                              IQZOperationBracketsExController* operations) noexcept
      : TQZCustomOperationBracketsExAssist(controller), fOperations(operations) {}

 protected:
  Ref<TQZOperationBracketsExCookie> CreateCookie() override;
  void BeginHookEx(TQZOperationBracketsExCookie* cookie) override {
    if (fOperations) fOperations->BeginOperation(cookie);
  }
  void EndHookEx(IQZEndOperationDelegate* endDelegate, bool notify) override {
    if (fOperations) fOperations->EndOperation(endDelegate, notify);
  }

 private:
  IQZOperationBracketsExController* fOperations;
};

// Creates the assist for its controller on first demand and publishes it into the owner's
// slot by compare-and-swap (a losing copy is freed); returns the published assist. The owner
// frees the slot's assist when it goes.
template <class TAssist, class... A>
TAssist* CreateBracketsAssist(std::atomic<TAssist*>& slot, IUnknown* controller, A... args) {
  if (TAssist* a = slot.load(std::memory_order_acquire)) return a;
  PublishOnce(slot, New<TAssist>(controller, args...), [](TAssist* x) { x->Free(); });
  return slot.load(std::memory_order_acquire);
}

}  // namespace qz
