// Interface metadata as live definitions: one interface definition per interface entry of
// the registered property metadata tables (core/registry/intf_metadata.h), each with its property
// definitions, read once by LoadMetadata and afterwards only looked up (by GUID in the
// holder, by property name in a definition), from any thread, without locks.
//
// Definitions are interface-counted; the holder keeps every definition alive, a definition
// keeps its properties alive. The parent link is plain: the holder clears it when it goes,
// so a definition referenced from outside after that simply has no parent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/registry/intf_metadata.h"
#include "core/registry/registries.h"

namespace qz {

// IQZInterfaceInfoDef and IQZInterfacePropInfoDef are declared by the generated
// core/core_intf.h (described in core/core.idl).

class TQZInterfaceInfoDef;

struct TQZGuidHash {
  size_t operator()(const TGUID& g) const noexcept {
    uint64_t tail = 0;
    for (int i = 0; i < 8; ++i) tail = (tail << 8) | g.D4[i];
    const uint64_t head = (uint64_t{g.D1} << 32) | (uint64_t{g.D2} << 16) | g.D3;
    return static_cast<size_t>(head * 0x9E3779B97F4A7C15ull ^ tail);
  }
};

// One property of an interface definition.
class TQZInterfacePropInfoDef
    : public TQZImplements<TQZInterfacedObject, IQZTypeInfo, IQZInterfacePropInfoDef> {
  QZ_CLASS(TQZInterfacePropInfoDef, TQZInterfacedObject)

 public:
  // IQZTypeInfo: the property's type seen as a type (namespace only for enumerations).
  std::string get_Name() override;
  std::string get_Namespace() override;
  // IQZInterfacePropInfoDef.
  std::string get_PropertyName() override { return PropertyName; }
  Ref<IQZTypeInfo> get_TypeInfo() override;
  bool get_IsWritable() override { return SetterSlot >= 0; }
  bool get_IsReadable() override { return GetterSlot >= 0; }
  std::string get_FullTypeName() override;
  TQZInterfacePropDataKind get_DataKind() override { return DataKind; }
  TQZInterfacePropIndexType get_IndexType() override { return IndexType; }
  bool get_IsSealed() override { return IsSealed; }
  TGUID get_TypeGuid() override { return TypeGuid; }
  std::string get_Caption() override { return Caption; }
  std::string get_ChildSelector() override { return ChildSelector; }
  TQZAccessModifier get_Visibility() override { return Visibility; }

  // The value range a written ordinal must lie in (computed once, then cached; racing first
  // uses compute the same values).
  void ValueRange(int64_t& low, int64_t& high);

  // Filled by LoadMetadata, read-only afterwards.
  std::string PropertyName;
  const TQZTypeInfo* TypeInfo = nullptr;
  TQZInterfacePropDataKind DataKind = ipdkNone;
  TQZInterfacePropDataType DataType = ipdtDefault;
  int32_t GetterSlot = -1;
  int32_t GetterNumber = 0;
  int32_t SetterSlot = -1;
  int32_t SetterNumber = 0;
  TQZInterfacePropIndexType IndexType = ipitUnIndexed;
  TQZInterfacePropDataType IndexDataType = ipdtDefault;
  std::string CountPropertyName;
  std::string VariantTypePropertyName;
  bool IsSealed = false;
  TGUID TypeGuid{};
  std::string Caption;
  std::string ChildSelector;
  TQZAccessModifier Visibility = amPublished;
  TQZInterfaceInfoDef* Owner = nullptr;  // plain; cleared with the owner's parent link

 private:
  std::atomic<int64_t> fRangeLow{0};
  std::atomic<int64_t> fRangeHigh{0};
  std::atomic<bool> fRangeComputed{false};
};

// The value range of a property by its kind, storage type and type descriptor: enumerations
// 0..highest value, sets 0..2^(m+1)-1, otherwise the storage type's range (characters 0..127).
void ComputePropValueRange(TQZInterfacePropDataKind kind, TQZInterfacePropDataType dataType,
                           const TQZTypeInfo* type, int64_t& low, int64_t& high) noexcept;

// One interface.
class TQZInterfaceInfoDef : public TQZImplements<TQZInterfacedObject, IQZInterfaceInfoDef> {
  QZ_CLASS(TQZInterfaceInfoDef, TQZInterfacedObject)

