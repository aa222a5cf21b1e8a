/*
 * Implements a tree of owned components and the errors they raise. An owner lists its components
 * and each component points back to its owner; inserting, removing and disposing change both sides
 * together, so a component moves between owners without staying in the old list. On disposal a
 * component frees what it owns, leaves its owner and then hands over to the base class.
 * TQZComponent adds an interface scope that is created on first request and freed on disposal.
 */
#include "config/component.h"

#include <algorithm>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/text/format.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZIntfComponent

TQZIntfComponent::TQZIntfComponent(TQZIntfComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

void TQZIntfComponent::SetName(std::string_view value) { fName = value; }

TQZIntfComponent* TQZIntfComponent::Component(int32_t index) const {
  if (index < 0 || index >= ComponentCount()) CreateErrorFmt(SListIndexError, {index})->Raise();
  return fComponents[static_cast<size_t>(index)];
}

TQZIntfComponent* TQZIntfComponent::FindComponent(std::string_view name) const {
  // An empty name would otherwise match a component that has no name. Names are not checked for
  // uniqueness, and the first match in insertion order wins.
  if (name.empty()) return nullptr;
  for (TQZIntfComponent* c : fComponents)
    if (SameText(c->fName, name)) return c;
  return nullptr;
}

void TQZIntfComponent::InsertComponent(TQZIntfComponent* component) {
  if (!component || component->fOwner == this) return;
  if (component->fOwner) component->fOwner->RemoveComponent(component);
  fComponents.push_back(component);
  component->fOwner = this;
}

void TQZIntfComponent::RemoveComponent(TQZIntfComponent* component) {
  if (!component || component->fOwner != this) return;
  auto it = std::find(fComponents.begin(), fComponents.end(), component);
  if (it != fComponents.end()) fComponents.erase(it);
  component->fOwner = nullptr;
}

void TQZIntfComponent::Dispose() noexcept {
  // Read before the destructors run, because DoDispose clears fOwner through RemoveComponent and
  // the owner's reference could then no longer be detected.
  const bool owned = fOwner != nullptr;
  BeforeDispose();
  if (TryMarkDisposed()) RunDestructors();
  // The destructors took the component out of its owner's list: the owner's reference goes.
  if (owned) ReleaseOwnership();
}

void TQZIntfComponent::Assign(TQZObject* source) {
  // This base version copies nothing and raises for every source; a null source appears in the
  // message as nil.
  CreateErrorFmtOfClass(SAssignError,
                        {source ? source->ClassName() : std::string_view("nil"), ClassName()},
                        ExceptClassOf<EQZConvertExcept>)
      ->Raise();
}

void TQZIntfComponent::DoDispose() {
  // Owned components go last first; each one leaves the list as it is freed.
  while (!fComponents.empty()) {
    TQZIntfComponent* c = fComponents.back();
    c->Free();
    // Freeing c normally unlinks it through its own DoDispose: with a and b listed, b is gone and
    // a is now last. The check pops only an entry that is still c, which keeps the loop moving,
    // and it compares the pointer without touching the freed object.
    if (!fComponents.empty() && fComponents.back() == c) fComponents.pop_back();
  }
  if (fOwner) fOwner->RemoveComponent(this);
  TQZObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZReferencedContainedComponent

TQZReferencedContainedComponent::TQZReferencedContainedComponent(TQZIntfComponent* owner)
    : TQZReferencedContainedComponent(nullptr, owner) {}

TQZReferencedContainedComponent::TQZReferencedContainedComponent(IUnknown* controller,
                                                                 TQZIntfComponent* owner)
    : TQZContainedCount(owner) {
  // A given controller wins, then the owner's interface entry; with neither, null is passed.
  InitController(controller ? controller : (owner ? owner->GetUnknownEntry() : nullptr));
}

// ---------------------------------------------------------------------------------------
// TQZComponent

const TQZPublishedClass& TQZComponent::PublishedClass() {
  // The root of the component family adds no attributes of its own.
  static const TQZPublishedClass cls(&TQZComponent::StaticClass, {});
  return cls;
}

void RegisterComponents() { RegisterPublishedClass<TQZComponent>(); }

TQZInterfacesScope* TQZComponent::CreateScope() {
  return TQZInterfacesScope::Create(GetUnknownEntry());
}

TQZInterfacesScope* TQZComponent::GetScope() {
  TQZInterfacesScope* scope = fScope.load(std::memory_order_acquire);
  // Once disposed, the component makes no new scope, so callers must expect null.
  if (scope || IsDisposed()) return scope;
  TQZInterfacesScope* fresh = CreateScope();
  TQZInterfacesScope* expected = nullptr;
  // Threads that race here each build a scope, but one exchange succeeds. For the others, expected
  // receives the installed pointer, which they return after freeing their own.
  if (fScope.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  fresh->Free();  // another thread installed one first
  return expected;
}

Ref<IQZInterfacesScope> TQZComponent::get_Scope() {
  TQZInterfacesScope* scope = GetScope();
  return scope ? Ref<IQZInterfacesScope>(scope->AsScope()) : nullptr;
}

void TQZComponent::DoDispose() {
  // The pointer is swapped for null before the scope is freed, so a repeated call finds nothing
  // left to free.
  if (TQZInterfacesScope* scope = fScope.exchange(nullptr, std::memory_order_acq_rel))
    scope->Free();
  TQZImplements::DoDispose();
}

OwnedException TQZComponent::CreateError(std::string_view msg, TQZExceptionType type) const {
  return CreateSenderErrorOfClass(this, msg, ExceptionClass(), type);
}

OwnedException TQZComponent::CreateErrorFmt(std::string_view fmt, TArgList args,
                                            TQZExceptionType type) const {
  return CreateSenderErrorFmtOfClass(this, fmt, args, ExceptionClass(), type);
}

void TQZComponent::RaiseError(std::string_view msg, TQZExceptionType type) const {
  CreateError(msg, type)->Raise();
}

void TQZComponent::RaiseErrorFmt(std::string_view fmt, TArgList args, TQZExceptionType type) const {
  CreateErrorFmt(fmt, args, type)->Raise();
}

// ---------------------------------------------------------------------------------------
// Property errors.

OwnedException CreatePropertyError(const TQZObject* obj, std::string_view propName,
                                   std::string_view msg, TQZExceptionType type) {
  // The exception gets its own strings, so the views passed in need not outlive the call.
  return std::make_unique<EQZPropertyException>(obj, std::string(propName), std::string(msg), type);
}

OwnedException CreatePropertyErrorFmt(const TQZObject* obj, std::string_view propName,
                                      std::string_view fmt, TArgList args, TQZExceptionType type) {
  return CreatePropertyError(obj, propName, Format(fmt, args.Span()), type);
}

OwnedException CreatePropertyErrorFmtIntf(const TQZObject* obj, IUnknown* owner,
                                          std::string_view propName, std::string_view fmt,
                                          TArgList args, TQZExceptionType type) {
  auto e = std::make_unique<EQZPropertyException>(owner, std::string(propName),
                                                  Format(fmt, args.Span()), type);
  // Without an object, the sender stays as the constructor left it.
  if (obj) e->SetSender(obj);
  return e;
}

}  // namespace qz
