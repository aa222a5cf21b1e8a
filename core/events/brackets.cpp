/*
 * Implements the cookies that tie a begun update or operation to the client that began it. For
 * updates, one cookie counts a client's nested begins and its destructor runs the end method for
 * those still open. For operations, the assist keeps the active cookie in an uncounted atomic slot
 * while the cookie holds a counted reference back to the assist. Ending, dropping the cookie and
 * disposing the assist all compete for that slot, and the one that empties it decides whether the
 * end hook runs. The extended assists follow the same path with their own cookie class and hooks.
 */
#include "core/events/brackets.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

constexpr std::string_view kCookieOfAnotherObject =
    "The updated object cookie belongs to another object";
constexpr std::string_view kNullUpdateCookie =
    "Attempt to complete the operation with null reference to the updated object Cookie";
constexpr std::string_view kActionStarted = "Action has already been started";
constexpr std::string_view kActionNotStarted = "Action hasn't been started";
constexpr std::string_view kActionCookieOfAnotherObject =
    "The object action Cookie belongs to another object";
constexpr std::string_view kDisposedBeforeCookie =
    "The object has been disposed before the object action Cookie";

// The cookie variable as an atomic cell (Ref<T> is one pointer).
std::atomic_ref<IQZUpdateCookie*> CookieCell(Ref<IQZUpdateCookie>& cookie) {
  // The cast below is valid only while Ref is exactly one pointer wide, so a larger Ref must stop
  // the build.
  static_assert(sizeof(Ref<IQZUpdateCookie>) == sizeof(IQZUpdateCookie*));
  return std::atomic_ref<IQZUpdateCookie*>(*reinterpret_cast<IQZUpdateCookie**>(&cookie));
}

// The sender is the cookie object; a cookie that is no object of ours (or none) gives the
// helper class instead.
[[noreturn]] void RaiseCookieError(IQZUpdateCookie* cookie) {
  // A nil cookie and a foreign one get different messages, because a caller may have lost its
  // cookie or mixed up two owners.
  const std::string_view msg = cookie ? kCookieOfAnotherObject : kNullUpdateCookie;
  TQZObject* obj = cookie ? dynamic_cast<TQZObject*>(cookie) : nullptr;
  if (!obj && cookie && !TryGetInterfaceObject(cookie, obj)) obj = nullptr;
  if (obj) CreateSenderError(obj, msg)->Raise();
  CreateNamedSenderError(TQZUpdateCookieHelper::StaticClass(), msg)->Raise();
}

TQZUpdateCookieHelper* HelperOf(IQZUpdateCookie* cookie) {
  // A cookie implemented by some other class gives nullptr, which callers treat like a cookie of
  // another owner.
  return cookie ? dynamic_cast<TQZUpdateCookieHelper*>(cookie) : nullptr;
}

