/*
 * Ties the modules of a server package to their list entries and lets each module see what the
 * rest of its package offers. When an entry joins the list it gets a module of its own, whose
 * scope hangs under the package's and whose change callbacks report to the package. Queries from a
 * module climb from its entry to the list and on to the package, and end quietly where a link is
 * null. The package therefore has to be set on the list before entries arrive, and an entry cuts
 * the module's link back to it before freeing the module.
 */
#include "server/package_units.h"

#include <utility>

#include "config/collection.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/scopes.h"
#include "core/values/enum_registry.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module_public_nodes.h"
#include "server/package.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The module

bool TQZPackageModelUnit::AcceptVendor(IQZModelComponentVendor* vendor) {
  // A vendor that one of the package's modules defines is offered to the others only.
  if (!vendor || !fEntry) return true;
  TQZModelUnitItems* units = fEntry->Units();
  if (!units) return true;
  // The first module that knows the vendor settles the answer. With modules A and B and a vendor
  // defined in A, the call on A stops at A and gives false, while the call on B stops at A too and
  // gives true. A vendor that none of them defines falls through the loop and is accepted.
  for (int32_t i = 0; i < units->GetCount(); ++i) {
    TQZPackageModelUnit* unit = units->UnitItem(i)->Unit();
    if (unit && unit->FindItemOfVendor(vendor)) return unit != this;
  }
  return true;
}

// The package is looked up through the scope chain rather than through the entry, so this works
// only once the module's scope has been attached to the package's. Without a scope or a package in
// it the result is an empty list.
std::vector<Ref<IQZModelNode>> TQZPackageModelWorkFlow::GetPackagePublishedNodes() {
  TQZInterfacesScope* scope = GetScope();
  Ref<IQZModelPackage> package;
  if (!scope || !ScopeFindObject(scope, package) || !package) return {};
  return package->GetNodes(TQZMemberVisibilities{mvPublished});
}

namespace {

// This module's filter as an accept delegate.
class TUnitAcceptDelegate
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentVendorAcceptDelegate> {
  QZ_CLASS(TUnitAcceptDelegate, TQZInterfacedObject)

 public:
  explicit TUnitAcceptDelegate(TQZPackageModelUnit* unit) noexcept : fUnit(unit) {}
  bool AcceptVendor(IQZModelComponentVendor* Vendor) override {
    return fUnit->AcceptVendor(Vendor);
  }

 private:
  // A plain pointer that keeps nothing alive, so the delegate must not be used after the module is
  // freed.
  TQZPackageModelUnit* fUnit;
};

}  // namespace

// Null when the module has no entry, the entry is in no module list, or the list has no package.
// After the entry is disposed the first case applies, so a module still referenced elsewhere no
// longer reaches the package.
TQZModelPackage* TQZPackageModelUnit::OwnerPackage() const noexcept {
  TQZModelUnitItems* units = fEntry ? fEntry->Units() : nullptr;
  return units ? units->Package() : nullptr;
}

// Passes itself along so that the package knows which module is asking.
TQZModelNode* TQZPackageModelUnit::FindOwnerNode(const TGUID& globalNodeID, bool anyVisibility) {
  TQZModelPackage* package = OwnerPackage();
  return package ? package->FindOwnerNode(this, globalNodeID, anyVisibility) : nullptr;
}

void TQZPackageModelUnit::AddOwnerPublicNodes(IQZModelItemTreeBuilder* tree,
                                              TQZModelWorkFlowKinds kinds,
                                              const std::vector<TGUID>& excludeGroups,
                                              TQZModelItemTreeOptions options) {
  if (TQZModelPackage* package = OwnerPackage())
    package->AddOwnerPublicNodes(this, tree, kinds, excludeGroups, options);
}

void TQZPackageModelUnit::AddOwnerPublicVendors(IQZModelItemTreeBuilder* tree,
                                                const std::vector<TGUID>& excludeGroups,
                                                IQZModelComponentVendorAcceptDelegate* accept,
                                                TQZModelItemTreeOptions options) {
  TQZModelPackage* package = OwnerPackage();
  if (!package) return;
  // The caller's filter alone would let this module's own vendors through, so it is combined with
  // AcceptVendor before the package walks its vendors.
  auto own = Make<TUnitAcceptDelegate>(this);
  auto both = Make<TQZModelComponentVendorAcceptCombinedDelegate>(
      Ref<IQZModelComponentVendorAcceptDelegate>(
          static_cast<IQZModelComponentVendorAcceptDelegate*>(own.get())),
      Ref<IQZModelComponentVendorAcceptDelegate>(accept));
  package->AddOwnerPublicVendors(this, tree, excludeGroups,
                                 static_cast<IQZModelComponentVendorAcceptDelegate*>(both.get()),
                                 options);
}

