/*
 * Implements the definitions of an output tree, the tree that owns them and the reference object
 * other code uses to reach one. Calls through the reference first resolve the definition and hold
 * it, then forward to the definition's own method, so a reference may outlive what it points to.
 * The definition in turn asks its tree for the output vendor when it decides whether to take over
 * a source's default usage type, so the vendor has to be set before that. Extensions are switched
 * to selective storing when they are created, and the save decision reads them later.
 */
#include "data/tree/output_node_defs.h"

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/output_column_defs.h"
#include "data/tree/node_extensions.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZOutputDataTreeNodeDef

TQZOutputDataTreeNodeDefTree* TQZOutputDataTreeNodeDef::OutputTree() const noexcept {
  return dynamic_cast<TQZOutputDataTreeNodeDefTree*>(DefTree());
}

bool TQZOutputDataTreeNodeDef::StoreItem() const {
  const TQZItemOriginType origin = OriginType();
  // Decided before the extensions are touched, so a custom or pattern definition is saved even
  // when it has no mapping extension.
  if (origin == iotCustom || origin == iotPattern) return true;
  // GetExtensions is not const, so this const check has to drop the qualifier to reach the list.
  auto* self = const_cast<TQZOutputDataTreeNodeDef*>(this);
  Ref<IQZExtensionsEx> list = self->GetExtensions();
  auto* extensions = list ? dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get())) : nullptr;
  // Nothing stored in the extensions: the definition is rebuilt from its source.
  if (!extensions || !extensions->HasStoredData()) return false;
  // The mapping extension must be there; only what the definition carries beside it is saved.
  GetNodeExtension<IQZDataTreeNodeDefMappingExtension>(list.get());
  // With the mapping extension alone the count is 1 and the definition is skipped; with one more
  // it is 2 and the definition is saved.
  return list->get_Count() != 1;
}

void TQZOutputDataTreeNodeDef::AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType,
                                              bool recursive) {
  TQZDataTreeNodeDef::AssignNodeInfo(source, resetUsageType, recursive);
  // Both temporary references live until the end of the statement, so the raw pointers taken from
  // them stay valid during the call.
  UpdateExtensionsFrom(CreateChainedExtensionHelper(GetExtensions().get()).get(), source, 1);
}

Ref<IQZDataTreeNodeDefAccessReference> TQZOutputDataTreeNodeDef::GetNodeDefAccessReference() {
  Ref<IQZOutputDataTreeNodeDefAccessReference> r = GetOutputAccessReference();
  return r ? Ref<IQZDataTreeNodeDefAccessReference>(r.get()) : nullptr;
}

Ref<IQZOutputDataTreeNodeDefAccessReference> TQZOutputDataTreeNodeDef::GetOutputAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZOutputDataTreeNodeDefAccessReference>(this);
  // The downcast holds only while the reference hands out the IQZReference part of its output
  // interface, as GetReferenceInterface in the class does.
  return r ? Ref<IQZOutputDataTreeNodeDefAccessReference>(
                 static_cast<IQZOutputDataTreeNodeDefAccessReference*>(r.get()))
           : nullptr;
}

void TQZOutputDataTreeNodeDef::AdoptDefaultUsageType(IQZDataTreeNodeInfo* source, bool notify) {
  TQZOutputDataTreeNodeDefTree* tree = OutputTree();
  IQZOutputDataTreeNodeDefsVendor* vendor = tree ? tree->OutputVendor() : nullptr;
  // Without a tree or an output vendor this is false, and the source's usage type is then taken
  // whatever the origin is.
  const bool configurable = vendor && vendor->get_DefaultUsageTypeConfigurable();
  if (!source) return;
  // Under a configurable vendor a definition with origin iotCustom keeps its own usage type, while
  // one with iotUnspecified still takes the source's.
  if (configurable && OriginType() != iotUnspecified) return;
  if (notify)
    SetDefaultUsageType(source->get_DefaultUsageType());
  else
    StoreDefaultUsageType(source->get_DefaultUsageType());
}

void TQZOutputDataTreeNodeDef::ExtensionsCreated() {
  TQZDataTreeNodeDef::ExtensionsCreated();
  Ref<IQZExtensionsEx> list = GetExtensions();
  if (auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get())))
    extensions->SetStoreAll(false);
}

// ---------------------------------------------------------------------------------------
// TQZOutputDataTreeNodeDefTree

void TQZOutputDataTreeNodeDefTree::SetNodeDefsVendor(IQZDataTreeNodeDefsVendor* vendor) {
  Ref<IQZOutputDataTreeNodeDefsVendor> output =
      vendor ? Ref<IUnknown>(static_cast<IUnknown*>(vendor)).As<IQZOutputDataTreeNodeDefsVendor>()
             : nullptr;
  // The base gets the queried interface, not the argument, so both levels hold the same vendor or
  // both hold nil. This must come before the move below, which empties the local reference.
  TQZDataTreeNodeDefTree::SetNodeDefsVendor(output.get());
  fOutputVendor = std::move(output);
}

void TQZOutputDataTreeNodeDefTree::DoDispose() {
  // Released before the base is disposed, so a definition that asks for the output vendor from
  // then on gets nil.
  fOutputVendor = nullptr;
  TQZDataTreeNodeDefTree::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZOutputDataTreeNodeDefAccessReference

TQZOutputDataTreeNodeDef* TQZOutputDataTreeNodeDefAccessReference::LiveDef(Ref<IUnknown>& hold) {
  // The returned pointer is not owned: the caller must keep hold in scope for as long as it uses
  // the definition. A target of another class gives nil, just as a lost one does.
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZOutputDataTreeNodeDef*>(object);
}

void TQZOutputDataTreeNodeDefAccessReference::GetScope(Ref<IQZInterfacesScope>& scope) {
  Ref<IUnknown> hold;
  // A lost target is passed on as nil instead of being skipped, so the caller's scope variable is
  // assigned in either case.
  scope = GetDataTreeNodeScope(LiveDef(hold));
}

void TQZOutputDataTreeNodeDefAccessReference::NotifyChanged(bool allItems) {
  Ref<IUnknown> hold;
  if (TQZOutputDataTreeNodeDef* def = LiveDef(hold)) def->Changed(allItems);
}

void TQZOutputDataTreeNodeDefAccessReference::AssignNodeInfo(IQZDataTreeNodeInfo* source,
                                                             bool resetUsageType, bool recursive) {
  Ref<IUnknown> hold;
  if (TQZOutputDataTreeNodeDef* def = LiveDef(hold))
    def->AssignNodeInfo(source, resetUsageType, recursive);
}

void TQZOutputDataTreeNodeDefAccessReference::AdoptDefaultUsageType(IQZDataTreeNodeInfo* source,
                                                                    bool notify) {
  Ref<IUnknown> hold;
  if (TQZOutputDataTreeNodeDef* def = LiveDef(hold)) def->AdoptDefaultUsageType(source, notify);
}

void TQZOutputDataTreeNodeDefAccessReference::GetExtensionsHelper(
    Ref<IQZChainedExtensionsAccess>& helper) {
  Ref<IUnknown> hold;
  TQZOutputDataTreeNodeDef* def = LiveDef(hold);
  // Assigned in both cases, so a helper left in the caller's variable from an earlier call does
  // not survive a lost definition.
  helper = def ? CreateChainedExtensionHelper(def->GetExtensions().get()) : nullptr;
}

}  // namespace qz
