// Mappings of node definitions: the binding of a definition to the node of another tree that it
// stands for (its source). The mapping extension of a definition holds a weak link to the source
// and the source's name (a path from the source root for a root definition bound to an inner
// node), re-initialises the definition from its source on demand and lets the definition's
// extensions follow the source's. Vendors whose definitions all carry a mapping extension are
// here too, among them the shared vendors of output trees.
//
//     Ref<IQZOutputDataTreeNodeDefsVendor> v = GetOutputDataTreeNodeDefsVendor(usages, false);
//     tree->SetVendor(v.get());
//     NodeDefMappingOf(def)->SetSource(sourceNode, nullptr);
#pragma once

#include <string>
#include <vector>

#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/node_extensions.h"

namespace qz {

inline constexpr TQZMessage<2> SNodeTypeNotCompatible =
    "%s node type is not compatible with %s source node type";

// The mapping extension of a definition; the extension is its own mapping object, so the
// mapping lives exactly as long as the extension.
class TQZDataTreeNodeDefMappingExtension
    : public TQZImplementsForwarding<
          TQZDataTreeNodeDefExtension, TQZForwards<IQZDataTreeNodeDefExtension>,
          IQZDataTreeNodeDefMappingExtension, IQZDataTreeNodeInfoMappingTarget> {
  QZ_CLASS(TQZDataTreeNodeDefMappingExtension, TQZDataTreeNodeDefExtension)
  QZ_PUBLISHED(TQZDataTreeNodeDefMappingExtension)

 public:
  // The source while it lives, else nil.
  Ref<IQZDataTreeNodeInfo> get_Source() override;
  // The source's index among its siblings; -1 without one.
  int32_t get_SourceIndex() override;
  Ref<IQZDataTreeNodeInfoMappingTarget> get_Mapping() override;
  // The live source's name replaces the stored one (unless it is empty); the stored name.
  std::string get_SourceName() override;
  Ref<IQZDataTreeNodeInfo> get_Target() override;
  // CheckSource; the extensions follow the source's in the mode a query decides (a cancel
  // assigns nothing); then AssignSource.
  void SetSource(IQZDataTreeNodeInfo* node, IQZMessageQueryDelegate* query) override;
  // Raises "%s property is read-only" with "Target".
  void set_Target(IQZDataTreeNodeInfo* value) override;
  // The target takes the source's properties, then the source is bound.
  void Init(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive) override;

  // Binds node (nil unbinds): the name it records, the default usage hook, and the target's
  // change notification when the name changed.
  void AssignSource(IQZDataTreeNodeInfo* node);
  // The node's name; its path for a root target bound to an inner node.
  std::string SourceNameOf(IQZDataTreeNodeInfo* node);
  // The stored name; saved is get_SourceName (it follows a live source).
  const std::string& StoredSourceName() const noexcept { return fSourceName; }
  std::string SavedSourceName() const {
    return const_cast<TQZDataTreeNodeDefMappingExtension*>(this)->get_SourceName();
  }
  void StoreSourceName(std::string_view value) { fSourceName = value; }

 protected:
  virtual void SourceAssigned(IQZDataTreeNodeInfo* /*node*/, bool /*notify*/) {}
  virtual void CheckSource(IQZDataTreeNodeInfo* /*node*/, IQZMessageQueryDelegate* /*query*/) {}
  // The chained-extensions access of the target's extensions; nil when there is none.
  virtual Ref<IQZChainedExtensionsAccess> GetExtensionsHelper() { return nullptr; }
  // get_SourceName differs from the name node would be recorded under (nil counts as the
  // empty name).
  virtual bool SourceNameDiffers(IQZDataTreeNodeInfo* node);
  // The target's Changed(false), unless the extension is being initialised.
  virtual void NotifyTargetChanged();
  // The target object; nil once it is gone.
  TQZDataTreeNodeDef* TargetDef(Ref<IUnknown>& hold);
  void DoDispose() override;

 private:
  Ref<IQZDataTreeNodeInfoReference> fSourceReference;
  std::string fSourceName;
};

// The mapping of an output definition: compatible sources only, the source's default usage
// type, and the definition's chained extensions following the source's. Its scheme type is its
// own (based on the mapping extension's, so it stores the same "Mapping").
class TQZOutputDataTreeNodeDefMappingExtension
    : public TQZImplementsForwarding<
          TQZDataTreeNodeDefMappingExtension,
          TQZForwards<IQZDataTreeNodeInfoMappingTarget, IQZDataTreeNodeDefMappingExtension>,
          IQZOutputDataTreeNodeDefMappingExtension, IQZOutputDataTreeNodeDefMapping> {
  QZ_CLASS(TQZOutputDataTreeNodeDefMappingExtension, TQZDataTreeNodeDefMappingExtension)
  QZ_PUBLISHED(TQZOutputDataTreeNodeDefMappingExtension)

 public:
  Ref<IQZOutputDataTreeNodeDefMapping> GetOutputMapping() override {
    return Ref<IQZOutputDataTreeNodeDefMapping>(
        static_cast<IQZOutputDataTreeNodeDefMapping*>(this));
  }
  // AssignSource, then the extensions follow the source's with mode (nothing asked).
  void SetSourceEx(IQZDataTreeNodeInfo* node, uint8_t mode) override;

 protected:
  // Raises "%s node type is not compatible with %s source node type" for an incompatible node.
  void CheckSource(IQZDataTreeNodeInfo* node, IQZMessageQueryDelegate* query) override;
  void SourceAssigned(IQZDataTreeNodeInfo* node, bool notify) override;
  Ref<IQZChainedExtensionsAccess> GetExtensionsHelper() override;
};

class TQZDataTreeNodeDefMappingExtensionVendor
    : public TQZDataTreeNodeDefMappingExtensionVendorOf<IQZDataTreeNodeDefMappingExtensionVendor,
                                                        IQZDataTreeNodeDefMappingExtension,
                                                        TQZDataTreeNodeDefMappingExtension> {
  QZ_CLASS(TQZDataTreeNodeDefMappingExtensionVendor, TQZExtensionVendor)
};

class TQZOutputDataTreeNodeDefMappingExtensionVendor
    : public TQZDataTreeNodeDefMappingExtensionVendorOf<
          IQZOutputDataTreeNodeDefMappingExtensionVendor, IQZOutputDataTreeNodeDefMappingExtension,
          TQZOutputDataTreeNodeDefMappingExtension> {
  QZ_CLASS(TQZOutputDataTreeNodeDefMappingExtensionVendor, TQZExtensionVendor)
};

// The process-wide output mapping extension vendor, created on first use.
Ref<IQZExtensionVendor> GetOutputDataTreeNodeDefMappingExtensionVendor();

// Vendors whose definitions all carry the mapping extension of GetMappingExtensionVendor.
class TQZCustomDataTreeNodeDefsMappingVendor
    : public TQZImplementsForwarding<TQZDataTreeNodeDefsVendor,
                                     TQZForwards<IQZDataTreeNodeDefsVendor>,
                                     IQZDataTreeNodeDefsMappingVendor> {
  QZ_CLASS(TQZCustomDataTreeNodeDefsMappingVendor, TQZDataTreeNodeDefsVendor)

 public:
 protected:
  void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  virtual Ref<IQZExtensionVendor> GetMappingExtensionVendor() = 0;
};

class TQZDataTreeNodeDefsMappingVendor : public TQZCustomDataTreeNodeDefsMappingVendor {
  QZ_CLASS(TQZDataTreeNodeDefsMappingVendor, TQZCustomDataTreeNodeDefsMappingVendor)