Ref<IQZPackageModelWorkFlow> TQZPackageModelUnit::GetPackageWorkFlow() {
  return Ref<IQZPackageModelWorkFlow>(PackageWorkFlow());
}

// ---------------------------------------------------------------------------------------
// The entry

void TQZModelUnitItem::AfterConstruction() noexcept { TQZImplements::AfterConstruction(); }

// The cast is checked, so an entry outside a module list gives null, which callers have to test.
TQZModelUnitItems* TQZModelUnitItem::Units() const {
  return dynamic_cast<TQZModelUnitItems*>(Collection());
}

// The field is stored before anyone is notified, so a listener that reads the visibility gets the
// new value. Setting the current value again notifies nobody.
void TQZModelUnitItem::SetVisibility(TQZMemberVisibility value) {
  if (value == fVisibility) return;
  fVisibility = value;
  if (TQZModelUnitItems* units = Units())
    if (TQZModelPackage* package = units->Package()) {
      package->NotifyVendorsChanged();
      package->NotifyConnectionsChanged();
    }
  NotifyChanged();
}

Ref<IQZPackageModelUnit> TQZModelUnitItem::get_ModelUnit() {
  return fUnit ? Ref<IQZPackageModelUnit>(fUnit) : nullptr;
}

void TQZModelUnitItem::DoDispose() {
  // The field is emptied first, so get_ModelUnit gives null from here on, and the module loses its
  // pointer to this entry before Free, which may leave it alive if others hold references.
  if (TQZPackageModelUnit* unit = std::exchange(fUnit, nullptr)) {
    unit->SetEntry(nullptr);
    unit->Free();
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The list

void TQZModelUnitItems::InsertItem(TQZBaseCollectionItem* base) {
  TQZImplements::InsertItem(base);
  auto* item = dynamic_cast<TQZModelUnitItem*>(base);
  // An entry that already has a module keeps it, so inserting it again does not replace the
  // module's contents.
  if (!item || item->fUnit) return;
  // The module lives in the package's scope, so it finds the package's services.
  item->fUnit = New<TQZPackageModelUnit>(fPackage);
  item->fUnit->SetEntry(item);
  if (fPackage) {
    InitializeChildScope(fPackage->GetScope(), item->fUnit->GetScope()->AsScope());
    // Both callbacks capture the package pointer as it is now. A later SetPackage does not
    // redirect them, and entries inserted while the package was null get neither callbacks nor a
    // parent scope.
    item->fUnit->OnVendorChange = [package = fPackage] { package->NotifyVendorsChanged(); };
    item->fUnit->OnConnectionChange = [package = fPackage] { package->NotifyConnectionsChanged(); };
  }
}

void TQZModelUnitItems::DoUpdate(TQZCustomCollectionItem* item) {
  TQZImplements::DoUpdate(item);
  // A null item stands for a change of the whole list. Changes of a single entry are not passed on
  // here; SetVisibility tells the package itself.
  if (!item && fPackage) fPackage->NotifyVendorsChanged();
}

TQZModelUnitItem* TQZModelUnitItems::AddDefaultUnitItem() {
  BeginUpdate();
  TQZModelUnitItem* item = nullptr;
  try {
    item = AddUnitItem();
    std::string display;
    std::string name = GenerateItemName(item, display);
    item->SetName(name);
    // The generator may leave the display name empty, in which case the name serves for both.
    item->SetDisplayName(display.empty() ? name : display);
  } catch (...) {
    // The bracket has to be closed on failure as well, or the list would stay in its updating
    // state.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

// Each entry is converted to the interface before comparing, since an object and its interface
// base can have different addresses. An item that matches no entry, null included, raises an
// error.
void TQZModelUnitItems::DeleteUnitItem(IQZModelUnitItem* Item) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (static_cast<IQZModelUnitItem*>(UnitItem(i)) == Item) {
      TQZNamedGuidedCollection::Delete(i);
      return;
    }
  CreateSenderError(this, SItemNotInList)->Raise();
}

void TQZModelUnitItems::MoveUnit(int32_t FromIndex, int32_t ToIndex) {
  UnitItem(FromIndex)->SetIndex(ToIndex);
}

Ref<IQZModelUnitItem> TQZModelUnitItems::AddUnit() { return Ref<IQZModelUnitItem>(AddUnitItem()); }

Ref<IQZModelUnitItem> TQZModelUnitItems::AddDefaultUnit() {
  return Ref<IQZModelUnitItem>(AddDefaultUnitItem());
}

Ref<IQZModelUnitItem> TQZModelUnitItems::UnitAt(int32_t Index) {
  return QueryItemInterface<IQZModelUnitItem>(GetItem(Index));
}

Ref<IQZModelUnitItem> TQZModelUnitItems::FindUnitByName(std::string_view Name) {
  return QueryItemInterface<IQZModelUnitItem>(FindItemByNameInternal(Name));
}

Ref<IQZModelUnitItem> TQZModelUnitItems::UnitByName(std::string_view Name) {
  return QueryItemInterface<IQZModelUnitItem>(GetItemByName(Name));
}

Ref<IQZModelUnitItem> TQZModelUnitItems::FindUnitByGuid(const TGUID& Guid) {
  return QueryItemInterface<IQZModelUnitItem>(FindItemByGuidInternal(Guid));
}

Ref<IQZModelUnitItem> TQZModelUnitItems::UnitByGuid(const TGUID& Guid) {
  return QueryItemInterface<IQZModelUnitItem>(GetItemByGuid(Guid));
}

// ---------------------------------------------------------------------------------------
// Stored forms

namespace {

void DefineUnitItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelUnitItem::StaticClass());
}

}  // namespace

// Values set through this property go to StoreVisibility, not SetVisibility, so they send no
// notifications one by one. The default repeats the initial value of fVisibility, and the two
// should change together.
QZ_PUBLISHED_PROPERTIES(
    TQZModelUnitItem,
    Prop<&TQZModelUnitItem::GetVisibility, &TQZModelUnitItem::StoreVisibility>("Visibility")
        .Default(mvPublic)
        .Caption("Видимость"))

const TQZPublishedClass& TQZModelUnitItems::PublishedClass() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. The list has no properties of its own here, only the hook that describes its items.
  static const TQZPublishedClass cls(&TQZModelUnitItems::StaticClass, {}, &DefineUnitItems);
  return cls;
}

