#include "data/tree/tune_node_def_mapping.h"

#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "data/proxy_items.h"
#include "data/tree/tune_data_tree.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDefMapping

std::string TQZTuneDataTreeNodeDefMapping::get_SourceName() {
  Ref<IQZTuneDataTreeNodeDef> def = fExtension->TuneNodeDef();
  return def ? def->get_InputNodeInfoName() : std::string();
}

Ref<IQZDataTreeNodeInfo> TQZTuneDataTreeNodeDefMapping::get_Source() {
  return fExtension->get_Source();
}

Ref<IQZDataTreeNodeInfo> TQZTuneDataTreeNodeDefMapping::get_Target() {
  Ref<IQZTuneDataTreeNodeDef> def = fExtension->TuneNodeDef();
  return def ? Ref<IQZDataTreeNodeInfo>(def.get()) : nullptr;
}

void TQZTuneDataTreeNodeDefMapping::SetSource(IQZDataTreeNodeInfo* node,
                                              IQZMessageQueryDelegate* /*query*/) {
  if (Ref<IQZTuneDataTreeNodeDef> def = fExtension->TuneNodeDef()) def->SetInputNodeInfo(node);
}

void TQZTuneDataTreeNodeDefMapping::set_Target(IQZDataTreeNodeInfo* /*value*/) {
  RaiseReadOnlyProperty(this, "Target");
}

void TQZTuneDataTreeNodeDefMapping::Init(IQZDataTreeNodeInfo* source, bool resetUsageType,
                                         bool recursive) {
  Ref<IQZTuneDataTreeNodeDef> def = fExtension->TuneNodeDef();
  auto* object = dynamic_cast<TQZTuneDataTreeNodeDef*>(DataTreeNodeObjectOf(def.get()));
  if (!object) return;
  if (Ref<IQZTuneDataTreeNodeDefAccessReference> access = object->GetTuneNodeDefAccessReference())
    access->AssignNodeInfo(source, resetUsageType, recursive);
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDefMappingExtension

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefMappingExtension::TuneNodeDef() {
  return OwnerAs<IQZTuneDataTreeNodeDef>();
}

void TQZTuneDataTreeNodeDefMappingExtension::GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) {
  def = TuneNodeDef();
}

Ref<IQZDataTreeNodeInfo> TQZTuneDataTreeNodeDefMappingExtension::get_Source() {
  Ref<IQZTuneDataTreeNodeDef> def = TuneNodeDef();
  return def ? def->get_InputNodeInfo() : nullptr;
}

int32_t TQZTuneDataTreeNodeDefMappingExtension::get_SourceIndex() {
  Ref<IQZDataTreeNodeInfo> source = get_Source();
  return source ? source->get_Index() : -1;
}

Ref<IQZDataTreeNodeInfoMappingTarget> TQZTuneDataTreeNodeDefMappingExtension::get_Mapping() {
  TQZTuneDataTreeNodeDefMapping* mapping = fMapping.load(std::memory_order_acquire);
  if (!mapping) {
    if (IsDisposed()) return nullptr;
    PublishOnce(fMapping, New<TQZTuneDataTreeNodeDefMapping>(GetUnknownEntry(), this),
                [](TQZTuneDataTreeNodeDefMapping* x) { x->Free(); });
    mapping = fMapping.load(std::memory_order_acquire);
  }
  return Ref<IQZDataTreeNodeInfoMappingTarget>(
      static_cast<IQZDataTreeNodeInfoMappingTarget*>(mapping));
}

void TQZTuneDataTreeNodeDefMappingExtension::DoDispose() {
  if (TQZTuneDataTreeNodeDefMapping* mapping = fMapping.exchange(nullptr)) mapping->Free();
  TQZImplements::DoDispose();
}

const TQZPublishedClass& TQZTuneDataTreeNodeDefMappingExtension::PublishedClass() {
  static const TQZPublishedClass cls(&TQZTuneDataTreeNodeDefMappingExtension::StaticClass, {},
                                     nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// The shared vendor

namespace {

std::atomic<IQZExtensionVendor*> gTuneMappingVendor{nullptr};

}  // namespace

Ref<IQZExtensionVendor> TuneDataTreeNodeDefMappingExtensionVendor() {
  return SharedExtensionVendor<TQZTuneDataTreeNodeDefMappingExtensionVendor,
                               IQZTuneDataTreeNodeDefMappingExtensionVendor>(gTuneMappingVendor);
}

void FinalizeTuneDataTreeNodeDefMapping() noexcept {
  ReleaseSharedExtensionVendor(gTuneMappingVendor);
}

}  // namespace qz
