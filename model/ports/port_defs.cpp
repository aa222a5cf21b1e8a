/*
 * Implements the base of the port definitions, its input and output variants, and the two
 * process-wide lists in which definition vendors register. A definition takes its parameters from
 * its vendor when constructed, and Initialize may replace them once from another definition or
 * vendor. References and default constraints are made on request. Registering a directed vendor
 * also fills an inside and an outside mapping, which live in slots shared at file level. The
 * mapping accessors therefore fetch the list's locator first, and FinalizeModelSocketDefs releases
 * the locators before the slots.
 */
#include "model/ports/port_defs.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "model/constraints/constraint_items.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZSharedLocatorSlot

void TQZSharedLocatorSlot::Publish(TQZClassVendorsLocator* fresh) {
  // The lambda is how a locator that does not make it into the slot is disposed of: by dropping
  // its reference, where the constraint items below are freed outright.
  PublishOnce(fSlot, fresh, [](TQZClassVendorsLocator* x) { x->Release(); });
}

void TQZSharedLocatorSlot::Release() noexcept {
  // The exchange empties the slot and takes the pointer in one step, so two concurrent calls
  // cannot release the same reference twice. An empty slot is left as it is.
  if (TQZClassVendorsLocator* l = fSlot.exchange(nullptr)) l->Release();
}

// ---------------------------------------------------------------------------------------
// TQZModelSocketDef

TQZModelSocketDef::TQZModelSocketDef(TQZSocketParameters params, IQZInterfacesScope* context)
    : fScope(TQZInterfacesScope::Create(static_cast<IQZInterfacesScopeContainer*>(this))),
      fContext(context),
      fParams(params) {}

void TQZModelSocketDef::DoDispose() {
  // The member is cleared before the scope is freed, so get_Scope answers null from here on
  // instead of a scope being torn down. The base disposal comes last.
  if (TQZInterfacesScope* s = std::exchange(fScope, nullptr)) s->Free();
  TQZImplements::DoDispose();
}