QZ_PUBLISHED_PROPERTIES(
    TQZPackageModelWorkFlow,
    QZ_PROP(BatchProcModes)
        .Default(TQZProcessingModes{pmExecute, pmTeach})
        .Caption("Разрешенные режимы пакетной обработки"),
    QZ_PROP(BatchProcOverrideMode).Default(omDefault).Caption("Метод пакетной обработки"))

QZ_PUBLISHED_NO_PROPERTIES(TQZPackageModelUnit)

void RegisterServerPackageUnits() {
  RegisterPublishedClasses<TQZPackageModelWorkFlow, TQZPackageModelUnit, TQZModelUnitItem,
                           TQZModelUnitItems>();
  // Static storage keeps the names valid after this function returns.
  static constexpr std::string_view kVisibilities[] = {"Private", "Protected", "Internal", "Public",
                                                       "Published"};
  static constexpr std::string_view kAuthModes[] = {"None", "Local", "LDAP", "OpenID"};
  RegisterEnumDescriptions(EnumInfoOf<TQZMemberVisibility>(), "Workflow Item Visibility",
                           kVisibilities);
  RegisterEnumDescriptions(EnumInfoOf<TQZOrmelinUserAuthMode>(), "Authentication", kAuthModes);
}

// Undoes the registration in exactly the reverse order, enum descriptions first and then the class
// types from the list down to the workflow.
void FinalizeServerPackageUnits() noexcept {
  UnregisterEnumDescriptions(EnumInfoOf<TQZOrmelinUserAuthMode>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZMemberVisibility>());
  ReleasePublishedClassTypes<TQZModelUnitItems, TQZModelUnitItem, TQZPackageModelUnit,
                             TQZPackageModelWorkFlow>();
}

}  // namespace qz