// Null on either side counts as not owned, so callers can pass the result of HelperOf without
// checking it.
bool OwnedBy(TQZUpdateCookieHelper* helper, IQZUpdatable* owner) {
  if (!helper) return false;
  Ref<IQZUpdatable> o = helper->get_UpdateOwner();
  return o && owner && SameInterfaceInstance(o.get(), owner);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Update brackets

TQZUpdateCookieHelper::~TQZUpdateCookieHelper() {
  // Every begin that a vanished client left open is ended.
  while (fCount.load() > 0) {
    // An exception leaving a destructor would end the process, so a failing end method is logged
    // and the remaining ends still run.
    try {
      if (fEndMethod) fEndMethod(false);
    } catch (...) {
      LogError("Failed to end an update left open by a released cookie");
    }
    // Counted down even after a failure, otherwise the loop would never finish. With three begins
    // and one end, the count is 2 and the end method runs twice.
    fCount.fetch_sub(1);
  }
}

Ref<IUnknown> TQZUpdateCookieHelper::get_Owner() {
  return fOwner ? Ref<IUnknown>(static_cast<IUnknown*>(fOwner.get())) : nullptr;
}

Ref<IUnknown> TQZLockCookieHelper::get_Owner() {
  return fOwner ? Ref<IUnknown>(static_cast<IUnknown*>(fOwner.get())) : nullptr;
}

void BeginUpdateCookie(IQZUpdatable* owner, Ref<IQZUpdateCookie>& cookie,
                       TQZUpdateEndMethod endMethod) {
  TQZUpdateCookieHelper* helper = nullptr;
  if (cookie) {
    helper = HelperOf(cookie.get());
  } else {
    auto fresh = Make<TQZUpdateCookieHelper>(Ref<IQZUpdatable>(owner), endMethod);
    IQZUpdateCookie* expected = nullptr;
    IQZUpdateCookie* intf = fresh.get();
    // Two threads may begin with the same empty variable; only one cookie is published. The
    // loser's copy still has count 0, so its destructor ends nothing.
    if (CookieCell(cookie).compare_exchange_strong(expected, intf)) {
      fresh.detach();  // the variable holds the reference now
      helper = static_cast<TQZUpdateCookieHelper*>(intf);
    } else {
      // The failed exchange left the winner's cookie in expected, and this begin is counted on
      // that one.
      helper = HelperOf(expected);  // another thread published first
    }
  }
  if (!OwnedBy(helper, owner)) {
    // The owner has already counted its begin, so that level must be given back before raising, or
    // it would stay in the update.
    if (endMethod) endMethod(false);  // undoes the owner's own begin
    RaiseCookieError(cookie.get());
  }
  // Counted only after the ownership check, so a refused begin leaves nothing for the cookie's
  // destructor to end.
  helper->fCount.fetch_add(1);
}

void EndUpdateCookie(IQZUpdatable* owner, Ref<IQZUpdateCookie>& cookie) {
  TQZUpdateCookieHelper* helper = HelperOf(cookie.get());
  if (!OwnedBy(helper, owner)) RaiseCookieError(cookie.get());
  // The last end clears the client's variable, so the next begin makes a new cookie. With two
  // begins, the first end leaves 1 and keeps the cookie, the second reaches 0.
  if (helper->fCount.fetch_sub(1) - 1 == 0) cookie = nullptr;
}

bool TQZUpdateCounter::End(bool notify) {
  bool pending = false;
  const bool last = EndNestingGetFlags(fWord, pending);
  // After two Begins and a Changed, the first End(true) returns false because a level is still
  // open, and the second returns true.
  return last && pending && notify;
}

// ---------------------------------------------------------------------------------------
// Operation cookies

Ref<TQZCustomOperationBracketsAssist> TQZCustomOperationBracketsCookie::OwnerAssist() {
  TQZCustomOperationBracketsAssist* a = fOwner.load();
  return a ? Ref<TQZCustomOperationBracketsAssist>(a) : nullptr;
}

void TQZCustomOperationBracketsCookie::SetOwner(TQZCustomOperationBracketsAssist* assist) noexcept {
  // The new reference is taken before the old one is released, so setting the same assist again
  // cannot drop its last reference. The exchange lets only one caller release the old owner.
  if (assist) assist->AddRef();
  if (TQZCustomOperationBracketsAssist* old = fOwner.exchange(assist)) old->Release();
}

void TQZCustomOperationBracketsCookie::ClearOwner() noexcept { SetOwner(nullptr); }

void TQZCustomOperationBracketsCookie::DoDispose() {
  // A cookie dropped without EndOperation ends its operation.
  if (TQZCustomOperationBracketsAssist* owner = fOwner.exchange(nullptr)) {
    // Takes over the reference the cookie held, keeping the assist alive until its end hook has
    // returned.
    Ref<TQZCustomOperationBracketsAssist> keep =
        Ref<TQZCustomOperationBracketsAssist>::Adopt(owner);
    owner->EndByDroppedCookie(this);
  }
  TQZCustomInterfacedObject::DoDispose();
}

Ref<IUnknown> TQZOperationBracketsCookie::get_Owner() {
  // The owner is known only while the operation is open; after its end, or once the assist is
  // disposed, the getter returns nil.
  auto a = OwnerAssist();
  return a ? Ref<IUnknown>(a->GetUnknownEntry()) : nullptr;
}

Ref<IQZOperationBrackets> TQZOperationBracketsCookie::get_OperationOwner() {
  auto a = OwnerAssist();
  return a ? Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a.get())) : nullptr;
}

