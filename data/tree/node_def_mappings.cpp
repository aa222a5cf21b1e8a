/*
 * Binds a node definition to the node of another tree that it mirrors, and supplies the shared
 * vendors that give output definitions this binding. SetSource, SetSourceEx and Init all end up in
 * AssignSource, the step that replaces the source link and, with it, the recorded name. The output
 * variant plugs into that path through virtual hooks: a compatibility check, the default usage
 * type and access to chained extensions. The target is looked up afresh through the owner on each
 * use, so the methods cope with its absence. Shared vendors stay alive until
 * FinalizeDataTreeNodeDefMappings.
 */
#include "data/tree/node_def_mappings.h"

#include <atomic>
#include <cstdint>
#include <tuple>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/shared_vendors.h"
#include "core/threads/execution_context.h"
#include "data/proxy_items.h"
#include "data/tree/output_node_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeDefMappingExtension

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeDefMappingExtension::get_Source() {
  // Two ways to nil: nothing was bound, or the reference outlived its node.
  return fSourceReference ? fSourceReference->GetNodeInfoTarget() : nullptr;
}

int32_t TQZDataTreeNodeDefMappingExtension::get_SourceIndex() {
  Ref<IQZDataTreeNodeInfo> source = get_Source();
  return source ? source->get_Index() : -1;
}

Ref<IQZDataTreeNodeInfoMappingTarget> TQZDataTreeNodeDefMappingExtension::get_Mapping() {
  return Ref<IQZDataTreeNodeInfoMappingTarget>(
      static_cast<IQZDataTreeNodeInfoMappingTarget*>(this));
}

std::string TQZDataTreeNodeDefMappingExtension::get_SourceName() {
  if (Ref<IQZDataTreeNodeInfo> source = get_Source()) {
    std::string name = SourceNameOf(source.get());
    // Reading the name also refreshes the stored copy, so a renamed source is followed and its
    // last non-empty name remains available after the node has gone.
    if (!name.empty()) fSourceName = std::move(name);
  }
  return fSourceName;
}

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeDefMappingExtension::get_Target() {
  Ref<IQZDataTreeNodeInfo> node;
  GetNodeInfo(node);
  return node;
}

// The result is a raw pointer into the object that hold keeps alive, so the caller must keep hold
// in scope for as long as it uses the pointer.
TQZDataTreeNodeDef* TQZDataTreeNodeDefMappingExtension::TargetDef(Ref<IUnknown>& hold) {
  hold = GetOwnerValue();
  return dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(hold.get()));
}

std::string TQZDataTreeNodeDefMappingExtension::SourceNameOf(IQZDataTreeNodeInfo* node) {
  if (!node) return {};
  Ref<IUnknown> hold;
  TQZDataTreeNodeDef* target = TargetDef(hold);
  // The path is used just for a root target over a non-root node, where a bare name would not say
  // which level is meant. Root to root, a non-root target or a missing target record the plain
  // name.
  if (!target || !target->IsRootNode() || node->get_IsRoot()) return node->get_Name();
  return GetDataTreeNodePath(node);
}

bool TQZDataTreeNodeDefMappingExtension::SourceNameDiffers(IQZDataTreeNodeInfo* node) {
  // The recorded form of the name (a path for a root target over an inner node), so that
  // binding the same source again is no change.
  return get_SourceName() != SourceNameOf(node);
}

void TQZDataTreeNodeDefMappingExtension::NotifyTargetChanged() {
  if (Initializing()) return;
  Ref<IUnknown> hold;
  if (TQZDataTreeNodeDef* target = TargetDef(hold)) target->Changed(false);
}

