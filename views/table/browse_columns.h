// The shown columns of the table view: one item per input column in display order, each with
// where it is shown (grid, detail panel, pinned), its width, its display type and format, and
// the input column it shows (SourceColumnIndex, not stored). The view keeps the collection in
// step with its input (browse_view.h); the client edits it through IQZBrowseColumnCollection.
//
// Stored as the collection's "Item" elements with "DataType", "InGrid", "InDetail", "Locked",
// "UseCustomFormat", "Width" and "DisplayFormat" after the inherited keys; a format taken
// from the input's column definition is stored empty, so it is taken afresh next time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/named_collection.h"
#include "core/text/locale_settings.h"
#include "views/views_intf.h"

namespace qz {

class TQZBrowseColumnCollection;

class TQZBrowseColumnItem : public TQZImplements<TQZCollectionItem, IQZBrowseColumnItem> {
  QZ_CLASS(TQZBrowseColumnItem, TQZCollectionItem)
  QZ_PUBLISHED(TQZBrowseColumnItem)

 public:
  QZ_COLLECTION_ITEM_MEMBERS(TQZCollectionItem)
  void set_Index(int32_t value) override { SetIndex(value); }
  TQZDataType get_DataType() override { return fDataType; }
  std::string get_DisplayFormat() override { return fDisplayFormat; }
  bool get_InDetail() override { return fInDetail; }
  bool get_InGrid() override { return fInGrid; }
  bool get_UseCustomFormat() override { return fUseCustomFormat; }
  int32_t get_Width() override { return fWidth; }
  bool get_Locked() override { return fLocked; }
  int32_t get_SourceColumnIndex() override { return fSourceColumnIndex; }
  void set_DisplayFormat(std::string_view value) override { SetDisplayFormat(value); }
  void set_InDetail(bool value) override { SetInDetail(value); }
  void set_InGrid(bool value) override { SetInGrid(value); }
  void set_UseCustomFormat(bool value) override { SetUseCustomFormat(value); }
  void set_Width(int32_t value) override { SetWidth(value); }
  void SetDataType(TQZDataType value) override;
  void set_Locked(bool value) override { SetLocked(value); }

  TQZDataType GetDataType() const noexcept { return fDataType; }
  const std::string& GetDisplayFormat() const noexcept { return fDisplayFormat; }
  // The stored form: empty while the format is the column definition's.
  std::string GetStoredDisplayFormat() const {
    return fFormatFromColumnDef ? std::string() : fDisplayFormat;
  }
  bool GetInDetail() const noexcept { return fInDetail; }
  bool GetInGrid() const noexcept { return fInGrid; }
  bool GetUseCustomFormat() const noexcept { return fUseCustomFormat; }
  int32_t GetWidth() const noexcept { return fWidth; }
  bool GetLocked() const noexcept { return fLocked; }
  bool FormatFromColumnDef() const noexcept { return fFormatFromColumnDef; }
  int32_t SourceColumnIndex() const noexcept { return fSourceColumnIndex; }
  // Each setter stores a changed value and reports the item's change; the format setter also
  // forgets that the format was the column definition's.
  void SetDisplayFormat(std::string_view value);
  void SetInDetail(bool value);
  void SetInGrid(bool value);
  void SetUseCustomFormat(bool value);
  void SetWidth(int32_t value);
  void SetLocked(bool value);
  // Without a change report; the collection's index map is rebuilt on its next use.
  void SetSourceColumnIndex(int32_t value);

  // Takes over an input column: name, display name, data type, its index, and the format of
  // its display-format extension unless the user set one (an item without a format, or whose
  // format came from the definition, takes the definition's again).
  void AssignFromColumn(IQZColumnInfo* column);
  // Data type, width, where shown, format (with where it came from) and its switch of
  // another item.
  void Assign(TQZObject* source) override;
  // The inherited copy; then from a column definition its type, the format of its
  // display-format extension (marked as the definition's) and index, from a shown column its
  // settings and source index.
  void AssignFrom(IUnknown* source) override;

  bool Seen = false;  // the reconciliation's mark

 private:
  TQZBrowseColumnCollection* Columns() const;
  // The format of the column's display-format extension (empty without one), marked as the
  // definition's when it is not empty.
  void TakeColumnFormat(IQZColumnInfo* column);
  void Changed() { NotifyChanged(); }

  int32_t fSourceColumnIndex = -1;
  int32_t fWidth = 0;
  std::string fDisplayFormat;
  bool fFormatFromColumnDef = false;
  TQZDataType fDataType = dtNone;
  bool fInGrid = true;
  bool fInDetail = true;
  bool fUseCustomFormat = false;
  bool fLocked = false;
};

class TQZBrowseColumnCollection : public TQZImplements<TQZCollection, IQZBrowseColumnCollection> {
  QZ_CLASS(TQZBrowseColumnCollection, TQZCollection)
  QZ_PUBLISHED(TQZBrowseColumnCollection)

 public:
  explicit TQZBrowseColumnCollection(TQZObject* owner = nullptr) noexcept;
  QZ_COLLECTION_MEMBERS(TQZCollection)
  void Clear() override { TQZCollection::Clear(); }
  void Delete(int32_t index) override { TQZCollection::Delete(index); }
  void Move(int32_t curIndex, int32_t newIndex) override {
    TQZCollection::Move(curIndex, newIndex);
  }
  Ref<IQZBrowseColumnItem> AddBrowseItem() override;
  Ref<IQZBrowseColumnItem> BrowseItemAt(int32_t index) override;
  TQZFormatSamples get_FormatSamples() override;
  std::vector<std::string> GetDateTimeFormatSamples(
      const std::vector<std::string>& formats) override;
  std::string TestDisplayFormat(std::string_view sample, std::string_view format,
                                TQZDataType dataType) override;

  TQZItemClass ItemBaseClass() const override;
  uint32_t Options() const override { return coNameIndex; }
  void Update(TQZBaseCollectionItem* item) override;

  TQZBrowseColumnItem* AddColumn() { return static_cast<TQZBrowseColumnItem*>(CreateItem()); }
  TQZBrowseColumnItem* Column(int32_t index) const {
    return static_cast<TQZBrowseColumnItem*>(GetItem(index));
  }
  TQZBrowseColumnItem* FindColumn(std::string_view name) const {
    return static_cast<TQZBrowseColumnItem*>(FindItemByNameInternal(name));
  }
  // The item showing the input column sourceIndex; nil when none.
  TQZBrowseColumnItem* FindBySourceIndex(int32_t sourceIndex);
  // One item per input column, in input order (the collection cleared first).
  void AssignFromColumnInfos(IQZColumnInfos* columns);
  void MarkSourceIndexMapStale() noexcept { fSourceIndexMapStale = true; }

  // The formats the samples and tests use (the view's); the defaults while nil.
  void SetFormatSettings(TQZSharedLocaleSettingsRef settings);
  const TQZFormatSettings* FormatSettings() const;

 private:
  mutable std::mutex fMapLock;
  std::vector<int32_t> fSourceIndexMap;
  bool fSourceIndexMapStale = true;
  TQZSharedLocaleSettingsRef fFormatSettings;
};

// The sample moment of the format samples: 2001-03-14 13:30:55.
inline constexpr double kFormatSampleMoment = 36964.56313657407;
inline constexpr double kFormatSampleFloat = 1234.5678;

void RegisterBrowseColumns();
void FinalizeBrowseColumns() noexcept;

}  // namespace qz
