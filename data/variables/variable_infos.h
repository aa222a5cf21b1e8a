// Variable infos: the named, typed items that describe variables without holding a value (data
// type, default usage type, usage type, origin, extensions) and their collections. Every
// collection of variables is a collection of variable infos. A collection may carry a vendor
// that lists the extension vendors of its variables (IQZVariableInfosVendor).
//
//     Owned<TQZVariableInfos> infos = NewOwned<TQZVariableInfos>();
//     auto* info = static_cast<TQZVariableInfo*>(infos->Add());   // "VAR1", String
//     info->SetUsageType(utActive);
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "config/named_collection.h"
#include "data/data_intf.h"
#include "data/table/column_types.h"

namespace qz {

class TQZVariableInfos;

inline constexpr TQZMessage<1> SVariableWithUsageNotFound =
    "Variable with \"%s\" usage type not found";

class TQZVariableInfo : public TQZImplements<TQZCollectionItem, IQZVariableInfo> {
  QZ_CLASS(TQZVariableInfo, TQZCollectionItem)
  QZ_PUBLISHED(TQZVariableInfo)

 public:
  QZ_COLLECTION_ITEM_MEMBERS(TQZCollectionItem)

  TQZDataType DataType() const noexcept { return fDataType; }
  TQZUsageType DefaultUsageType() const noexcept { return fDefaultUsageType; }
  TQZUsageType UsageType() const noexcept { return fUsageType; }
  TQZItemOriginType OriginType() const noexcept { return fOriginType; }
  TQZVariableInfos* VariableInfos() const noexcept;

  // The usage type a default usage type implies: itself.
  virtual TQZUsageType DefaultUsageToUsage(TQZUsageType value) { return value; }
  // Extension vendors that must always exist on the variable, added to the collection
  // vendor's: none.
  virtual void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  virtual Ref<IQZVariableInfoReference> GetVariableInfoReference();
  virtual Ref<IQZVariableInfoAccessReference> GetVariableInfoAccessReference();
  // The extension list, built on first use from the collection vendor's extension vendors and
  // the class ones.
  Ref<IQZExtensions> GetExtensions();
  // The "Extensions" element: loaded into the list when present; when absent the list is
  // dropped (built with its defaults on next use). Saved when the list holds settings.
  void LoadExtensions(IQZConfigReaderElement* parent);
  void SaveExtensions(IQZConfigWriterElement* parent);
  // The usage type; forStore asks for the value to save (the same here).
  virtual TQZUsageType GetUsageTypeEx(bool /*forStore*/) { return fUsageType; }

  // Setters: nothing when the value stays; else store and Changed(false), restoring the old
  // value when the notification raises.
  virtual void SetDataType(TQZDataType value);
  virtual void SetDefaultUsageType(TQZUsageType value);
  virtual void SetUsageType(TQZUsageType value);
  void SetOriginType(TQZItemOriginType value);
  // True sets utActive unless already usable; false sets utUnspecified.
  void SetUsable(bool value);
  // In one update bracket of the collection: the source's name (a proxy variable's target
  // name) when no item of the collection has it, display name, data type, default usage type,
  // and with resetUsage the usage its default implies. Nothing for a nil source.
  virtual void AssignVariableInfo(IQZVariableInfo* source, bool resetUsage);
  // Lets the extension list (built first when needed) take over the source's chained
  // extensions (none for a nil source) with mode (TQZSourceExtensionChangeMode).
  void AssignChainedExtensions(IQZVariableInfo* source, uint8_t mode);
  // The source's default usage type, notified or stored silently; nothing for a nil source or
  // when keepUserSet holds and the origin is set.
  void AssignDefaultUsageType(IQZVariableInfo* source, bool notify, bool keepUserSet);

  std::string_view ItemTypeName() const override { return "Variable"; }
  Ref<IQZReference> GetReference() override;

  // The stored attributes (bound to silent stores).
  TQZUsageType GetStoredUsageType() const {
    return const_cast<TQZVariableInfo*>(this)->GetUsageTypeEx(true);
  }
  bool Usable() const noexcept { return fUsageType != utUnspecified; }