void TQZDataTreeNodeDefMappingExtension::AssignSource(IQZDataTreeNodeInfo* node) {
  // Must be evaluated before the link is replaced, because get_SourceName reads the old live
  // source. If a source bound as "A" is now called "B", binding it again compares "B" with "B" and
  // reports no change.
  const bool nameChanged = SourceNameDiffers(node);
  fSourceReference =
      node ? Ref<IUnknown>(static_cast<IUnknown*>(node)).As<IQZDataTreeNodeInfoReference>()
           : nullptr;
  // Written directly, so unbinding clears the name; get_SourceName alone would keep the old one.
  fSourceName = node ? SourceNameOf(node) : std::string();
  // Runs before the notification, so that listeners see the target with its usage type already
  // adopted.
  SourceAssigned(node, false);
  if (nameChanged) NotifyTargetChanged();
}

void TQZDataTreeNodeDefMappingExtension::SetSource(IQZDataTreeNodeInfo* node,
                                                   IQZMessageQueryDelegate* query) {
  // Comes first so that a rejected node raises before extensions or binding have been touched.
  CheckSource(node, query);
  bool cancelled = false;
  SyncExtensionsFrom(GetExtensionsHelper().get(), node, query, cancelled);
  if (!cancelled) AssignSource(node);
}

void TQZDataTreeNodeDefMappingExtension::set_Target(IQZDataTreeNodeInfo* /*value*/) {
  RaiseReadOnlyProperty(this, "Target");
}

void TQZDataTreeNodeDefMappingExtension::Init(IQZDataTreeNodeInfo* source, bool resetUsageType,
                                              bool recursive) {
  Ref<IUnknown> hold;
  if (TQZDataTreeNodeDef* target = TargetDef(hold)) {
    if (Ref<IQZDataTreeNodeDefAccessReference> access = target->GetNodeDefAccessReference())
      access->AssignNodeInfo(source, resetUsageType, recursive);
  }
  // Binds even when there is no target to initialise. Going straight to AssignSource skips
  // CheckSource and the extension query of SetSource.
  AssignSource(source);
}

void TQZDataTreeNodeDefMappingExtension::DoDispose() {
  // The stored name is left alone; only the link is dropped.
  fSourceReference = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZOutputDataTreeNodeDefMappingExtension

void TQZOutputDataTreeNodeDefMappingExtension::CheckSource(IQZDataTreeNodeInfo* node,
                                                           IQZMessageQueryDelegate* /*query*/) {
  // Nil means unbinding and is accepted for every target.
  if (!node) return;
  Ref<IQZDataTreeNodeInfo> target = get_Target();
  if (target && !IsNodeInfoCompatible(node, target.get()))
    CreateSenderErrorFmt(this, SNodeTypeNotCompatible, {target->get_Name(), node->get_Name()})
        ->Raise();
}

void TQZOutputDataTreeNodeDefMappingExtension::SourceAssigned(IQZDataTreeNodeInfo* node,
                                                              bool notify) {
  Ref<IUnknown> hold;
  if (auto* def = dynamic_cast<TQZOutputDataTreeNodeDef*>(TargetDef(hold)))
    def->GetOutputAccessReference()->AdoptDefaultUsageType(node, notify);
}

Ref<IQZChainedExtensionsAccess> TQZOutputDataTreeNodeDefMappingExtension::GetExtensionsHelper() {
  Ref<IUnknown> hold;
  // A target that is gone and one that is not an output definition both end as nil here.
  auto* def = dynamic_cast<TQZOutputDataTreeNodeDef*>(TargetDef(hold));
  if (!def) return nullptr;
  Ref<IQZChainedExtensionsAccess> helper;
  def->GetOutputAccessReference()->GetExtensionsHelper(helper);
  return helper;
}

void TQZOutputDataTreeNodeDefMappingExtension::SetSourceEx(IQZDataTreeNodeInfo* node,
                                                           uint8_t mode) {
  // Unlike SetSource, this binds first and updates the extensions afterwards: mode is already
  // decided, so there is no cancel to wait for. CheckSource is not called either.
  AssignSource(node);
  UpdateExtensionsFrom(GetExtensionsHelper().get(), node, mode);
}

// ---------------------------------------------------------------------------------------
// Vendors

namespace {

std::atomic<IQZExtensionVendor*> gOutputMappingVendor{nullptr};

using TOutputKey = std::tuple<uint16_t, bool>;

// A function-local static, built on first call, which avoids depending on initialisation order
// between modules.
TQZSharedVendors<IQZOutputDataTreeNodeDefsVendor, TOutputKey>& OutputVendors() {
  static TQZSharedVendors<IQZOutputDataTreeNodeDefsVendor, TOutputKey> vendors;
  return vendors;
}

}  // namespace

Ref<IQZExtensionVendor> GetOutputDataTreeNodeDefMappingExtensionVendor() {
  return SharedExtensionVendor<TQZOutputDataTreeNodeDefMappingExtensionVendor,
                               IQZOutputDataTreeNodeDefMappingExtensionVendor>(
      gOutputMappingVendor);
}

void TQZCustomDataTreeNodeDefsMappingVendor::GetNodeDefExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZDataTreeNodeDefsVendor::GetNodeDefExtensionVendors(vendors);
  // Added after the inherited vendors; a subclass returning nil simply contributes no mapping
  // extension.
  if (Ref<IQZExtensionVendor> v = GetMappingExtensionVendor()) vendors.push_back(std::move(v));
}