 public:
  // IQZTypeInfo.
  std::string get_Name() override { return Name; }
  std::string get_Namespace() override { return Namespace; }
  // IQZInterfaceInfo.
  TGUID get_Guid() override { return Guid; }
  Ref<IQZInterfaceInfo> get_Parent() override;
  bool EqualTo(IQZInterfaceInfo* other) override;
  bool EqualToGuid(const TGUID& guid) override { return guid == Guid; }
  bool InheritsFrom(IQZInterfaceInfo* other) override;
  // Only the direct parent is compared.
  bool InheritsFromGuid(const TGUID& guid) override;
  // IQZInterfaceInfoDef.
  Ref<IQZInterfacePropInfoDef> InterfacePropertiesMetadata(int32_t index) override;
  int32_t get_PropertiesCount() override { return static_cast<int32_t>(Properties.size()); }
  std::string get_FullName() override;
  TQZAccessModifier get_Visibility() override { return Visibility; }
  Ref<IQZInterfaceInfoDef> get_ParentDef() override;

  // The own property of that name (any letter case), else with searchParents the parent's;
  // nil when none.
  TQZInterfacePropInfoDef* FindPropertyDef(std::string_view name, bool searchParents);
  // The total method count (own + ancestors'), computed once; an interface other than
  // IUnknown without a parent reports "Not initialized parent of "%s.%s" interface".
  int32_t GetMethodCount(const TQZObject* sender = nullptr);
  bool IsUnknown() const noexcept;

  std::string Name;
  std::string Namespace;
  TGUID Guid{};
  const TQZTypeInfo* TypeInfo = nullptr;
  const TQZTypeInfo* ParentTypeInfo = nullptr;
  std::vector<Ref<TQZInterfacePropInfoDef>> Properties;
  std::unordered_map<std::string, int32_t> PropertyIndex;  // upper-cased name -> index
  int32_t OwnMethodCount = 0;
  std::atomic<int32_t> MethodCount{-1};   // cache; racing readers compute the same value
  TQZInterfaceInfoDef* Parent = nullptr;  // plain: the holder keeps it alive
  TQZAccessModifier Visibility = amPublished;
};

// The definitions of all tables, in table order, with the lookup by GUID.
class TQZInterfaceDefs {
 public:
  TQZInterfaceDefs() = default;
  TQZInterfaceDefs(const TQZInterfaceDefs&) = delete;
  TQZInterfaceDefs& operator=(const TQZInterfaceDefs&) = delete;
  // Clears the parent links, then releases the definitions.
  ~TQZInterfaceDefs();

  // Reads the tables in order (RegisteredTables() for the process-wide list).
  // Errors of one table are reported as "Metadata reading error"; a table with the
  // stop-on-error flag ends the loading there (no parents, no accessor slots). Parents
  // not described are reported; a sealed property whose interface is not described raises
  // "Interface with "%s" name not registered". Reports and errors name sender.
  void LoadMetadata(const std::vector<const TQZPropMetadataRegistrator*>& tables,
                    const TQZObject* sender);
  // The registered tables, first to last.
  static std::vector<const TQZPropMetadataRegistrator*> RegisteredTables();

  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  TQZInterfaceInfoDef* Item(int32_t index) const noexcept { return fItems[index].get(); }
  // The definition last loaded with the GUID; nil when none.
  TQZInterfaceInfoDef* FindByGuid(const TGUID& guid) const noexcept;
  // Every GUID of the index with its definition.
  const std::unordered_map<TGUID, int32_t, TQZGuidHash>& GuidIndex() const noexcept {
    return fGuidIndex;
  }

 private:
  std::vector<Ref<TQZInterfaceInfoDef>> fItems;
  std::unordered_map<TGUID, int32_t, TQZGuidHash> fGuidIndex;
};

// Upper-cases ASCII letters: the key of the case-insensitive name lookups.
std::string PropNameKey(std::string_view name);

}  // namespace qz