 public:
  explicit TQZDataTreeNodeDefsMappingVendor(TQZUsageTypes validUsageTypes) noexcept
      : fValidUsageTypes(validUsageTypes) {}
  TQZUsageTypes GetValidUsageTypes() override { return fValidUsageTypes; }

 private:
  TQZUsageTypes fValidUsageTypes;
};

class TQZOutputDataTreeNodeDefsVendor
    : public TQZImplementsForwarding<TQZDataTreeNodeDefsMappingVendor,
                                     TQZForwards<IQZDataTreeNodeDefsVendor>,
                                     IQZOutputDataTreeNodeDefsVendor> {
  QZ_CLASS(TQZOutputDataTreeNodeDefsVendor, TQZDataTreeNodeDefsMappingVendor)

 public:
  TQZOutputDataTreeNodeDefsVendor(TQZUsageTypes validUsageTypes,
                                  bool defaultUsageTypeConfigurable) noexcept
      : TQZForward(validUsageTypes), fDefaultUsageTypeConfigurable(defaultUsageTypeConfigurable) {}
  bool get_DefaultUsageTypeConfigurable() override { return fDefaultUsageTypeConfigurable; }

 protected:
  Ref<IQZExtensionVendor> GetMappingExtensionVendor() override {
    return GetOutputDataTreeNodeDefMappingExtensionVendor();
  }

 private:
  bool fDefaultUsageTypeConfigurable;
};

// The shared output vendor of the pair, created on the first request.
Ref<IQZOutputDataTreeNodeDefsVendor> GetOutputDataTreeNodeDefsVendor(
    TQZUsageTypes validUsageTypes, bool defaultUsageTypeConfigurable);

// The mapping extension of a definition and its mapping; raise "No extension for %s base
// identifier found" when it carries none.
Ref<IQZDataTreeNodeDefMappingExtension> NodeDefMappingExtensionOf(TQZDataTreeNodeInfo* def);
Ref<IQZDataTreeNodeInfoMappingTarget> NodeDefMappingOf(TQZDataTreeNodeInfo* def);

// Module initialisation: the stored form of mappings ("Mapping" with "Source"); finalisation
// releases the output mapping extension vendor and the shared output vendors.
void RegisterDataTreeNodeDefMappings();
void FinalizeDataTreeNodeDefMappings() noexcept;

}  // namespace qz
