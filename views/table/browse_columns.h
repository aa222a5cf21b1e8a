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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/named_collection.h"
#include "core/text/locale_settings.h"
#include "views/views_intf.h"

namespace qz {

class TQZBrowseColumnCollection;

// One shown column's settings, copied when the collection last changed.
struct TQZBrowseColumnState {
  std::string Name;
  std::string DisplayName;
  std::string DisplayFormat;
  TQZDataType DataType = dtNone;
  int32_t Width = 0;
  int32_t SourceColumnIndex = -1;
  bool InGrid = true;
  bool InDetail = true;
};

// The shown columns as they stood at one moment; never changed once published. What the
// pages, the search and the exports read of the columns: a reader holds it for its whole
// answer while the collection changes (a re-run's reconciliation frees and appends items,
// the client edits them).
struct TQZBrowseColumnsState {
  std::vector<TQZBrowseColumnState> Items;  // in display order
  std::vector<int32_t> BySource;            // input column -> position in Items, -1: none
  // The settings of the item showing input column sourceIndex; nil when none.
  const TQZBrowseColumnState* FindBySourceIndex(int32_t sourceIndex) const noexcept;
};
using TQZBrowseColumnsStateRef = std::shared_ptr<const TQZBrowseColumnsState>;

// Where the collection publishes its state; shared, so a reader never touches the collection
// itself (which may be gone).
class TQZBrowseColumnsPublication {
 public:
  TQZBrowseColumnsStateRef Load() const {
    std::lock_guard guard(fLock);
    return fState;
  }
  void Store(TQZBrowseColumnsStateRef state) {
    std::lock_guard guard(fLock);
    fState = std::move(state);
  }

 private:
  mutable std::mutex fLock;
  TQZBrowseColumnsStateRef fState = std::make_shared<TQZBrowseColumnsState>();
};

class TQZBrowseColumnItem
    : public TQZImplementsForwarding<TQZCollectionItem,
                                     TQZForwards<IQZCollectionItem, IQZCustomCollectionItemDef>,
                                     IQZBrowseColumnItem> {
  QZ_CLASS(TQZBrowseColumnItem, TQZCollectionItem)
  QZ_PUBLISHED(TQZBrowseColumnItem)

 public:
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
  // Without a change report; the collection publishes its state again.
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

class TQZBrowseColumnCollection
    : public TQZImplementsForwarding<TQZCollection,
                                     TQZForwards<IQZCollection, IQZCustomCollectionDef>,
                                     IQZBrowseColumnCollection> {
  QZ_CLASS(TQZBrowseColumnCollection, TQZCollection)
  QZ_PUBLISHED(TQZBrowseColumnCollection)

 public:
  explicit TQZBrowseColumnCollection(TQZObject* owner = nullptr) noexcept;
  Ref<IQZBrowseColumnItem> AddBrowseItem() override;
  Ref<IQZBrowseColumnItem> BrowseItemAt(int32_t index) override;
  TQZFormatSamples get_FormatSamples() override;
  std::vector<std::string> GetDateTimeFormatSamples(
      const std::vector<std::string>& formats) override;
  std::string TestDisplayFormat(std::string_view sample, std::string_view format,
                                TQZDataType dataType) override;

  TQZItemClass ItemBaseClass() const override;
  TQZCollectionOptions Options() const override { return {coNameIndex}; }
  void Update(TQZBaseCollectionItem* item) override;

  TQZBrowseColumnItem* AddColumn() { return static_cast<TQZBrowseColumnItem*>(CreateItem()); }
  TQZBrowseColumnItem* Column(int32_t index) const {
    return static_cast<TQZBrowseColumnItem*>(GetItem(index));
  }
  TQZBrowseColumnItem* FindColumn(std::string_view name) const {
    return static_cast<TQZBrowseColumnItem*>(FindItemByNameInternal(name));
  }
  // The item showing the input column sourceIndex; nil when none. On the thread that changes
  // the collection; other threads read State().
  TQZBrowseColumnItem* FindBySourceIndex(int32_t sourceIndex) const;
  // One item per input column, in input order (the collection cleared first).
  void AssignFromColumnInfos(IQZColumnInfos* columns);
  // The settings of every item as they stood after the last change (outside an update
  // bracket, or when the outermost one closed).
  TQZBrowseColumnsStateRef State() const { return fPublication->Load(); }
  const std::shared_ptr<TQZBrowseColumnsPublication>& Publication() const noexcept {
    return fPublication;
  }
  // Publishes the items' settings now, or when the open update bracket closes.
  void Republish();
  void EndUpdate() override;

  // The formats the samples and tests use (the view's); the defaults while nil.
  void SetFormatSettings(TQZSharedLocaleSettingsRef settings);
  const TQZFormatSettings* FormatSettings() const;

 private:
  mutable std::mutex fSettingsLock;
  TQZSharedLocaleSettingsRef fFormatSettings;
  std::shared_ptr<TQZBrowseColumnsPublication> fPublication =
      std::make_shared<TQZBrowseColumnsPublication>();
};

// The sample moment of the format samples: 2001-03-14 13:30:55.
inline constexpr double kFormatSampleMoment = 36964.56313657407;
inline constexpr double kFormatSampleFloat = 1234.5678;

void RegisterBrowseColumns();
void FinalizeBrowseColumns() noexcept;

}  // namespace qz
