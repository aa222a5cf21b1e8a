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
#include "data/table/item_info_families.h"

namespace qz {

class TQZVariableInfos;

inline constexpr TQZMessage<1> SVariableWithUsageNotFound =
    "Variable with \"%s\" usage type not found";

class TQZVariableInfo
    : public TQZItemInfoOf<TQZVariableInfo, IQZVariableInfoReference, dtString, IQZVariableInfo> {
  QZ_CLASS(TQZVariableInfo, TQZCollectionItem)
  QZ_PUBLISHED(TQZVariableInfo)

 public:
  TQZVariableInfos* VariableInfos() const noexcept;

  virtual Ref<IQZVariableInfoReference> GetVariableInfoReference();
  virtual Ref<IQZVariableInfoAccessReference> GetVariableInfoAccessReference();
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
  // The stored form of its extension list.
  static TQZExtensionListScheme& ExtensionListScheme();

  // Interfaces.
  Ref<IQZVariableInfos> GetVariableInfos() override;

 protected:
  // Stores the data type without a notice (a variable that notifies in its own order).
  void StoreDataType(TQZDataType value) noexcept { fDataType = value; }

 private:
  friend TQZItemInfoOf;
  TQZVariableInfos* ItemInfos() const noexcept { return VariableInfos(); }
  Ref<IQZVariableInfoReference> TypedReference() { return GetVariableInfoReference(); }
  Ref<IQZVariableInfoAccessReference> ExtensionAccess() { return GetVariableInfoAccessReference(); }
};

class TQZVariableInfos : public TQZItemInfosOf<TQZVariableInfos, TQZVariableInfo, IQZVariableInfo,
                                               IQZVariableInfosVendor, IQZVariableInfos> {
  QZ_CLASS(TQZVariableInfos, TQZCollection)
  QZ_PUBLISHED(TQZVariableInfos)

 public:
  explicit TQZVariableInfos(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZItemInfosOf(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZVariableInfo>(); }
  // Automatic names, identifier names and a name index; names compare exactly, letter case
  // included.
  TQZCollectionOptions Options() const override {
    return {coAutoName, coNameIndex, coIdentifiers, coCaseSensitive};
  }
  std::string ItemBaseName() const override { return "VAR"; }

  TQZVariableInfo* VariableAt(int32_t index) const { return InfoItemAt(index); }

  // Interfaces.
  Ref<IQZVariableInfo> VariableInfoAt(int32_t index) override { return InfoAt(index); }
  int32_t VariableCount(TQZUsageTypes usageTypes) override { return CountOfUsage(usageTypes); }
  Ref<IQZVariableInfo> FindVariableInfo(std::string_view name) override { return FindInfo(name); }
  Ref<IQZVariableInfo> VariableInfoByName(std::string_view name) override {
    return InfoByName(name);
  }
  Ref<IQZVariableInfosVendor> GetVariableInfosVendor() override { return VendorRef(); }

 private:
  friend TQZItemInfosOf;
  static constexpr const TQZMessage<1>& kUsageNotFound = SVariableWithUsageNotFound;
  static TQZUsageType UsageOf(TQZVariableInfo* item) { return item->GetUsageTypeEx(false); }
};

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
