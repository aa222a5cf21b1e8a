// Test fixtures of the derived-table tests: a column-definition mapping extension (the linked
// source held until it is gone, a recorded source name), an output vendor that offers it, and
// a recorder of a table's change notifications.
#pragma once

#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"
#include "data/table/derived_data_set.h"

namespace qz::testing {

struct IQZTestDerivedMappingVendor : IQZExtensionVendor {
  QZ_INTERFACE(IQZTestDerivedMappingVendor, IQZExtensionVendor,
               "{6F0C2B7E-3D1A-4E59-9C8B-2A7D5E4F1B30}", "QZ_Test")
};

class TTestDerivedMapping : public TQZImplements<TQZCustomExtension, IQZColumnDefMappingExtension,
                                                 IQZColumnInfoMappingTarget> {
  QZ_CLASS(TTestDerivedMapping, TQZCustomExtension)

 public:
  Ref<IUnknown> GetOwnerValue() override { return TQZCustomExtension::GetOwnerValue(); }
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* parent) override {
    return TQZCustomExtension::Initialize(parent);
  }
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
  void SetSource(IQZColumnInfo* source, bool /*messageQuery*/) override {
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

class TTestDerivedMappingVendor
    : public TQZImplements<TQZExtensionVendor, IQZTestDerivedMappingVendor> {
  QZ_CLASS(TTestDerivedMappingVendor, TQZExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return this->GetClassFactory(); }
  Ref<IQZExtensionFactory> GetExtensionFactory() override {
    return TQZExtensionVendor::GetExtensionFactory();
  }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestDerivedMappingVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZExtension>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<TTestDerivedMapping>()->QueryInterface(iid, r.put_void());
    return r;
  }
};

// The output vendor of the test tables: offers the mapping extension.
class TTestOutputVendor : public TQZImplements<TQZInterfacedObject, IQZOutputColumnDefsVendor> {
  QZ_CLASS(TTestOutputVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override {
    std::vector<Ref<IQZExtensionVendor>> vendors{Ref<IQZExtensionVendor>(
        static_cast<IQZTestDerivedMappingVendor*>(Make<TTestDerivedMappingVendor>().get()))};
    return Make<TQZInterfacedExtensionVendors>(vendors);
  }
  TQZUsageTypes get_ValidUsageTypes() override { return {}; }
  void GetColumnConstraints(TQZUsageType, TQZDataTypes& types, TQZDataKinds& kinds) override {
    types = {};
    kinds = {};
  }
  void Verify(IQZColumnDefs*) override {}
  bool get_DefaultUsageTypeConfigurable() override { return false; }
};

inline TTestDerivedMapping* MappingOf(TQZColumnDef* def) {
  Ref<IQZExtensions> list = def->GetExtensions();
  Ref<IQZColumnDefMappingExtension> e = FindExtensionAs<IQZColumnDefMappingExtension>(list.get());
  return e ? dynamic_cast<TTestDerivedMapping*>(e.get()) : nullptr;
}

// Gives defs the test output vendor.
inline void UseTestOutputVendor(TQZColumnDefs* defs) {
  Ref<TTestOutputVendor> vendor = Make<TTestOutputVendor>();
  defs->SetVendor(static_cast<IQZOutputColumnDefsVendor*>(vendor.get()));
}

// Adds a definition named name of type, recording sourceName as its mapping's source name.
inline TQZColumnDef* AddMappedDef(TQZColumnDefs* defs, const std::string& name, TQZDataType type,
                                  const std::string& sourceName = {}) {
  auto* def = static_cast<TQZColumnDef*>(defs->Add());
  def->set_Name(name);
  def->set_DataType(type);
  if (!sourceName.empty()) MappingOf(def)->SourceName = sourceName;
  return def;
}

// "name->source" for each definition ("name" alone when unlinked).
inline std::vector<std::string> DescribeMappings(TQZColumnDefs* defs) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < defs->GetCount(); ++i) {
    TQZColumnDef* def = defs->ColumnDefAtIndex(i);
    Ref<IQZColumnInfo> source = MappingOf(def)->get_Source();
    out.push_back(def->Name() + (source ? "->" + source->get_Name() : std::string()));
  }
  return out;
}

// Counts the OnChange notifications of a table.
class TChangeCounter {
 public:
  explicit TChangeCounter(IQZDataSource* table) {
    AdviseMethod(table->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Note>(this),
                 fCookie);
  }
  ~TChangeCounter() { UnadviseCookie(fCookie, true); }
  int Count = 0;

 private:
  void Note() { ++Count; }
  Ref<IQZDelegateConnectionCookie> fCookie;
};

}  // namespace qz::testing
