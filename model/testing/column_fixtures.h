// Test fixtures of the column-definitions vendors: a list of tuned columns (the columns a node
// expects on a table input) that answers IQZTuneColumnDefs and hands its extensions a tuned
// access reference, as the tuned data source's columns do; and the additions of a column.
#pragma once

#include <string>

#include "data/table/column_defs.h"
#include "data/table/item_infos.h"
#include "model/column_extensions.h"

namespace qz::testing {

// The access reference a test tuned column hands its extensions.
class TTestTuneColumnAccess
    : public TImplements<TQZColumnDefAccessReference, IQZTuneColumnDefAccessReference> {
  QZ_CLASS(TTestTuneColumnAccess, TQZColumnDefAccessReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZColumnInfo> GetColumnInfo() override {
    return TQZColumnDefAccessReference::GetColumnInfo();
  }
  Ref<IQZInterfacesScope> GetScope() override { return TQZColumnDefAccessReference::GetScope(); }
  void Changed(bool allItems) override { TQZColumnDefAccessReference::Changed(allItems); }
  Ref<IQZColumnDef> GetColumnDef() override { return TQZColumnDefAccessReference::GetColumnDef(); }
  void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) override {
    TQZColumnDefAccessReference::AssignColumnInfo(source, copyUsage);
  }
  Ref<IQZTuneColumnDef> GetTuneColumnDef() override {
    return TryGetTarget().As<IQZTuneColumnDef>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneColumnDefAccessReference*>(this));
  }
};

class TTestTuneColumnDefs;

// A tuned column: required unless unspecified or useless; no input column.
class TTestTuneColumnDef : public TQZImplements<TQZColumnDef, IQZTuneColumnDef> {
  QZ_CLASS(TTestTuneColumnDef, TQZColumnDef)

 public:
  QZ_COLUMN_DEF_MEMBERS(TQZColumnDef)
  Ref<IQZColumnDefAccessReference> GetColumnDefAccessReference() override {
    Ref<IQZTuneColumnDefAccessReference> r =
        ItemReferenceAs<IQZTuneColumnDefAccessReference, TTestTuneColumnAccess>(this);
    return r ? Ref<IQZColumnDefAccessReference>(r.get()) : nullptr;
  }
  Ref<IQZTuneColumnDefs> GetTuneColumnDefs() override;
  Ref<IQZTuneColumnDefExtension> get_Extension() override {
    return FindExtensionAs<IQZTuneColumnDefExtension>(GetExtensions().get());
  }
  Ref<IQZColumnInfo> get_InputColumnInfo() override { return nullptr; }
  std::string get_InputColumnInfoName() override { return {}; }
  bool get_Required() override {
    const TQZUsageType usage = get_UsageType();
    return usage != utUnspecified && usage != utUseless;
  }
  void SetInputColumnInfo(IQZColumnInfo* /*info*/, uint8_t /*mode*/) override {}
};

class TTestTuneColumnDefs : public TQZImplements<TQZColumnDefs, IQZTuneColumnDefs> {
  QZ_CLASS(TTestTuneColumnDefs, TQZColumnDefs)

 public:
  using TQZImplements::TQZImplements;
  QZ_COLUMN_DEFS_MEMBERS(TQZColumnDefs)
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TTestTuneColumnDef>(); }

  Ref<IQZTuneColumnDef> AddTuneColumnDef() override {
    return AddColumnDef().As<IQZTuneColumnDef>();
  }
  Ref<IQZTuneColumnDef> AddDefaultTuneColumnDef() override {
    return AddDefault().As<IQZTuneColumnDef>();
  }
  Ref<IQZTuneColumnDef> TuneColumnDefAt(int32_t index) override {
    return ColumnDefAt(index).As<IQZTuneColumnDef>();
  }
  Ref<IQZTuneColumnDef> FindTuneColumnDef(std::string_view name) override {
    Ref<IQZColumnDef> def = FindColumnDef(name);
    return def ? def.As<IQZTuneColumnDef>() : nullptr;
  }
  Ref<IQZTuneColumnDef> TuneColumnDefByName(std::string_view name) override {
    return ColumnDefByName(name).As<IQZTuneColumnDef>();
  }
  Ref<IQZTuneColumnDefsVendor> GetTuneColumnDefsVendor() override {
    Ref<IQZColumnDefsVendor> v = GetColumnDefsVendor();
    return v ? v.As<IQZTuneColumnDefsVendor>() : nullptr;
  }
  Ref<IQZTuneColumnDef> AddInited(IQZColumnInfo* source) override {
    Ref<IQZTuneColumnDef> def = AddTuneColumnDef();
    dynamic_cast<TQZColumnDef*>(def.get())->AssignColumnInfo(source, true);
    return def;
  }

  // Adds a column named name of type, kind and usage.
  IQZTuneColumnDef* Add(const std::string& name, TQZDataType type, TQZDataKind kind,
                        TQZUsageType usage) {
    Ref<IQZTuneColumnDef> def = AddTuneColumnDef();
    def->set_Name(name);
    def->set_DataType(type);
    def->set_DataKind(kind);
    def->set_UsageType(usage);
    return def.get();
  }
};

inline Ref<IQZTuneColumnDefs> TTestTuneColumnDef::GetTuneColumnDefs() {
  auto* defs = dynamic_cast<TTestTuneColumnDefs*>(Collection());
  return defs ? Ref<IQZTuneColumnDefs>(static_cast<IQZTuneColumnDefs*>(defs)) : nullptr;
}

// The list as the interface the tuned vendors verify.
inline IQZTuneColumnDefs* TuneIntf(TTestTuneColumnDefs* defs) {
  return static_cast<IQZTuneColumnDefs*>(defs);
}

}  // namespace qz::testing
