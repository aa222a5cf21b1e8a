/*
 * Decides whether an output port may feed an input port, and keeps the vendors that make the
 * deciding objects. VerifySocket handles the missing link and passes a linked output's object to
 * the virtual Verify; the interface constraint forwards Verify to its definition, which queries
 * the object for the GUID. Definitions and constraints are bound once to their port through an
 * atomic slot, and Initialize comes before the first check. The vendor lists are built on first
 * use; a constraint vendor is also entered in the shared mapping locator under the definition
 * vendor it serves, and finalisation withdraws the vendors before releasing the locators.
 */
#include "model/constraints/constraints.h"

#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "model/model_types.h"
#include "model/ports/port_defs.h"
#include "model/vendors/mapped_vendors.h"

namespace qz {

namespace {

// Stores ref into an empty slot (one counted reference); false when the slot was taken.
template <Interface I>
bool PublishOwner(std::atomic<I*>& slot, I* ref) {
  // Counted before the exchange, since once the pointer is in the slot other code may load or
  // release it. ref must not be null; both callers check that first.
  ref->AddRef();
  I* expected = nullptr;
  // Only a null slot is filled. When two threads race, one gets true; the other takes its extra
  // reference back and gets false, with the first owner left in place.
  if (slot.compare_exchange_strong(expected, ref, std::memory_order_acq_rel)) return true;
  ref->Release();
  return false;
}

template <Interface I>
void ReleaseOwner(std::atomic<I*>& slot) noexcept {
  // The exchange leaves null behind, so a second call releases nothing.
  if (I* r = slot.exchange(nullptr)) r->Release();
}

// The result of a failed check: False, or the error with ARaise.
bool Fail(const TQZObject* sender, std::string_view text, TExceptClass cls, bool raise) {
  // Raise does not return, so False reaches the caller only when raise is false.
  if (raise) CreateSenderErrorOfClass(sender, text, cls)->Raise();
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZModelSocketConstraintDef

TQZModelSocketConstraintDef::~TQZModelSocketConstraintDef() { ReleaseOwner(fSocketDef); }

Ref<IQZModelInputSocketDef> TQZModelSocketConstraintDef::SocketDef() const {
  IQZModelInputSocketDefReference* r = fSocketDef.load(std::memory_order_acquire);
  return r ? r->GetInputSocketDefTarget() : nullptr;
}

bool TQZModelSocketConstraintDef::SocketOptional() const {
  Ref<IQZModelInputSocketDef> def = SocketDef();
  // Without a reachable owner the port counts as required.
  return def && def->get_SocketParameters().Contains(spOptional);
}

bool TQZModelSocketConstraintDef::Verify(IUnknown* /*AObject*/,
                                         TQZModelSocketConstraintMode /*AMode*/, bool /*ARaise*/) {
  return true;
}

bool TQZModelSocketConstraintDef::VerifySocket(IQZModelOutputSocket* ASocket,
                                               TQZModelSocketConstraintMode AMode, bool ARaise) {
  // A linked socket may still publish a null object; that goes to Verify, which applies its own
  // rule for null, and not to the missing-link error below.
  if (ASocket) return Verify(ASocket->get_Output().get(), AMode, ARaise);
  if (SocketOptional()) return Verify(nullptr, AMode, ARaise);
  return Fail(this, SNoReferenceToSocket.Text(), ExceptClassOf<EQZException>, ARaise);
}

void TQZModelSocketConstraintDef::Initialize(IQZModelInputSocketDefReference* ASocketDef) {
  if (!ASocketDef) CreateSenderParamNotInitializedError(this, "ASocketDef", "Initialize")->Raise();
  if (!PublishOwner(fSocketDef, ASocketDef)) {
    CreateSenderError(this, SSocketConstraintDefAlreadyInitialized)->Raise();
  }
}

// ---------------------------------------------------------------------------------------
// TQZModelSocketInterfaceConstraintDef

bool TQZModelSocketInterfaceConstraintDef::Verify(IUnknown* AObject,
                                                  TQZModelSocketConstraintMode /*AMode*/,
                                                  bool ARaise) {
  // A null object on an optional port passes before any query. On a required port it falls through
  // to the incompatible-ports error, the same as an object without the interface.
  if (!AObject && SocketOptional()) return true;
  if (AObject) {
    Ref<IUnknown> probe;
    // This only asks the question: the reference QueryInterface hands out is dropped when probe
    // leaves scope.
    if (AObject->QueryInterface(fGuid, probe.put_void()) == S_OK && probe) return true;
  }
  return Fail(this, SIncompatibleSockets.Text(), ExceptClassOf<EQZException>, ARaise);
}

TGUID TQZModelSocketInterfaceConstraintDef::get_Guid() { return fGuid; }

void TQZModelSocketInterfaceConstraintDef::set_Guid(const TGUID& Value) { fGuid = Value; }

void TQZModelSocketInterfaceConstraintDef::InitializeWithGuid(
    IQZModelInputSocketDefReference* ASocketDef, const TGUID& AGuid) {
  // Raises on a second call, before the assignment, so the GUID of the first initialisation stays.
  TQZModelSocketConstraintDef::Initialize(ASocketDef);
  fGuid = AGuid;
}

// ---------------------------------------------------------------------------------------
// TQZModelSocketConstraint

TQZModelSocketConstraint::TQZModelSocketConstraint()
    : fScope(TQZInterfacesScope::Create(static_cast<IQZInterfacesScopeContainer*>(this))) {}

TQZModelSocketConstraint::~TQZModelSocketConstraint() {
  ReleaseOwner(fSocket);
  // The field is cleared before Free, so get_Scope answers null while the scope is torn down.
  if (TQZInterfacesScope* s = std::exchange(fScope, nullptr)) s->Free();
}

Ref<IQZInterfacesScope> TQZModelSocketConstraint::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

Ref<IQZModelInputSocket> TQZModelSocketConstraint::Socket() const {
  IQZModelInputSocketReference* r = fSocket.load(std::memory_order_acquire);
  return r ? r->GetInputSocketTarget() : nullptr;
}

void TQZModelSocketConstraint::Initialize(IQZModelInputSocketReference* ASocket,
                                          IQZModelSocketConstraintDef* AConstraintDef) {
  if (!ASocket) CreateSenderParamNotInitializedError(this, "ASocket", "Initialize")->Raise();
  if (!AConstraintDef) {
    CreateSenderParamNotInitializedError(this, "AConstraintDef", "Initialize")->Raise();
  }
  // Both arguments are checked before the slot is claimed, so a call with a null argument leaves
  // the constraint open for a later Initialize.
  if (!PublishOwner(fSocket, ASocket)) {
    CreateSenderError(this, SSocketConstraintAlreadyInitialized)->Raise();
  }
  // Reached only by the call that won the slot; a refused second call does not replace the
  // definition.
  fConstraintDef = Ref<IQZModelSocketConstraintDef>(AConstraintDef);
}

bool TQZModelSocketConstraint::Verify(IUnknown* /*AObject*/, TQZModelSocketConstraintMode /*AMode*/,
                                      bool /*ARaise*/) {
  // Raises whatever ARaise says: a derived kind has to override this before its checks can run.
  CreateAbstractError(this, "Verify")->Raise();
}

bool TQZModelSocketConstraint::VerifySocket(IQZModelOutputSocket* ASocket,
                                            TQZModelSocketConstraintMode AMode, bool ARaise) {
  if (ASocket) return Verify(ASocket->get_Output().get(), AMode, ARaise);
  // Here the port's own parameters decide, where the definition asks its port definition. A port
  // that is gone counts as required.
  Ref<IQZModelInputSocket> port = Socket();
  if (port && port->get_SocketParameters().Contains(spOptional)) {
    return Verify(nullptr, AMode, ARaise);
  }
  return Fail(this, SNoReferenceToSocket.Text(), ExceptClassOf<EQZModelSocketIsNilException>,
              ARaise);
}

// Neither kind of this file declares a setting of its own.
const TQZPublishedClass& TQZModelSocketConstraint::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelSocketConstraint::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// TQZModelSocketInterfaceConstraint

void TQZModelSocketInterfaceConstraint::Initialize(IQZModelInputSocketReference* ASocket,
                                                   IQZModelSocketConstraintDef* AConstraintDef) {
  // The kind is checked first, so a definition of another kind leaves the constraint fresh.
  Ref<IQZModelSocketInterfaceConstraintDef> def =
      AConstraintDef ? QueryInterfaceOrRaise<IQZModelSocketInterfaceConstraintDef>(
                           static_cast<IUnknown*>(AConstraintDef))
                     : nullptr;
  // A null definition skips the query above and raises here, so def is not null when its GUID is
  // read.
  TQZModelSocketConstraint::Initialize(ASocket, AConstraintDef);
  fGuid = def->get_Guid();
}

bool TQZModelSocketInterfaceConstraint::Verify(IUnknown* AObject,
                                               TQZModelSocketConstraintMode AMode, bool ARaise) {
  Ref<IQZModelSocketConstraintDef> def = get_ConstraintDef();
  // An uninitialised constraint raises even when ARaise is false. For a null object the
  // definition's own optional test still applies, after the port's in VerifySocket.
  if (!def) CreateFieldNotInitializedError(this, "ConstraintDef")->Raise();
  return def->Verify(AObject, AMode, ARaise);
}

const TQZPublishedClass& TQZModelSocketInterfaceConstraint::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelSocketInterfaceConstraint::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Registration lists

namespace {

// Filled through ConstraintList and released last, in FinalizeModelSocketConstraints.
TQZSharedLocatorSlot gMapping;
constexpr std::string_view kMappingName = "socket constraint mapping vendor";

class TConstraintDefVendorsList : public TQZRegisteredVendorsList {
 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<TQZModelSocketConstraintDefVendorsLocator>("socket constraint definition vendor",
                                                           initContexts);
  }
};

// The constraint vendors by their own GUIDs; the mapping locator by the GUIDs of the
// definition vendors they serve.
using TConstraintVendorsList = TQZMappedVendorsList<TQZModelSocketConstraintVendorsLocator,
                                                    TQZModelSocketConstraintMappingVendorsLocator>;

// Gives the mapping key: for the interface constraint vendor this is
// IQZModelSocketInterfaceConstraintDefVendor. Null for a singleton of another class.
const TQZTypeInfo* ServedConstraintDefVendor(TQZRegiseredSingleton* inst) {
  auto* vendor = dynamic_cast<TQZModelSocketConstraintVendor*>(inst);
  return vendor ? vendor->ConstraintDefVendorType() : nullptr;
}

TConstraintDefVendorsList& DefList() {
  // A local static is built on the first call, so registration does not depend on the order in
  // which globals are constructed.
  static TConstraintDefVendorsList list;
  return list;
}

TConstraintVendorsList& ConstraintList() {
  static TConstraintVendorsList list("socket constraint vendor", gMapping, kMappingName,
                                     &ServedConstraintDefVendor);
  return list;
}

template <Interface I>
Ref<I> LocatorAs(TQZVendorsLocator* l) {
  return l ? Ref<IUnknown>(l->GetUnknownEntry()).As<I>() : nullptr;
}

// Handles kept from registration to finalisation, which needs them to withdraw the same two
// vendors.
TQZRegisteredSingletonRegistration gInterfaceDefVendorReg;
TQZRegisteredSingletonRegistration gInterfaceVendorReg;

}  // namespace

TQZRegisteredVendorsList& ModelSocketConstraintDefVendors() { return DefList(); }
TQZRegisteredVendorsList& ModelSocketConstraintVendors() { return ConstraintList(); }

Ref<IQZModelSocketConstraintDefVendorsLocator> ModelSocketConstraintDefVendorsLocator() {
  return LocatorAs<IQZModelSocketConstraintDefVendorsLocator>(DefList().GetLocator());
}

Ref<IQZModelSocketConstraintVendorsLocator> ModelSocketConstraintVendorsLocator() {
  return LocatorAs<IQZModelSocketConstraintVendorsLocator>(ConstraintList().GetLocator());
}

Ref<IQZModelSocketConstraintMappingVendorsLocator> ModelSocketConstraintMappingVendorsLocator() {
  ConstraintList().GetLocator();  // registers the vendors, and so fills the mapping
  return LocatorAs<IQZModelSocketConstraintMappingVendorsLocator>(
      ConstraintList().MappingOf().get());
}

void RegisterModelSocketConstraints() {
  RegisterPublishedClasses<TQZModelSocketConstraint, TQZModelSocketInterfaceConstraint>();
  RegisterVendorClass<TQZModelSocketInterfaceConstraintDefVendor>(DefList(),
                                                                  gInterfaceDefVendorReg);
  RegisterVendorClass<TQZModelSocketInterfaceConstraintVendor>(ConstraintList(),
                                                               gInterfaceVendorReg);
}

void FinalizeModelSocketConstraints() noexcept {
  ReleasePublishedClassTypes<TQZModelSocketConstraint, TQZModelSocketInterfaceConstraint>();
  // Out of both lists, and so out of the mapping locator too.
  WithdrawRegistrations(ConstraintList(), {&gInterfaceVendorReg});
  // Definition vendors go after the constraint vendors that map to them, and the locators are
  // released only once both withdrawals are done.
  WithdrawRegistrations(DefList(), {&gInterfaceDefVendorReg});
  DefList().ReleaseLocator();
  ConstraintList().ReleaseLocator();
  gMapping.Release();
}

}  // namespace qz