Ref<IUnknown> TQZOperationBracketsExCookie::get_Owner() {
  auto a = OwnerAssist();
  return a ? Ref<IUnknown>(a->GetUnknownEntry()) : nullptr;
}

Ref<IQZOperationBrackets> TQZOperationBracketsExCookie::get_OperationOwner() {
  auto a = OwnerAssist();
  return a ? Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a.get())) : nullptr;
}

Ref<IQZOperationBracketsEx> TQZOperationBracketsExCookie::get_OperationExOwner() {
  auto a = OwnerAssist();
  // The stored owner has the base type, so nil results both for an ended operation and for an
  // assist without the extended interface.
  auto* ex = dynamic_cast<TQZCustomOperationBracketsExAssist*>(a.get());
  return ex ? Ref<IQZOperationBracketsEx>(static_cast<IQZOperationBracketsEx*>(ex)) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Assists

void TQZCustomOperationBracketsAssist::Activate(TQZCustomOperationBracketsCookie* cookie) {
  TQZCustomOperationBracketsCookie* expected = nullptr;
  // The slot is claimed before the cookie gets its owner. A refused second begin thus leaves the
  // running operation alone, and its rejected cookie, having no owner, ends nothing when released.
  if (!fActive.compare_exchange_strong(expected, cookie))
    CreateSenderError(this, kActionStarted)->Raise();
  cookie->SetOwner(this);
}

bool TQZCustomOperationBracketsAssist::TakeActive(TQZCustomOperationBracketsCookie* cookie) {
  // A cookie that was already ended also lands here, as the slot is now empty or holds another. So
  // does nil while an operation runs; nil with no operation passes on to the "hasn't been started"
  // error.
  if (cookie != fActive.load()) {
    // Disposing the assist cut the cookie loose, so a client ending late is only warned, and false
    // tells the caller to skip the end hook.
    if (IsDisposed() && cookie && !cookie->HasOwner()) {
      if (IsLogLevelEnabled(llWarn)) LogWarn(kDisposedBeforeCookie);
      return false;
    }
    CreateSenderError(this, kActionCookieOfAnotherObject)->Raise();
  }
  // Only the expected cookie is taken out: one that another thread ended (and perhaps
  // replaced by a new operation's) meanwhile stays.
  TQZCustomOperationBracketsCookie* taken = cookie;
  // On failure the exchange writes the slot's current value into taken: non-null means a newer
  // operation has started, null means the action was already ended. The two raise different
  // errors.
  if (!cookie || !fActive.compare_exchange_strong(taken, nullptr)) {
    if (taken && cookie) CreateSenderError(this, kActionCookieOfAnotherObject)->Raise();
    CreateSenderError(this, kActionNotStarted)->Raise();
  }
  // Its destruction no longer ends anything.
  taken->ClearOwner();
  return true;
}

void TQZCustomOperationBracketsAssist::BeginOperation(Ref<IQZOperationBracketsCookie>& cookie) {
  auto fresh = Make<TQZOperationBracketsCookie>();
  Activate(fresh.get());
  // The client gets its cookie before the hook runs, so if BeginHook throws, the variable still
  // holds the active cookie and releasing it ends the operation.
  cookie = Ref<IQZOperationBracketsCookie>(fresh.get());
  BeginHook();
}

void TQZCustomOperationBracketsAssist::EndOperation(Ref<IQZOperationBracketsCookie>& cookie,
                                                    bool notify) {
  auto* obj = InterfaceToObject<TQZCustomOperationBracketsCookie>(cookie.get());
  // The slot is already empty when the hook runs, so Active() is false there and a failing hook
  // does not leave the operation open.
  if (TakeActive(obj)) EndHook(notify);
}

void TQZCustomOperationBracketsAssist::EndByDroppedCookie(
    TQZCustomOperationBracketsCookie* cookie) {
  // If the slot no longer holds this cookie, the operation was ended elsewhere and the hook must
  // not run again.
  if (TryDeactivate(cookie)) EndHook(true);
}

void TQZCustomOperationBracketsAssist::DoDispose() {
  // Disconnects the open cookie without running the end hook; a later drop of that cookie then
  // does nothing.
  if (TQZCustomOperationBracketsCookie* c = fActive.exchange(nullptr)) c->ClearOwner();
  TQZImplements::DoDispose();
}

Ref<TQZOperationBracketsExCookie> TQZCustomOperationBracketsExAssist::CreateCookie() {
  return Make<TQZOperationBracketsExCookie>();
}

Ref<TQZOperationBracketsExCookie> TQZCustomOperationBracketsExAssist::BeginEx() {
  Ref<TQZOperationBracketsExCookie> fresh = CreateCookie();
  // An override may return no cookie; the qualified call bypasses it and makes the standard one,
  // since Activate needs an object.
  if (!fresh) fresh = TQZCustomOperationBracketsExAssist::CreateCookie();
  Activate(fresh.get());
  // If this hook throws, the caller has received nothing yet, so releasing fresh ends the
  // operation through EndByDroppedCookie.
  BeginHookEx(fresh.get());
  return fresh;
}

void TQZCustomOperationBracketsExAssist::EndEx(IUnknown* cookie,
                                               IQZEndOperationDelegate* endDelegate, bool notify) {
  auto* obj = InterfaceToObject<TQZCustomOperationBracketsCookie>(cookie);
  // All the explicit end methods of the extended assist meet here, so an operation begun through
  // the plain interface can be ended through the extended one.
  if (TakeActive(obj)) EndHookEx(endDelegate, notify);
}

void TQZCustomOperationBracketsExAssist::EndByDroppedCookie(
    TQZCustomOperationBracketsCookie* cookie) {
  // A dropped cookie has no caller to supply a delegate, so the hook gets nullptr and must cope
  // with that.
  if (TryDeactivate(cookie)) EndHookEx(nullptr, true);
}

void TQZCustomOperationBracketsExAssist::BeginOperation(Ref<IQZOperationBracketsCookie>& cookie) {
  auto c = BeginEx();
  cookie = Ref<IQZOperationBracketsCookie>(static_cast<IQZOperationBracketsCookie*>(c.get()));
}

void TQZCustomOperationBracketsExAssist::EndOperation(Ref<IQZOperationBracketsCookie>& cookie,
                                                      bool notify) {
  EndEx(cookie.get(), nullptr, notify);
}

void TQZCustomOperationBracketsExAssist::BeginOperationEx(
    Ref<IQZOperationBracketsExCookie>& cookie) {
  auto c = BeginEx();
  cookie = Ref<IQZOperationBracketsExCookie>(static_cast<IQZOperationBracketsExCookie*>(c.get()));
}

void TQZCustomOperationBracketsExAssist::EndOperationEx(Ref<IQZOperationBracketsExCookie>& cookie,
                                                        bool notify) {
  EndEx(cookie.get(), nullptr, notify);
}

void TQZCustomOperationBracketsExAssist::EndOperationExNotify(
    Ref<IQZOperationBracketsExCookie>& cookie, IQZEndOperationDelegate* endDelegate, bool notify) {
  EndEx(cookie.get(), endDelegate, notify);
}

Ref<TQZOperationBracketsExCookie> TQZContainedOperationBracketsCookieExAssist::CreateCookie() {
  // The controller may supply its own cookie class; without a controller, or when it returns nil,
  // the standard cookie is used.
  Ref<TQZOperationBracketsExCookie> c = fOperations ? fOperations->CreateCookie() : nullptr;
  return c ? c : TQZCustomOperationBracketsExAssist::CreateCookie();
}

}  // namespace qz
