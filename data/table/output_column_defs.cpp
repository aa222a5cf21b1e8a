/*
 * Saves, chains and applies default usage to output column definitions, and lets other objects
 * reach them through a reference that tolerates their deletion. A definition finds its rules by
 * going up to its collection, which keeps the vendor a second time as IQZOutputColumnDefsVendor.
 * Calls on the access reference first resolve the live definition and then forward to it, so after
 * its deletion they do nothing or give nil.
 */
#include "data/table/output_column_defs.h"

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Chained extensions

void ChainColumnExtensions(TQZColumnInfo* column, IQZColumnInfo* source, uint8_t mode) {
  if (!column) return;
  // The helper and the extension list under it are temporaries that live until this statement
  // ends; splitting it up would need a Ref to hold each.
  UpdateExtensionsFrom(CreateChainedExtensionHelper(column->GetExtensions().get()).get(), source,
                       mode);
}

// ---------------------------------------------------------------------------------------
// TQZOutputColumnDef

TQZOutputColumnDefs* TQZOutputColumnDef::OutputColumnDefs() const noexcept {
  return dynamic_cast<TQZOutputColumnDefs*>(Collection());
}

bool TQZOutputColumnDef::StoreItem() const {
  const TQZItemOriginType origin = OriginType();
  if (origin == iotCustom || origin == iotPattern) return true;
  Ref<IQZExtensions> list = const_cast<TQZOutputColumnDef*>(this)->GetExtensions();
  const int32_t count = list ? list->get_Count() : 0;
  if (count == 0) return false;
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  // Entries without settings do not count: a mapping beside a plain extension gives count 2 and is
  // still not stored.
  if (!extensions || !extensions->HasStoredData()) return false;
  // The mapping's own data is no reason to save. Alone it gives count 1 and false; with one
  // settings extension beside it count is 2 and the result is true.
  if (list->Exists(IQZColumnDefMappingExtension::IID)) return count > 1;
  return true;
}

void TQZOutputColumnDef::ExtensionsCreated() {
  TQZColumnDef::ExtensionsCreated();
  Ref<IQZExtensions> list = GetExtensions();
  if (auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get())))
    extensions->SetStoreAll(false);
}

void TQZOutputColumnDef::AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) {
  TQZColumnDef::AssignColumnInfo(source, copyUsage);
  // Runs after the inherited copy and also for a nil source, which leaves the column chained to
  // nothing.
  ChainColumnExtensions(this, source, 1);
}

Ref<IQZOutputColumnDefAccessReference> TQZOutputColumnDef::GetOutputColumnDefAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZOutputColumnDefAccessReference>(this);
  // The static downcast relies on the pointer having come through the
  // IQZOutputColumnDefAccessReference base, the path the reference class takes in
  // GetReferenceInterface.
  return r ? Ref<IQZOutputColumnDefAccessReference>(
                 static_cast<IQZOutputColumnDefAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZColumnDefAccessReference> TQZOutputColumnDef::GetColumnDefAccessReference() {
  Ref<IQZOutputColumnDefAccessReference> r = GetOutputColumnDefAccessReference();
  return r ? Ref<IQZColumnDefAccessReference>(r.get()) : nullptr;
}

void TQZOutputColumnDef::ApplyDefaultUsage(IQZColumnInfo* source, bool setUsage) {
  // Only a definition of a collection follows its source (its vendor sets the rule).
  TQZOutputColumnDefs* defs = OutputColumnDefs();
  if (!defs) return;
  IQZOutputColumnDefsVendor* vendor = defs->OutputVendor();
  // Without a vendor this is false, so the source's default is taken whatever the origin is.
  const bool keepSetOrigin = vendor && vendor->get_DefaultUsageTypeConfigurable();
  if (!source) return;
  if (keepSetOrigin && OriginType() != iotUnspecified) return;
  if (setUsage) {
    SetUsageType(source->get_DefaultUsageType());
  } else {
    StoreDefaultUsageType(source->get_DefaultUsageType());
  }
}

// ---------------------------------------------------------------------------------------
// TQZOutputColumnDefs

void TQZOutputColumnDefs::SetColumnDefsVendor(IQZColumnDefsVendor* vendor) {
  Ref<IQZOutputColumnDefsVendor> output;
  // Queried before anything is stored: if the cast raises, the inherited vendor and fOutputVendor
  // both keep their former values and stay in step.
  if (vendor) output = QueryInterfaceOrRaise<IQZOutputColumnDefsVendor>(vendor);
  TQZColumnDefs::SetColumnDefsVendor(vendor);
  fOutputVendor = std::move(output);
}

void TQZOutputColumnDefs::DoDispose() {
  fOutputVendor = nullptr;
  TQZColumnDefs::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZOutputColumnDefAccessReference

TQZOutputColumnDef* TQZOutputColumnDefAccessReference::LiveDef(Ref<IUnknown>& hold) {
  // The raw pointer returned is valid only while the caller's hold is in scope, which is why each
  // caller declares hold before the call.
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZOutputColumnDef*>(object);
}

Ref<IQZInterfacesScope> TQZOutputColumnDefAccessReference::GetScope() {
  Ref<IUnknown> hold;
  TQZOutputColumnDef* def = LiveDef(hold);
  TQZCollection* collection = def ? def->NamedCollection() : nullptr;
  if (!collection) return nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  // The scope comes from the owner of the collection, so a definition outside a collection, or an
  // owner that is no scope container, gives nil.
  if (!SupportsObject(collection->Owner(), IQZInterfacesScopeContainer::IID, container.put_void()))
    return nullptr;
  return container->get_Scope();
}

void TQZOutputColumnDefAccessReference::Changed(bool allItems) {
  Ref<IUnknown> hold;
  if (TQZOutputColumnDef* def = LiveDef(hold)) def->Changed(allItems);
}

void TQZOutputColumnDefAccessReference::AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) {
  Ref<IUnknown> hold;
  if (TQZOutputColumnDef* def = LiveDef(hold)) def->AssignColumnInfo(source, copyUsage);
}

void TQZOutputColumnDefAccessReference::ApplyDefaultUsage(IQZColumnInfo* source, bool setUsage) {
  Ref<IUnknown> hold;
  if (TQZOutputColumnDef* def = LiveDef(hold)) def->ApplyDefaultUsage(source, setUsage);
}

void TQZOutputColumnDefAccessReference::GetChainedExtensionHelper(
    Ref<IQZChainedExtensionsAccess>& helper) {
  // Cleared first, so a caller reusing its variable does not keep an earlier helper when the
  // definition is gone.
  helper = nullptr;
  Ref<IUnknown> hold;
  if (TQZOutputColumnDef* def = LiveDef(hold))
    helper = CreateChainedExtensionHelper(def->GetExtensions().get());
}

}  // namespace qz