  // Interfaces.
  Ref<IQZVariableInfos> GetVariableInfos() override;
  TQZDataType get_DataType() override { return fDataType; }
  TQZUsageType get_DefaultUsageType() override { return fDefaultUsageType; }
  TQZUsageType get_UsageType() override { return GetUsageTypeEx(false); }
  bool get_Usable() override { return get_UsageType() != utUnspecified; }
  TQZItemOriginType get_OriginType() override { return fOriginType; }
  Ref<IQZExtensions> get_Extensions() override { return GetExtensions(); }

 protected:
  // Runs once after the extension list was built.
  virtual void ExtensionsCreated() {}
  // Also answers IQZVariableInfoReference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
  template <class T>
  void SetNotified(T& field, T value);
  // Stores the data type without a notice (a variable that notifies in its own order).
  void StoreDataType(TQZDataType value) noexcept { fDataType = value; }

 private:
  std::atomic<IQZExtensions*> fExtensions{nullptr};
  TQZDataType fDataType = dtString;
  TQZUsageType fDefaultUsageType = utUnspecified;
  TQZUsageType fUsageType = utUnspecified;
  TQZItemOriginType fOriginType = iotUnspecified;
};

class TQZVariableInfos : public TQZImplements<TQZCollection, IQZVariableInfos> {
  QZ_CLASS(TQZVariableInfos, TQZCollection)
  QZ_PUBLISHED(TQZVariableInfos)

 public:
  explicit TQZVariableInfos(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZImplements(owner, itemClass) {}
  QZ_COLLECTION_MEMBERS(TQZCollection)

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZVariableInfo>(); }
  // Automatic names, identifier names and a name index; names compare exactly, letter case
  // included.
  uint32_t Options() const override {
    return coAutoName | coNameIndex | coIdentifiers | coCaseSensitive;
  }
  std::string ItemBaseName() const override { return "VAR"; }
  // The base name and the item's ID plus one, made unique.
  std::string GenerateItemName(TQZCollectionItem* item, std::string& displayName) override;

  TQZVariableInfo* VariableAt(int32_t index) const {
    return static_cast<TQZVariableInfo*>(GetItem(index));
  }
  IQZVariableInfosVendor* Vendor() const noexcept { return fVendor.get(); }
  // A changed vendor also moves from the owner's interfaces scope to the new one.
  virtual void SetVendor(IQZVariableInfosVendor* vendor);
  virtual TQZVariableInfo* FindItemByUsageInternal(TQZUsageType usage) const;

  // Interfaces.
  Ref<IQZVariableInfo> VariableInfoAt(int32_t index) override;
  int32_t VariableCount(TQZUsageTypes usageTypes) override;
  TQZUsageTypes get_PresentUsageTypes() override;
  Ref<IQZVariableInfo> FindVariableInfo(std::string_view name) override;
  Ref<IQZVariableInfo> VariableInfoByName(std::string_view name) override;
  Ref<IQZVariableInfo> FindItemByUsage(TQZUsageType usageType) override;
  Ref<IQZVariableInfo> ItemByUsage(TQZUsageType usageType) override;
  std::vector<int32_t> ItemsIndexByUsage(TQZUsageTypes usageTypes) override;
  std::vector<int32_t> ItemsIndexByDataType(TQZDataTypes dataTypes) override;
  Ref<IQZVariableInfosVendor> GetVariableInfosVendor() override { return fVendor; }
  std::vector<TQZDataType> GetDataTypes() override;
  std::vector<TQZDataType> GetDataTypesByIndexes(const std::vector<int32_t>& indexes) override;
  int32_t FindItemIndexByUsage(TQZUsageType usageType) override;
  int32_t GetItemIndexByUsage(TQZUsageType usageType) override;

 protected:
  void DoDispose() override;

