// Column link items and external column definitions: what lets a control-flow component refer
// to columns of a data source it does not own.
//
// TQZColumnInfoLinkItems is a collection of column links (model/engines/column_info_links.h),
// one per item, all resolved against the columns of one data source that the owner sets on
// the collection (held weakly; links resolve lazily against the current one and keep their
// names without one). Stored form of an item: its "Guid", then the child "Link".
//
//     auto* items = New<TQZColumnInfoLinkItems>(owner);
//     items->SetDataSource(source);
//     items->AddLinkItem()->Link()->set_Name("Region");
//
// TQZExternalColumnDef is a free-standing column definition: it answers the column interfaces
// like a column of a data source, belongs to that source's column definitions only by a weak
// reference and sits in no column list (the condition's row-count pseudo column "*"). It is not
// stored.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "model/control/control_intf.h"
#include "model/engines/column_info_links.h"

namespace qz {

class TQZColumnInfoLinkItems;

class TQZColumnInfoLinkItem
    : public TQZImplementsForwarding<TQZGuidedCollectionItem,
                                     TQZForwards<IQZCustomCollectionItemDef>,
                                     IQZColumnInfoLinkOwner, IQZColumnInfoLinkItemDef> {
  QZ_CLASS(TQZColumnInfoLinkItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZColumnInfoLinkItem)

 public:
  TQZColumnInfoLinkItem();

  TQZColumnInfoLink* Link() const noexcept { return fLink.get(); }
  Ref<IQZColumnInfoLink> get_Link() override;

  // IQZColumnInfoLinkOwner: the item's change notice; the collection's data source's column
  // definitions (nil without either); every type.
  void LinkChanged() override { Changed(false); }
  Ref<IQZColumnInfos> GetLinkColumns() override;
  bool AcceptsLinkDataType(TQZDataType) override { return true; }

  // The child "Link".
  void LoadLink(IQZConfigReaderElement* parent);
  void SaveLink(IQZConfigWriterElement* parent);

 protected:
  // Makes the link (the constructor calls it).
  virtual void CreateLink();
  void DoDispose() override;

 private:
  Owned<TQZColumnInfoLink> fLink;
};

class TQZColumnInfoLinkItems
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZCustomCollectionDef>,
                                     IQZColumnInfoLinkItemDefs> {
  QZ_CLASS(TQZColumnInfoLinkItems, TQZGuidedCollection)
  QZ_PUBLISHED(TQZColumnInfoLinkItems)

 public:
  explicit TQZColumnInfoLinkItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZColumnInfoLinkItem>()) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZColumnInfoLinkItem>(); }
  TQZColumnInfoLinkItem* LinkItemAt(int32_t index) const {
    return static_cast<TQZColumnInfoLinkItem*>(GetItem(index));
  }
  TQZColumnInfoLinkItem* AddLinkItem() { return static_cast<TQZColumnInfoLinkItem*>(Add()); }

  // The data source whose columns the links resolve against; nil when none or gone.
  Ref<IQZDataSource> DataSource();
  // Holds the data source weakly (nil for nil or one without a reference).
  virtual void SetDataSource(IQZDataSource* dataSource);

  Ref<IQZColumnInfoLinkItemDef> AddColumnInfoLinkItem() override;
  Ref<IQZColumnInfoLinkItemDef> ColumnInfoLinkItemAt(int32_t Index) override;

 private:
  std::mutex fLock;  // fDataSource
  Ref<IQZDataSourceReference> fDataSource;
};

// ---------------------------------------------------------------------------------------

class TQZExternalColumnDef : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZColumnDef,
                                                  IQZCustomCollectionItem> {
  QZ_CLASS(TQZExternalColumnDef, TQZCustomReferencedInterfacedObject)

 public:
  // dataSource (may be nil): the source whose column definitions the definition belongs to.
  explicit TQZExternalColumnDef(IQZDataSource* dataSource = nullptr);

  // IQZListItem, IQZItem, IQZNamedItem, IQZCustomCollectionItem, IQZCollectionItem
  int32_t get_Index() override;
  Ref<IQZItems> GetItemParent() override;
  std::string get_Name() override;
  Ref<IQZNamedItems> GetNamedParent() override;
  Ref<IQZCustomCollection> GetCustomCollection() override;
  Ref<IQZCollection> get_Collection() override;
  // The display name, or the name when none is set.
  std::string get_DisplayName() override;
  int32_t get_ID() override { return -1; }
  // IQZColumnInfo
  Ref<IQZColumnInfos> GetColumnInfos() override;
  TQZDataType get_DataType() override;
  TQZDataKind get_DataKind() override;
  TQZUsageType get_DefaultUsageType() override;
  TQZItemOriginType get_OriginType() override;
  // The size for a String column of a positive size, else 0.
  int32_t get_Size() override;
  TQZUsageType get_UsageType() override;
  bool get_Usable() override { return get_UsageType() != utUnspecified; }
  Ref<IQZExtensions> get_Extensions() override { return nullptr; }
  // IQZColumnDef
  // A value equal to the name stores none.
  void set_DisplayName(std::string_view Value) override;
  void set_Index(int32_t Value) override;
  // A display name equal to the new name is dropped.
  void set_Name(std::string_view Value) override;
  Ref<IQZColumnDefs> GetColumnDefs() override;
  // Boolean and String become discrete; another type of undefined kind (but None and
  // Variant) continuous.
  void set_DataType(TQZDataType Value) override;
  // Raises ""%s" column of "%s" type cannot be continuous" for a Boolean or String column.
  void set_DataKind(TQZDataKind Value) override;
  void set_Size(int32_t Value) override;
  void set_DefaultUsageType(TQZUsageType Value) override;
  void set_UsageType(TQZUsageType Value) override;
  void set_Usable(bool Value) override;
  void set_OriginType(TQZItemOriginType Value) override;

  // The weak reference column links hold: a column-info reference of the column face.
  Ref<IQZReference> GetReference() override;

 protected:
  // IQZReference, IQZItemReference and IQZColumnInfoReference answer the column-info
  // reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  Ref<IQZColumnInfoReference> ColumnReference();
  Ref<IQZReference> fOwner;  // the column definitions, weakly
  mutable std::mutex fLock;  // every field below
  int32_t fIndex = -1;
  std::string fName;
  std::string fDisplayName;
  TQZDataType fDataType{};
  TQZDataKind fDataKind{};
  TQZUsageType fDefaultUsageType{};
  TQZUsageType fUsageType{};
  TQZItemOriginType fOriginType{};
  int32_t fSize = 0;
};

// Module initialisation: the stored forms of the link items.
void RegisterColumnLinkItems();

}  // namespace qz
