// Test fixtures of column-definition mappings: a mapping extension (the linked source held
// until it is gone, a recorded source name), a vendor of test extensions, and the lookup of a
// definition's mapping.
#pragma once

#include <string>

#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"

namespace qz::testing {

struct IQZTestMappingVendor : IQZExtensionVendor {
  QZ_INTERFACE(IQZTestMappingVendor, IQZExtensionVendor, "{6F0C2B7E-3D1A-4E59-9C8B-2A7D5E4F1B30}",
               "QZ_Test")
};

class TTestMapping
    : public TQZImplementsForwarding<TQZCustomExtension, TQZForwards<IQZExtension>,
                                     IQZColumnDefMappingExtension, IQZColumnInfoMappingTarget> {
  QZ_CLASS(TTestMapping, TQZCustomExtension)

 public:
  Ref<IQZColumnInfo> GetColumnInfoValue() override { return GetOwnerValue().As<IQZColumnInfo>(); }
  Ref<IQZColumnDef> GetColumnDefValue() override { return GetOwnerValue().As<IQZColumnDef>(); }
  // Nil once the source is gone.
  Ref<IQZColumnInfo> get_Source() override {
    if (fSource && InterfaceToObject(fSource.get())->IsDisposed()) fSource = nullptr;
    return fSource;
  }
  int32_t get_SourceIndex() override {
    Ref<IQZColumnInfo> s = get_Source();
    return s ? s->get_Index() : -1;
  }
  Ref<IQZColumnInfoMappingTarget> get_Mapping() override {
    return Ref<IQZColumnInfoMappingTarget>(static_cast<IQZColumnInfoMappingTarget*>(this));
  }
  std::string get_SourceName() override {
    Ref<IQZColumnInfo> s = get_Source();
    return s ? s->get_Name() : SourceName;
  }
  Ref<IQZColumnInfo> get_Target() override { return GetColumnInfoValue(); }
  void SetSource(IQZColumnInfo* source, uint8_t /*mode*/) override {
    if (!source) SourceName = get_SourceName();
    fSource = Ref<IQZColumnInfo>(source);
    if (source) SourceName = source->get_Name();
  }
  void set_Target(IQZColumnInfo* /*value*/) override {}
  void Init(IQZColumnInfo* source, bool copyUsage) override {
    SetSource(source, false);
    Ref<IUnknown> owner = GetOwnerValue();
    if (auto* def = dynamic_cast<TQZColumnInfo*>(InterfaceToObject(owner.get())))
      def->AssignColumnInfo(source, copyUsage);
  }

  std::string SourceName;

 private:
  Ref<IQZColumnInfo> fSource;
};

// A vendor of VendorIntf whose extensions are Products.
template <class VendorIntf, class Product>
using TTestExtensionVendor = TQZExtensionVendorOf<VendorIntf, IQZExtension, Product>;

using TTestMappingVendor = TTestExtensionVendor<IQZTestMappingVendor, TTestMapping>;

// A new test mapping vendor.
inline Ref<IQZExtensionVendor> MakeTestMappingVendor() {
  return Ref<IQZExtensionVendor>(
      static_cast<IQZTestMappingVendor*>(Make<TTestMappingVendor>().get()));
}

// The test mapping of def; nil when it carries none.
inline TTestMapping* MappingOf(IQZColumnDef* def) {
  Ref<IQZExtensions> list = def->get_Extensions();
  Ref<IQZColumnDefMappingExtension> e = FindExtensionAs<IQZColumnDefMappingExtension>(list.get());
  return e ? dynamic_cast<TTestMapping*>(e.get()) : nullptr;
}

// The mapping of def whatever its kind; nil when it carries none.
inline Ref<IQZColumnInfoMappingTarget> AnyMappingOf(IQZColumnDef* def) {
  Ref<IQZExtensions> list = def->get_Extensions();
  Ref<IQZColumnDefMappingExtension> e = FindExtensionAs<IQZColumnDefMappingExtension>(list.get());
  return e ? e->get_Mapping() : nullptr;
}
inline Ref<IQZColumnInfo> MappedSourceOf(IQZColumnDef* def) {
  return AnyMappingOf(def)->get_Source();
}
inline std::string RecordedSourceName(IQZColumnDef* def) {
  return AnyMappingOf(def)->get_SourceName();
}

}  // namespace qz::testing