 private:
  Ref<IQZVariableInfosVendor> fVendor;
};

// Re-declares the variable-info members for a class that implements an interface derived from
// IQZVariableInfo (or IQZVariableInfos) once more.
#define QZ_VARIABLE_INFO_MEMBERS(Base)                                                        \
  QZ_COLLECTION_ITEM_MEMBERS(Base)                                                            \
  ::qz::Ref<::qz::IQZVariableInfos> GetVariableInfos() override {                             \
    return Base::GetVariableInfos();                                                          \
  }                                                                                           \
  ::qz::TQZDataType get_DataType() override { return Base::get_DataType(); }                  \
  ::qz::TQZUsageType get_DefaultUsageType() override { return Base::get_DefaultUsageType(); } \
  ::qz::TQZUsageType get_UsageType() override { return Base::get_UsageType(); }               \
  bool get_Usable() override { return Base::get_Usable(); }                                   \
  ::qz::TQZItemOriginType get_OriginType() override { return Base::get_OriginType(); }        \
  ::qz::Ref<::qz::IQZExtensions> get_Extensions() override { return Base::get_Extensions(); }

#define QZ_VARIABLE_INFOS_MEMBERS(Base)                                                          \
  QZ_COLLECTION_MEMBERS(Base)                                                                    \
  ::qz::Ref<::qz::IQZVariableInfo> VariableInfoAt(int32_t i) override {                          \
    return Base::VariableInfoAt(i);                                                              \
  }                                                                                              \
  int32_t VariableCount(::qz::TQZUsageTypes u) override { return Base::VariableCount(u); }       \
  ::qz::TQZUsageTypes get_PresentUsageTypes() override { return Base::get_PresentUsageTypes(); } \
  ::qz::Ref<::qz::IQZVariableInfo> FindVariableInfo(std::string_view n) override {               \
    return Base::FindVariableInfo(n);                                                            \
  }                                                                                              \
  ::qz::Ref<::qz::IQZVariableInfo> VariableInfoByName(std::string_view n) override {             \
    return Base::VariableInfoByName(n);                                                          \
  }                                                                                              \
  ::qz::Ref<::qz::IQZVariableInfo> FindItemByUsage(::qz::TQZUsageType u) override {              \
    return Base::FindItemByUsage(u);                                                             \
  }                                                                                              \
  ::qz::Ref<::qz::IQZVariableInfo> ItemByUsage(::qz::TQZUsageType u) override {                  \
    return Base::ItemByUsage(u);                                                                 \
  }                                                                                              \
  std::vector<int32_t> ItemsIndexByUsage(::qz::TQZUsageTypes u) override {                       \
    return Base::ItemsIndexByUsage(u);                                                           \
  }                                                                                              \
  std::vector<int32_t> ItemsIndexByDataType(::qz::TQZDataTypes t) override {                     \
    return Base::ItemsIndexByDataType(t);                                                        \
  }                                                                                              \
  ::qz::Ref<::qz::IQZVariableInfosVendor> GetVariableInfosVendor() override {                    \
    return Base::GetVariableInfosVendor();                                                       \
  }                                                                                              \
  std::vector<::qz::TQZDataType> GetDataTypes() override { return Base::GetDataTypes(); }        \
  std::vector<::qz::TQZDataType> GetDataTypesByIndexes(const std::vector<int32_t>& i) override { \
    return Base::GetDataTypesByIndexes(i);                                                       \
  }                                                                                              \
  int32_t FindItemIndexByUsage(::qz::TQZUsageType u) override {                                  \
    return Base::FindItemIndexByUsage(u);                                                        \
  }                                                                                              \
  int32_t GetItemIndexByUsage(::qz::TQZUsageType u) override {                                   \
    return Base::GetItemIndexByUsage(u);                                                         \
  }

// Weak references of variables: the target is nil once the variable is gone.
class TQZVariableInfoReference : public TImplements<TQZCustomReference, IQZVariableInfoReference> {
  QZ_CLASS(TQZVariableInfoReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZVariableInfo> GetVariableInfoTarget() override {
    return TryGetTarget().As<IQZVariableInfo>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZVariableInfoReference*>(this));
  }
};

class TQZVariableInfoAccessReference
    : public TImplements<TQZCustomReference, IQZVariableInfoAccessReference> {
  QZ_CLASS(TQZVariableInfoAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZVariableInfo> GetVariableInfo() override { return TryGetTarget().As<IQZVariableInfo>(); }
  Ref<IUnknown> GetScope() override;
  void NotifyChanged() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZVariableInfoAccessReference*>(this));
  }
};

// Module initialisation: the published classes.
void RegisterVariableInfos();

}  // namespace qz
