// The mapping extension of expected (tuned) node definitions: the synchronisation of node
// definitions with a source tree talks to every definition through the mapping extension it
// carries (IQZDataTreeNodeDefMappingExtension) and the mapping behind it
// (IQZDataTreeNodeInfoMappingTarget). Every tuned definition carries this one (its class lists
// the shared vendor among its own extension vendors); the mapping forwards every question to
// the definition, resolved anew through the extension's owner, its access reference.
//
//     Ref<IQZDataTreeNodeDefMappingExtension> e = NodeDefMappingExtensionOf(tunedDef);
//     e->get_Mapping()->SetSource(inputNode, nullptr);   // tunedDef->SetInputNodeInfo(inputNode)
#pragma once

#include <atomic>
#include <string>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/tree/node_extensions.h"

namespace qz {

class TQZTuneDataTreeNodeDefMappingExtension;

// The mapping: contained in the extension, alive as long as it is.
class TQZTuneDataTreeNodeDefMapping
    : public TQZImplements<TQZCustomContainedObject, IQZDataTreeNodeInfoMappingTarget> {
  QZ_CLASS(TQZTuneDataTreeNodeDefMapping, TQZCustomContainedObject)

 public:
  TQZTuneDataTreeNodeDefMapping(IUnknown* controller,
                                TQZTuneDataTreeNodeDefMappingExtension* extension) noexcept
      : TQZImplements(controller), fExtension(extension) {}

  // The definition's InputNodeInfoName; empty once it is gone.
  std::string get_SourceName() override;
  // The definition's input node; nil once it is gone.
  Ref<IQZDataTreeNodeInfo> get_Source() override;
  Ref<IQZDataTreeNodeInfo> get_Target() override;
  // The definition's SetInputNodeInfo (the query is not asked); nothing once it is gone.
  void SetSource(IQZDataTreeNodeInfo* node, IQZMessageQueryDelegate* query) override;
  // Raises "%s property is read-only" with "Target".
  void set_Target(IQZDataTreeNodeInfo* value) override;
  // The definition's AssignNodeInfo through its access reference (which maps it onto source).
  void Init(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive) override;

 private:
  TQZTuneDataTreeNodeDefMappingExtension* fExtension;
};

// No settings of its own: the definition stores its mapping (InputNodeInfoName). Its scheme type
// is its own, empty.
class TQZTuneDataTreeNodeDefMappingExtension
    : public TQZImplementsForwarding<TQZDataTreeNodeDefExtension,
                                     TQZForwards<IQZDataTreeNodeDefExtension>,
                                     IQZTuneDataTreeNodeDefMappingExtension> {
  QZ_CLASS(TQZTuneDataTreeNodeDefMappingExtension, TQZDataTreeNodeDefExtension)
  QZ_PUBLISHED(TQZTuneDataTreeNodeDefMappingExtension)

 public:
  // The definition's input node; nil when there is none or the definition is gone.
  Ref<IQZDataTreeNodeInfo> get_Source() override;
  // The index of the input node among its siblings; -1 without one.
  int32_t get_SourceIndex() override;
  // Created on first request (published once).
  Ref<IQZDataTreeNodeInfoMappingTarget> get_Mapping() override;
  // Nil once the definition is gone.
  void GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) override;
  Ref<IQZTuneDataTreeNodeDef> TuneNodeDef();

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZTuneDataTreeNodeDefAccessReference::IID;
  }
  void DoDispose() override;

 private:
  std::atomic<TQZTuneDataTreeNodeDefMapping*> fMapping{nullptr};
};

class TQZTuneDataTreeNodeDefMappingExtensionVendor
    : public TQZDataTreeNodeDefMappingExtensionVendorOf<
          IQZTuneDataTreeNodeDefMappingExtensionVendor, IQZTuneDataTreeNodeDefMappingExtension,
          TQZTuneDataTreeNodeDefMappingExtension> {
  QZ_CLASS(TQZTuneDataTreeNodeDefMappingExtensionVendor, TQZExtensionVendor)
};

// The one vendor of the process, created on first request.
Ref<IQZExtensionVendor> TuneDataTreeNodeDefMappingExtensionVendor();
// Module finalisation: releases the shared vendor.
void FinalizeTuneDataTreeNodeDefMapping() noexcept;

}  // namespace qz