Ref<IQZOutputDataTreeNodeDefsVendor> GetOutputDataTreeNodeDefsVendor(
    TQZUsageTypes validUsageTypes, bool defaultUsageTypeConfigurable) {
  // Both parts form the key: equal usage bits with true and with false give two separate vendors.
  return OutputVendors().Get(TOutputKey{validUsageTypes.Bits(), defaultUsageTypeConfigurable}, [&] {
    return Ref<IQZOutputDataTreeNodeDefsVendor>(static_cast<IQZOutputDataTreeNodeDefsVendor*>(
        Make<TQZOutputDataTreeNodeDefsVendor>(validUsageTypes, defaultUsageTypeConfigurable)
            .get()));
  });
}

Ref<IQZDataTreeNodeDefMappingExtension> NodeDefMappingExtensionOf(TQZDataTreeNodeInfo* def) {
  return GetNodeExtension<IQZDataTreeNodeDefMappingExtension>(def);
}

Ref<IQZDataTreeNodeInfoMappingTarget> NodeDefMappingOf(TQZDataTreeNodeInfo* def) {
  // Dereferenced unchecked, relying on the lookup to raise when the extension is absent.
  return NodeDefMappingExtensionOf(def)->get_Mapping();
}

// Saving goes through the live source's name, while loading stores only the text. A loaded mapping
// therefore has a source name but no source until one is bound.
QZ_PUBLISHED_PROPERTIES(TQZDataTreeNodeDefMappingExtension,
                        Group("Mapping", true).Caption("Сопоставление с исходным узлом"),
                        Prop<&TQZDataTreeNodeDefMappingExtension::SavedSourceName,
                             &TQZDataTreeNodeDefMappingExtension::StoreSourceName>("Source")
                            .In("Mapping")
                            .Default("")
                            .Caption("Исходный узел"))

const TQZPublishedClass& TQZOutputDataTreeNodeDefMappingExtension::PublishedClass() {
  // The empty list adds no properties beyond the inherited "Mapping" group.
  static const TQZPublishedClass cls(&TQZOutputDataTreeNodeDefMappingExtension::StaticClass, {},
                                     nullptr);
  return cls;
}

void RegisterDataTreeNodeDefMappings() {
  RegisterPublishedClasses<TQZDataTreeNodeDefMappingExtension,
                           TQZOutputDataTreeNodeDefMappingExtension>();
}

void FinalizeDataTreeNodeDefMappings() noexcept {
  OutputVendors().Clear();
  ReleaseSharedExtensionVendor(gOutputMappingVendor);
}

}  // namespace qz