HRESULT TQZModelSocketDef::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The answer follows the current flag: the same object refuses this interface while get_Multiple
  // is false and falls through to the ordinary lookup once it is true.
  if (iid == IQZModelMultipleSocketDefBuilder::IID && !get_Multiple()) return E_NOINTERFACE;
  // The reference interface is answered by a separate object, not by the definition itself.
  // Obtaining it can raise, and this method is noexcept, so the exception has to be turned into a
  // result code here or the process would terminate.
  if (iid == IQZModelSocketDefReference::IID) {
    try {
      Ref<IQZModelSocketDefReference> r = GetSocketDefReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IQZInterfacesScope> TQZModelSocketDef::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

// Concrete kinds have to override this and GetSocketDefVendor. The base raises an abstract error,
// and the value after it merely completes the function; it is not a default kind.
TQZModelSocketType TQZModelSocketDef::get_SocketType() {
  CreateAbstractError(this, "get_SocketType")->Raise();
  return stInput;
}

Ref<IQZModelSocketDefVendor> TQZModelSocketDef::GetSocketDefVendor() {
  CreateAbstractError(this, "GetSocketDefVendor")->Raise();
  return nullptr;
}

// Relies on GetSocketDefVendor, so a kind that does not override that method raises here too. A
// definition built without a vendor answers null.
Ref<IQZClassVendor> TQZModelSocketDef::get_Vendor() {
  Ref<IQZModelSocketDefVendor> vendor =
      static_cast<IQZModelSocketDefBuilder*>(this)->GetSocketDefVendor();
  return vendor ? Ref<IQZClassVendor>(vendor.get()) : nullptr;
}

// Changes one flag without losing a concurrent change to another. When the exchange fails, it
// reloads current and next is rebuilt from it: if one thread includes spOptional while another
// includes spMinor, the slower one retries on the set that already holds the first flag, and both
// remain.
void TQZModelSocketDef::SetParameter(TQZSocketParameter param, bool on) noexcept {
  TQZSocketParameters current = fParams.load();
  TQZSocketParameters next;
  do {
    next = current;
    if (on) {
      next.Include(param);
    } else {
      next.Exclude(param);
    }
  } while (!fParams.compare_exchange_weak(current, next));
}

// Accepts either another definition or a definition vendor and takes over its parameters alone;
// the vendor set at construction stays. Null raises, and so does an object that is neither of the
// two.
void TQZModelSocketDef::Initialize(IUnknown* AObject) {
  if (!AObject) CreateSenderParamNotInitializedError(this, "AObject", "Initialize")->Raise();
  // The parameters are read before the flag is taken, so an unusable argument leaves the
  // definition uninitialised.
  TQZSocketParameters params;
  if (Ref<IQZModelSocketDef> def = Ref<IUnknown>(AObject).As<IQZModelSocketDef>()) {
    params = def->get_SocketParameters();
  } else {
    Ref<IQZModelSocketDefVendor> vendor;
    // Reached when the argument is not a definition; this raises if it is not a vendor either,
    // which is why it must stay ahead of the flag below.
    QueryInterfaceOrRaise(AObject, IQZModelSocketDefVendor::IID, vendor.put_void());
    params = vendor->get_SocketParameters();
  }
  bool expected = false;
  // Of several callers exactly one turns the flag from false to true. The others raise before the
  // store, so a refused second call leaves the parameters of the first in force.
  if (!fInitialized.compare_exchange_strong(expected, true)) {
    CreateSenderError(this, SSocketDefAlreadyInitialized.Text())->Raise();
  }
  // Replaces the whole set, including what the constructor took from the vendor and flags changed
  // through SetParameter before this call.
  fParams.store(params);
}

// The input and output definitions have their own versions of this method, which make their own
// reference classes and answer them through this common interface.
Ref<IQZModelSocketDefReference> TQZModelSocketDef::GetSocketDefReference() {
  return FindOrCreateReference<TQZModelSocketDefReference>(this).As<IQZModelSocketDefReference>();
}

Ref<IQZReference> TQZModelSocketDef::GetReference() {
  Ref<IQZModelSocketDefReference> r = GetSocketDefReference();
  return r ? Ref<IQZReference>(static_cast<IQZReference*>(r.get())) : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZModelInputSocketDef

namespace {

template <Interface V>
TQZSocketParameters VendorParameters(V* vendor) {
  // A definition may be constructed without a vendor; it then starts with an empty parameter set.
  return vendor ? vendor->get_SocketParameters() : TQZSocketParameters{};
}

}  // namespace

// The base is constructed before fVendor, so the parameters have to be read from the argument and
// not from the member. They are a copy: the definition's later flag changes do not go back to the
// vendor.
TQZModelInputSocketDef::TQZModelInputSocketDef(IQZModelInputSocketDefVendor* vendor,
                                               IQZInterfacesScope* context)
    : TQZForward(VendorParameters(vendor), context), fVendor(vendor) {}

void TQZModelInputSocketDef::DoDispose() {
  // The definition owns the items and frees them itself. Taking the pointer out by exchange leaves
  // null behind, so a repeated disposal finds nothing to free.
  if (TQZModelSocketConstraintDefItems* d = fConstraintDefs.exchange(nullptr)) d->Free();
  fVendor.reset();
  TQZImplements::DoDispose();
}

Ref<IQZModelSocketDefVendor> TQZModelInputSocketDef::GetSocketDefVendor() {
  return fVendor ? Ref<IQZModelSocketDefVendor>(fVendor.get()) : nullptr;
}

// Builds the items on the first request. Threads that arrive together may each build a set, but a
// single one is published and the rest are freed, so all callers get the same object.
Ref<IQZModelSocketConstraintDefItems> TQZModelInputSocketDef::get_ConstraintDefs() {
  if (TQZModelSocketConstraintDefItems* d = fConstraintDefs.load(std::memory_order_acquire)) {
    return Ref<IQZModelSocketConstraintDefItems>(d);
  }
  TQZModelSocketConstraintDefItems* fresh = CreateConstraintDefItems();
  // Nothing has been stored at this point, so a null from the factory method is passed on and the
  // next call tries again.
  if (!fresh) return nullptr;
  try {
    // The defaults are added before publication, so no other thread can see a list that is still
    // being filled. If adding them raises, the private list is freed and the slot stays empty for
    // a later attempt.
    CreateDefaultConstraintDefs(fresh);
  } catch (...) {
    fresh->Free();
    throw;
  }
  PublishOnce(fConstraintDefs, fresh, [](TQZModelSocketConstraintDefItems* x) { x->Free(); });
  // Reads the slot again instead of using fresh, which has already been freed if another thread
  // published first.
  return Ref<IQZModelSocketConstraintDefItems>(fConstraintDefs.load(std::memory_order_acquire));
}

TQZModelSocketConstraintDefItems* TQZModelInputSocketDef::CreateConstraintDefItems() {
  return New<TQZModelSocketConstraintDefItems>();
}

// Gives the list one item, the constraint on the input's interface. The constraint's vendor is
// looked up through the definition's context, so the context must be able to supply the constraint
// vendors' locator. A failure halfway may leave an incomplete item, which is harmless because
// get_ConstraintDefs then frees the whole list.
void TQZModelInputSocketDef::CreateDefaultConstraintDefs(IQZModelSocketConstraintDefItems* items) {
  Ref<IQZModelSocketConstraintDefVendorsLocator> locator;
  LocatorGetObject(Context(), IQZModelSocketConstraintDefVendorsLocator::IID, locator.put_void());
  Ref<IQZModelSocketConstraintDefVendor> vendor;
  locator->GetObject(IQZModelSocketInterfaceConstraintDefVendor::IID, vendor);
  Ref<IQZModelSocketInterfaceConstraintDefFactory> factory =
      QueryInterfaceOrRaise<IQZModelSocketInterfaceConstraintDefFactory>(
          vendor->GetConstraintDefFactory());
  Ref<IQZModelSocketInterfaceConstraintDefBuilder> def = factory->CreateInterfaceConstraintDef();
  def->InitializeWithGuid(GetInputSocketDefReference().get(), InputIntfGuid());
  Ref<IQZModelSocketConstraintDefItemBuilder> item =
      QueryInterfaceOrRaise<IQZModelSocketConstraintDefItemsBuilder>(static_cast<IUnknown*>(items))
          ->AddConstraintDefItem();
  item->set_ConstraintDef(QueryInterfaceOrRaise<IQZModelSocketConstraintDef>(def).get());
  item->set_Name(kInterfaceConstraintName);
}

// The GUID the default constraint is built with: a definition whose InputIntfType is that of
// IQZDataTree answers IQZDataTree::IID. Without a type the result is an empty GUID, not an error.
TGUID TQZModelInputSocketDef::InputIntfGuid() const {
  const TQZTypeInfo* type = InputIntfType();
  return type ? type->Guid : TGUID{};
}

// Goes through the input-specific getter, so asking by the common or by the input interface leads
// to the same kind of reference object.
Ref<IQZModelSocketDefReference> TQZModelInputSocketDef::GetSocketDefReference() {
  Ref<IQZModelInputSocketDefReference> r = GetInputSocketDefReference();
  return r ? Ref<IQZModelSocketDefReference>(r.get()) : nullptr;
}

Ref<IQZModelInputSocketDefReference> TQZModelInputSocketDef::GetInputSocketDefReference() {
  return FindOrCreateReference<TQZModelInputSocketDefReference>(this)
      .As<IQZModelInputSocketDefReference>();
}

// ---------------------------------------------------------------------------------------
// TQZModelOutputSocketDef

TQZModelOutputSocketDef::TQZModelOutputSocketDef(IQZModelOutputSocketDefVendor* vendor,
                                                 IQZInterfacesScope* context)
    : TQZForward(VendorParameters(vendor), context), fVendor(vendor) {}

// Output definitions hold no constraint items, so the vendor is all there is to drop before the
// base disposal.
void TQZModelOutputSocketDef::DoDispose() {
  fVendor.reset();
  TQZImplements::DoDispose();
}

Ref<IQZModelSocketDefVendor> TQZModelOutputSocketDef::GetSocketDefVendor() {
  return fVendor ? Ref<IQZModelSocketDefVendor>(fVendor.get()) : nullptr;
}

Ref<IQZModelSocketDefReference> TQZModelOutputSocketDef::GetSocketDefReference() {
  Ref<IQZModelOutputSocketDefReference> r = GetOutputSocketDefReference();
  return r ? Ref<IQZModelSocketDefReference>(r.get()) : nullptr;
}

Ref<IQZModelOutputSocketDefReference> TQZModelOutputSocketDef::GetOutputSocketDefReference() {
  return FindOrCreateReference<TQZModelOutputSocketDefReference>(this)
      .As<IQZModelOutputSocketDefReference>();
}

// ---------------------------------------------------------------------------------------
// Registration lists

namespace {

// Kept outside the lists, which hold them by reference; releasing a list's locator therefore does
// not empty them, and FinalizeModelSocketDefs does so separately.
TQZSharedLocatorSlot gInsideInput, gOutsideInput, gInsideOutput, gOutsideOutput;

// A definition vendors list: its locator holds the vendors by their own GUIDs; a vendor with
// spInside (spOutside) also goes into the inside (outside) mapping under the GUID of its
// counterpart type.
template <class Locator, class Inside, class Outside>
class TSocketDefVendorsList : public TQZRegisteredVendorsList {
 public:
  // The names are kept as views, so their characters must outlive the list; the string literals
  // passed below do. Each slot is followed by the name of its own mapping.
  TSocketDefVendorsList(std::string_view name, TQZSharedLocatorSlot& inside,
                        std::string_view insideName, TQZSharedLocatorSlot& outside,
                        std::string_view outsideName) noexcept
      : fName(name),
        fInside(inside),
        fInsideName(insideName),
        fOutside(outside),
        fOutsideName(outsideName) {}

  // Asking for a mapping creates it if the slot is empty. Code that must not create one, such as
  // BeforeUnregister, uses the slot's Existing instead.
  Ref<TQZClassVendorsLocator> InsideMapping() { return fInside.Get<Inside>(fInsideName); }
  Ref<TQZClassVendorsLocator> OutsideMapping() { return fOutside.Get<Outside>(fOutsideName); }

 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<Locator>(fName, initContexts);
  }
  // Files the vendor under its counterpart's GUID. The "Data tree" input vendor has both flags and
  // names IQZOutputDataTreeSocketDefVendor on both sides, so it enters both input mappings under
  // that GUID, and a lookup by the output vendor's GUID finds the input vendor.
  void AfterRegister(TQZVendorsLocator* /*locator*/, TQZRegiseredSingleton* inst) override {
    auto* vendor = dynamic_cast<TQZModelDirectedSocketDefVendor*>(inst);
    // Vendors that are not directed stay in the main locator and have no mapping entry.
    if (!vendor) return;
    const TQZSocketParameters params = vendor->GetSocketParameters();
    const TQZTypeInfo* inside = vendor->InsideCounterpartType();
    const TQZTypeInfo* outside = vendor->OutsideCounterpartType();
    if (params.Contains(spInside) && inside) {
      // A failure here needs no undoing, as no mapping entry has been added yet. Once it succeeds
      // the inside entry is this vendor's own, so the handler below can remove it without checking
      // who holds it.
      InsideMapping()->Register(inside->Guid, GetVendor(inst).get());
    }
    if (params.Contains(spOutside) && outside) {
      try {
        OutsideMapping()->Register(outside->Guid, GetVendor(inst).get());
      } catch (...) {
        // Either both mappings hold the vendor or neither does.
        if (params.Contains(spInside) && inside) InsideMapping()->Unregister(inside->Guid);
        // The error still reaches whoever is registering the vendor; the handler restores the
        // mappings but does not hide the failure.
        throw;
      }
    }
  }
  // The keys are worked out again from the vendor rather than remembered, so its flags and
  // counterpart types must stay the same while it is registered; otherwise its old entry would be
  // missed.
  void BeforeUnregister(TQZVendorsLocator* /*locator*/, TQZRegiseredSingleton* inst) override {
    auto* vendor = dynamic_cast<TQZModelDirectedSocketDefVendor*>(inst);
    if (!vendor) return;
    const TQZSocketParameters params = vendor->GetSocketParameters();
    Ref<IUnknown> self = GetVendor(inst);
    auto drop = [&](TQZSharedLocatorSlot& slot, const TQZTypeInfo* type) {
      if (!type) return;
      // Existing may answer null, for instance after the slot was released; there is then nothing
      // to remove, and no new mapping is made during teardown.
      Ref<TQZClassVendorsLocator> mapping = slot.Existing();
      Ref<IUnknown> held;
      // Only this vendor's own entry goes (a duplicate that was refused keeps the first).
      if (mapping && mapping->FindObject(type->Guid, held) && held == self) {
        mapping->Unregister(type->Guid);
      }
    };
    if (params.Contains(spInside)) drop(fInside, vendor->InsideCounterpartType());
    if (params.Contains(spOutside)) drop(fOutside, vendor->OutsideCounterpartType());
  }

 private:
  std::string_view fName;
  TQZSharedLocatorSlot& fInside;
  std::string_view fInsideName;
  TQZSharedLocatorSlot& fOutside;
  std::string_view fOutsideName;
};

using TInputDefList = TSocketDefVendorsList<TQZModelInputSocketDefVendorsLocator,
                                            TQZModelInsideInputSocketDefMappingVendorsLocator,
                                            TQZModelOutsideInputSocketDefMappingVendorsLocator>;
using TOutputDefList = TSocketDefVendorsList<TQZModelOutputSocketDefVendorsLocator,
                                             TQZModelInsideOutputSocketDefMappingVendorsLocator,
                                             TQZModelOutsideOutputSocketDefMappingVendorsLocator>;

TInputDefList& InputDefList() {
  // A local static is constructed on the first call, exactly once even with several threads, so a
  // vendor can register from another file without depending on the order of static initialisation.
  static TInputDefList list("input socket definition vendor", gInsideInput,
                            "inside input socket definition mapping vendor", gOutsideInput,
                            "outside input socket definition mapping vendor");
  return list;
}

TOutputDefList& OutputDefList() {
  static TOutputDefList list("output socket definition vendor", gInsideOutput,
                             "inside output socket definition mapping vendor", gOutsideOutput,
                             "outside output socket definition mapping vendor");
  return list;
}

template <Interface I>
Ref<I> LocatorAs(TQZVendorsLocator* l) {
  // A missing locator gives null, as does one that does not support the requested interface.
  return l ? Ref<IUnknown>(l->GetUnknownEntry()).As<I>() : nullptr;
}

}  // namespace

TQZRegisteredVendorsList& ModelInputSocketDefVendors() { return InputDefList(); }
TQZRegisteredVendorsList& ModelOutputSocketDefVendors() { return OutputDefList(); }

Ref<IQZModelInputSocketDefVendorsLocator> ModelInputSocketDefVendorsLocator() {
  return LocatorAs<IQZModelInputSocketDefVendorsLocator>(InputDefList().GetLocator());
}

Ref<IQZModelOutputSocketDefVendorsLocator> ModelOutputSocketDefVendorsLocator() {
  return LocatorAs<IQZModelOutputSocketDefVendorsLocator>(OutputDefList().GetLocator());
}

Ref<IQZModelInsideInputSocketDefMappingVendorsLocator> ModelInsideInputSocketDefMappingLocator() {
  InputDefList().GetLocator();  // registers the vendors, and so fills the mappings
  return LocatorAs<IQZModelInsideInputSocketDefMappingVendorsLocator>(
      InputDefList().InsideMapping().get());
}

Ref<IQZModelOutsideInputSocketDefMappingVendorsLocator> ModelOutsideInputSocketDefMappingLocator() {
  // Called for its effect, not its result: the mapping alone could be created on demand and come
  // back empty if no vendor had been registered yet.
  InputDefList().GetLocator();
  return LocatorAs<IQZModelOutsideInputSocketDefMappingVendorsLocator>(
      InputDefList().OutsideMapping().get());
}

Ref<IQZModelInsideOutputSocketDefMappingVendorsLocator> ModelInsideOutputSocketDefMappingLocator() {
  // The output mappings are filled by the output list, so it is that list's locator that has to
  // exist first.
  OutputDefList().GetLocator();
  return LocatorAs<IQZModelInsideOutputSocketDefMappingVendorsLocator>(
      OutputDefList().InsideMapping().get());
}

Ref<IQZModelOutsideOutputSocketDefMappingVendorsLocator>
ModelOutsideOutputSocketDefMappingLocator() {
  OutputDefList().GetLocator();
  return LocatorAs<IQZModelOutsideOutputSocketDefMappingVendorsLocator>(
      OutputDefList().OutsideMapping().get());
}

// The locators go first because BeforeUnregister reaches the mappings through the slots; vendors
// unregistered while a locator is released can still remove their entries. Slots that were never
// filled are skipped by Release.
void FinalizeModelSocketDefs() noexcept {
  InputDefList().ReleaseLocator();
  OutputDefList().ReleaseLocator();
  gInsideInput.Release();
  gOutsideInput.Release();
  gInsideOutput.Release();
  gOutsideOutput.Release();
}

}  // namespace qz
