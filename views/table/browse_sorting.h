// The table view's grouping and sorting. Grouping brings rows of equal grouping columns
// together: on the server it is an ordering, the grouping columns leading the view's sort
// keys. The sort run orders the rows the view shows (the filtered rows, or the whole input)
// with the sorting kernel (nodes/transform/sort/sorting.h) and keeps the permutation, which the
// view installs as its row mapping. The switches and keys send no change notification: the
// client prepares the view's data again afterwards.
//
// Stored as the view's elements "Grouping" ("Enabled", "GroupingColumns") and "Sorting"
// ("SortingBufferingType", "LocaleAware", "Enabled", "SortingColumns"); a key list is stored
// only when it has keys.
#pragma once

#include <atomic>
#include <mutex>

#include "config/persist_object.h"
#include "core/text/locale_settings.h"
#include "data/table/cached_array.h"
#include "nodes/transform/sort/sorting_columns.h"
#include "nodes/transform/sort/sorting_types.h"
#include "views/views_intf.h"

namespace qz {

inline constexpr std::string_view kDataSortingCaption = "Data sorting";

class TQZBrowseViewGroupingEngine
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZBrowseViewGrouping> {
  QZ_CLASS(TQZBrowseViewGroupingEngine, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZBrowseViewGroupingEngine)

 public:
  explicit TQZBrowseViewGroupingEngine(IUnknown* controller = nullptr);
  ~TQZBrowseViewGroupingEngine() override;

  Ref<IQZSortingColumnCollection> get_GroupingColumns() override;
  bool get_Enabled() override { return GetEnabled(); }
  void set_Enabled(bool value) override { SetEnabled(value); }

  bool GetEnabled() const noexcept { return fEnabled.load(); }
  void SetEnabled(bool value) noexcept { fEnabled.store(value); }
  TQZSortingColumnCollection* Columns() const noexcept { return fColumns; }
  void LoadColumns(IQZConfigReaderElement* parent);
  void SaveColumns(IQZConfigWriterElement* parent);

 private:
  TQZSortingColumnCollection* fColumns;  // owned
  std::atomic<bool> fEnabled{false};
};

class TQZBrowseViewSortingEngine
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZBrowseViewSorting> {
  QZ_CLASS(TQZBrowseViewSortingEngine, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZBrowseViewSortingEngine)

 public:
  explicit TQZBrowseViewSortingEngine(IUnknown* controller = nullptr);
  ~TQZBrowseViewSortingEngine() override;

  bool get_BufferWhole() override { return GetBufferingType() == sbtWhole; }
  bool get_LocaleAware() override { return GetLocaleAware(); }
  bool get_Enabled() override { return GetEnabled(); }
  Ref<IQZSortingColumnCollection> get_SortingColumns() override;
  // Another value than get_BufferWhole: sbtWhole for true, sbtDefault for false.
  void set_BufferWhole(bool value) override;
  void set_LocaleAware(bool value) override { SetLocaleAware(value); }
  void set_Enabled(bool value) override { SetEnabled(value); }

  TQZSortingBufferingType GetBufferingType() const noexcept { return fBufferingType.load(); }
  void SetBufferingType(TQZSortingBufferingType value) noexcept { fBufferingType.store(value); }
  bool GetLocaleAware() const noexcept { return fLocaleAware.load(); }
  void SetLocaleAware(bool value) noexcept { fLocaleAware.store(value); }
  bool GetEnabled() const noexcept { return fEnabled.load(); }
  void SetEnabled(bool value) noexcept { fEnabled.store(value); }
  TQZSortingColumnCollection* Columns() const noexcept { return fColumns; }
  void LoadColumns(IQZConfigReaderElement* parent);
  void SaveColumns(IQZConfigWriterElement* parent);

  // The sort run over source: the grouping keys (nil: none), then this engine's keys when
  // enabled. False when the process reports cancellation after the kernel returned; rows is
  // the permutation (nil: no key). Errors of the kernel pass on, its abort error at a cancel
  // during the merge sort too.
  bool Sort(IQZDataSource* source, TQZSortingColumnCollection* grouping,
            const TQZLocaleSettings* localeSettings, IQZProgressTrackerProcess* parent,
            Ref<TQZBaseIntCachedArray>& rows);

 private:
  TQZSortingColumnCollection* fColumns;  // owned
  std::atomic<TQZSortingBufferingType> fBufferingType{sbtDefault};
  std::atomic<bool> fLocaleAware{true};
  std::atomic<bool> fEnabled{false};
};

void RegisterBrowseSorting();
void FinalizeBrowseSorting() noexcept;

}  // namespace qz
