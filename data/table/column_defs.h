// Column infos and column definitions: the named items that describe the columns of a table
// (data type, kind, usage type, default usage type, origin, string size, extensions) and their
// collections. TQZColumnInfos is what a data source publishes; TQZColumnDefs, with editable
// items, is what nodes configure. A collection may carry a vendor that constrains the columns
// (IQZColumnDefsVendor) and lists their extension vendors.
//
//     Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
//     Ref<IQZColumnDef> col = defs->AddColumnDef();   // "COL1"
//     col->set_DataType(dtString);                      // the kind becomes discrete
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/named_collection.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/column_types.h"
#include "data/table/item_info_families.h"

namespace qz {

class TQZColumnInfos;
class TQZColumnDefs;

class TQZColumnInfo
    : public TQZItemInfoOf<TQZColumnInfo, IQZColumnInfoReference, dtNone, IQZColumnInfo> {
  QZ_CLASS(TQZColumnInfo, TQZCollectionItem)
  QZ_PUBLISHED(TQZColumnInfo)

 public:
  TQZDataKind DataKind() const noexcept { return fDataKind; }
  // The raw string size (whatever the data type).
  int32_t RawSize() const noexcept { return fSize; }
  TQZColumnInfos* ColumnInfos() const noexcept;

  Ref<IQZColumnInfoReference> GetColumnInfoReference();
  virtual Ref<IQZColumnInfoAccessReference> GetAccessReference();

  // Setters: nothing when the value stays; else store and Changed(false), restoring the old
  // value when the notification raises. A new data type also sets the kind it implies.
  void SetDataType(TQZDataType value) override;
  // Raises ""%s" column of "%s" type cannot be continuous" for Boolean and String columns.
  virtual void SetDataKind(TQZDataKind value);
  // Raises "Data size must be more than or equal to zero"; stored without notification.
  void SetSize(int32_t value);
  // Copies name (when free in the collection; a proxy column's target name), display name,
  // type, kind, default usage, with copyUsage the usage its default implies, and the size, in
  // one update bracket.
  virtual void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage);

  // Name and display name, then the six fields of a column info (raw size within one
  // collection); a source that is no column info clears them. No notification.
  void Assign(TQZObject* source) override;
  // In an update bracket: name and display name, then the setters with the source's values.
  void AssignFrom(IUnknown* source) override;
  std::string_view ItemTypeName() const override { return "Column"; }
  // The stored form of its extension list.
  static TQZExtensionListScheme& ExtensionListScheme();

  // The stored attributes (bound to silent stores).
  int32_t GetDefaultSize() const noexcept { return fDataType == dtString ? fSize : 0; }
  bool IsDefaultSizeStored() const noexcept { return fDataType == dtString; }
  void StoreDataType(TQZDataType v) noexcept { fDataType = v; }
  void StoreDataKind(TQZDataKind v) noexcept { fDataKind = v; }
  void StoreDefaultSize(int32_t v) noexcept { fSize = fDataType == dtString ? v : 0; }
  void StoreDefaultUsageType(TQZUsageType v) noexcept { fDefaultUsageType = v; }
  void StoreUsageType(TQZUsageType v) noexcept { fUsageType = v; }
  void StoreOriginType(TQZItemOriginType v) noexcept { fOriginType = v; }

  // Interfaces.
  Ref<IQZColumnInfos> GetColumnInfos() override;
  TQZDataKind get_DataKind() override { return fDataKind; }
  int32_t get_Size() override { return GetDefaultSize() > 0 ? fSize : 0; }

 protected:
  // The size of source as AssignFrom copies it; true when it differs from ours.
  bool SourceSize(IQZColumnInfo* source, int32_t& size);

 private:
  friend TQZItemInfoOf;
  TQZColumnInfos* ItemInfos() const noexcept { return ColumnInfos(); }
  Ref<IQZColumnInfoReference> TypedReference() { return GetColumnInfoReference(); }
  Ref<IQZColumnInfoAccessReference> ExtensionAccess() { return GetAccessReference(); }

  TQZDataKind fDataKind = dkUndefined;
  int32_t fSize = 0;
};

class TQZColumnDef
    : public TQZImplementsForwarding<TQZColumnInfo, TQZForwards<IQZColumnInfo>, IQZColumnDef> {
  QZ_CLASS(TQZColumnDef, TQZColumnInfo)

 public:
  TQZColumnDefs* ColumnDefs() const noexcept;
  virtual Ref<IQZColumnDefAccessReference> GetColumnDefAccessReference();
  Ref<IQZColumnInfoAccessReference> GetAccessReference() override;

  // Interfaces.
  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }
  void set_Name(std::string_view value) override { SetName(value); }
  Ref<IQZColumnDefs> GetColumnDefs() override;
  void set_DataType(TQZDataType value) override { SetDataType(value); }
  void set_DataKind(TQZDataKind value) override { SetDataKind(value); }
  void set_Size(int32_t value) override { SetSize(value); }
  void set_DefaultUsageType(TQZUsageType value) override { SetDefaultUsageType(value); }
  void set_UsageType(TQZUsageType value) override { SetUsageType(value); }
  void set_Usable(bool value) override;
  void set_OriginType(TQZItemOriginType value) override { SetOriginType(value); }
};

