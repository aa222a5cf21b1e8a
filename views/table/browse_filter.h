// The table view's filter: the row filter's conditions (nodes/transform/filter/) held by the
// view and run over its unfiltered input under the view's process. A run leaves the rows that
// passed in ascending input order, or notes that every row passed in order (no conditions, or
// conditions that let every row through): the view then shows every row without a mapping.
// The switch and the conditions send no change notification: the client prepares the view's
// data again afterwards. A stash keeps a copy of the conditions that a restore puts back (as
// often as asked).
//
// Stored as the view's element "Filtering" ("Enabled", "FilterColumns", the latter only with
// conditions).
#pragma once

#include <atomic>
#include <functional>

#include "config/persist_object.h"
#include "core/errors/exceptions.h"
#include "core/text/locale_settings.h"
#include "data/table/cached_array.h"
#include "nodes/transform/filter/filter_columns.h"
#include "views/views_intf.h"

namespace qz {

inline constexpr std::string_view kDataFilteringCaption = "Data filtering";

class TQZBrowseViewFilterEngine
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZBrowseViewFilter> {
  QZ_CLASS(TQZBrowseViewFilterEngine, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZBrowseViewFilterEngine)

 public:
  // columns answers the input's column definitions; locale is where the view keeps its format
  // settings.
  TQZBrowseViewFilterEngine(IUnknown* controller, std::function<Ref<IQZColumnInfos>()> columns,
                            const TQZSharedLocaleSettingsRef* locale);
  ~TQZBrowseViewFilterEngine() override;

  Ref<IQZFilterColumnCollection> get_FilterColumns() override;
  bool get_Enabled() override { return GetEnabled(); }
  void set_Enabled(bool value) override { SetEnabled(value); }
  void StashFilterCollection() override;
  // Without a stash the conditions stay as they are.
  void RestoreFilterCollection() override;

  bool GetEnabled() const noexcept { return fEnabled.load(); }
  void SetEnabled(bool value) noexcept { fEnabled.store(value); }
  TQZFilterColumnCollection* Columns() const noexcept { return fColumns; }
  bool AllRowsPass() const noexcept { return fAllRowsPass; }
  // The rows that passed the last run (empty while every row passed).
  const Ref<TQZBaseIntCachedArray>& FilterRows() const noexcept { return fFilterRows; }

  // The run over source; false when the process reports cancellation. Errors of the
  // conditions' checks and binding pass on, and so does an abort of a read that no cancel of
  // parent caused, as a failure with its message.
  bool Filter(IQZDataSource* source, IQZProgressTrackerProcess* parent);

  void LoadColumns(IQZConfigReaderElement* parent);
  void SaveColumns(IQZConfigWriterElement* parent);

 private:
  TQZFilterColumnCollection* NewColumns();
  // The end of a filtering an abort reached: false when parent's cancel caused it (process
  // cancelled), else raised as a failure (process completed).
  bool AbortedFiltering(IQZProgressTrackerProcess* parent, IQZProgressTrackerProcess* process,
                        const EAbort& abort);

  std::function<Ref<IQZColumnInfos>()> fColumnInfos;
  const TQZSharedLocaleSettingsRef* fLocale;
  TQZFilterColumnCollection* fColumns;          // owned
  TQZFilterColumnCollection* fStash = nullptr;  // owned
  std::atomic<bool> fEnabled{false};
  bool fAllRowsPass = true;
  Ref<TQZBaseIntCachedArray> fFilterRows;
};

void RegisterBrowseFilter();
void FinalizeBrowseFilter() noexcept;

}  // namespace qz