class TQZColumnInfos
    : public TQZItemInfosOf<TQZColumnInfos, TQZColumnInfo, IQZColumnInfo, IQZColumnInfosVendor,
                            IQZDataSourceContained, IQZColumnInfos> {
  QZ_CLASS(TQZColumnInfos, TQZCollection)
  QZ_PUBLISHED(TQZColumnInfos)

 public:
  explicit TQZColumnInfos(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZColumnInfo>(); }
  // Automatic names, a name index, and identifier names while IdentifierNames holds (7; 5
  // without).
  TQZCollectionOptions Options() const override;
  std::string ItemBaseName() const override { return "COL"; }
  bool IdentifierNames() const noexcept { return fIdentifierNames; }
  void SetIdentifierNames(bool value) noexcept { fIdentifierNames = value; }

  TQZColumnInfo* ColumnAt(int32_t index) const { return InfoItemAt(index); }

  // Interfaces.
  Ref<IQZDataSource> get_DataSource() override;
  Ref<IQZColumnInfo> ColumnInfoAt(int32_t index) override { return InfoAt(index); }
  int32_t ColumnCount(TQZUsageTypes usageTypes) override { return CountOfUsage(usageTypes); }
  Ref<IQZColumnInfo> FindColumnInfo(std::string_view name) override { return FindInfo(name); }
  Ref<IQZColumnInfo> ColumnInfoByName(std::string_view name) override { return InfoByName(name); }
  std::vector<int32_t> ItemsIndexByDataKind(TQZDataKinds dataKinds) override;
  Ref<IQZColumnInfosVendor> GetColumnInfosVendor() override { return VendorRef(); }

 private:
  friend TQZItemInfosOf;
  static constexpr const TQZMessage<1>& kUsageNotFound = SColumnWithUsageNotFound;
  static TQZUsageType UsageOf(TQZColumnInfo* item) { return item->get_UsageType(); }

  bool fIdentifierNames = true;
};

class TQZColumnDefs
    : public TQZImplementsForwarding<
          TQZColumnInfos, TQZForwards<IQZColumnInfos, IQZCustomCollectionDef>, IQZColumnDefs> {
  QZ_CLASS(TQZColumnDefs, TQZColumnInfos)

 public:
  explicit TQZColumnDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZColumnDef>(); }
  TQZColumnDef* ColumnDefAtIndex(int32_t index) const {
    return static_cast<TQZColumnDef*>(GetItem(index));
  }
  // The vendor must answer IQZColumnDefsVendor (else the interface-cast error); nil stays nil.
  void SetVendor(IQZColumnInfosVendor* vendor) override;
  virtual void SetColumnDefsVendor(IQZColumnDefsVendor* vendor);
  IQZColumnDefsVendor* DefsVendor() const noexcept { return fDefsVendor; }
  // Unspecified default usage and its usage, then the type and kind the vendor's constraints
  // choose; nothing without a vendor.
  virtual void ApplyVendorDefaults(TQZColumnDef* def);

  // Interfaces.
  Ref<IQZColumnDef> AddColumnDef() override;
  Ref<IQZColumnDef> AddDefault() override;
  Ref<IQZColumnDef> ColumnDefAt(int32_t index) override;
  Ref<IQZColumnDef> FindColumnDef(std::string_view name) override;
  Ref<IQZColumnDef> ColumnDefByName(std::string_view name) override;
  Ref<IQZColumnDefsVendor> GetColumnDefsVendor() override { return Ref(fDefsVendor); }
  void DeleteColumnDef(IQZColumnDef* item) override {
    TQZCollection::DeleteItem(static_cast<IUnknown*>(item));
  }

 private:
  IQZColumnDefsVendor* fDefsVendor = nullptr;  // the vendor held by the base, as defs vendor
};

// Weak references of columns: the target is nil once the column is gone.
class TQZColumnInfoReference : public TImplements<TQZCustomReference, IQZColumnInfoReference> {
  QZ_CLASS(TQZColumnInfoReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZColumnInfo> GetColumnInfoTarget() override { return TryGetTarget().As<IQZColumnInfo>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZColumnInfoReference*>(this));
  }
};

class TQZColumnInfoAccessReference
    : public TImplements<TQZCustomReference, IQZColumnInfoAccessReference> {
  QZ_CLASS(TQZColumnInfoAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZColumnInfo> GetColumnInfo() override { return TryGetTarget().As<IQZColumnInfo>(); }
  Ref<IQZInterfacesScope> GetScope() override;
  void Changed(bool allItems) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZColumnInfoAccessReference*>(this));
  }
};

class TQZColumnDefAccessReference
    : public TImplements<TQZCustomReference, IQZColumnDefAccessReference> {
  QZ_CLASS(TQZColumnDefAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZColumnInfo> GetColumnInfo() override { return TryGetTarget().As<IQZColumnInfo>(); }
  Ref<IQZInterfacesScope> GetScope() override;
  void Changed(bool allItems) override;
  Ref<IQZColumnDef> GetColumnDef() override { return TryGetTarget().As<IQZColumnDef>(); }
  void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZColumnDefAccessReference*>(this));
  }
};

// Module initialisation: the published classes.
void RegisterColumnDefs();

}  // namespace qz
