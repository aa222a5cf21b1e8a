/*
 * Shows an input table through a row mapping and keeps its readers apart from the recomputation of
 * that mapping. Execute matches the shown columns to the input, then filters and sorts; Publish
 * installs each result as a whole new snapshot with the next generation number. Page reads work on
 * one snapshot from start to end and come back empty when the input closes under them.
 * fViewDataInvalid stays set until a computation succeeds, and exports are refused while it is.
 * The rest loads and stores the settings and registers the view.
 */
#include "views/table/browse_view.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/registry/vendors.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "model/vendors/model_vendors.h"
#include "views/table/browse_export.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Styles

int32_t BrowseDefaultAlignment(TQZDataType type) {
  switch (type) {
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return htaRightJustify;
    case dtBoolean:
      return htaCenter;
    default:
      return htaLeftJustify;
  }
}

// The look a column's cells start from. ReadCells sends alignment and style only for cells that
// depart from it, which keeps pages small.
TQZBrowseViewCell BrowseDefaultStyle(TQZDataType type) {
  return {{cvkValueText, Variant(std::string())},
          {cvkHorizontalAlignment, Variant(BrowseDefaultAlignment(type))},
          {cvkStyle, Variant(int32_t{0})}};
}

// ---------------------------------------------------------------------------------------
// TQZBrowseViewDataSource

TQZBrowseViewDataSource::TQZBrowseViewDataSource(TQZIntfComponent* owner)
    : TQZForward(owner),
      fColumns(New<TQZBrowseColumnCollection>(this)),
      fColumnsState(fColumns->Publication()),
      fSnapshot(std::make_shared<TQZBrowseViewRows>()) {}

// The lock covers only the copy of the pointer. A caller's rows stay alive while it holds the
// reference, and a Publish meanwhile affects later callers only.
TQZBrowseViewRowsRef TQZBrowseViewDataSource::Snapshot() const {
  std::lock_guard guard(fSnapshotLock);
  return fSnapshot;
}

// A reader that is there is answered at once; a negative column turns into a huge size_t and fails
// that test. After it two causes remain: the column is out of range, or its type is known but
// Publish dropped the readers because the input closed, which raises the "not opened" error.
IQZValuesReader* TQZBrowseViewRows::Reader(int32_t column) const {
  const auto c = static_cast<size_t>(column);
  if (c < Readers.size() && Readers[c]) return Readers[c].get();
  if (column < 0 || c >= Types.size())
    CreateIndexError(nullptr, "Column", column, 0, static_cast<int32_t>(Types.size()) - 1)->Raise();
  CreateErrorFmt(SDataSetNotOpened.Text(), {})->Raise();
  __builtin_unreachable();
}

TQZDataType TQZBrowseViewRows::Type(int32_t column) const {
  const auto c = static_cast<size_t>(column);
  if (column < 0 || c >= Types.size())
    CreateIndexError(nullptr, "Column", column, 0, static_cast<int32_t>(Types.size()) - 1)->Raise();
  return Types[c];
}

// An active input is not enough: it may have been closed and opened again over other rows. The
// data generations taken at Publish tell the two apart, since one of them has ended by then.
bool TQZBrowseViewRows::Live() const {
  if (!Input || !Input->get_Active()) return false;
  for (const Ref<TQZDataGeneration>& data : InputData)
    if (!data->Alive()) return false;
  return true;
}

namespace {
// The data generations of an open input and of the open tables under it while it is a tuned
// source (a port's table, over the linked node's output).
std::vector<Ref<TQZDataGeneration>> InputDataOf(IQZDataSource* input) {
  std::vector<Ref<TQZDataGeneration>> out;
  Ref<IQZDataSource> at(input);
  // The walk stops at the first closed source and after at most 8 levels, so a chain of sources
  // that led back to itself would still end.
  for (int depth = 0; at && at->get_Active() && depth < 8; ++depth) {
    if (Ref<TQZDataGeneration> data = DataGenerationOf(at.get())) out.push_back(std::move(data));
    Ref<IQZTuneDataSource> tuned = at.As<IQZTuneDataSource>();
    at = tuned ? tuned->get_InputDataSource() : nullptr;
  }
  return out;
}
}  // namespace

// Builds the new rows completely before swapping them in, so a reader sees either the old snapshot
// or the new one. A nil rows means no mapping: view row i is input row i. Without an open input
// the snapshot has no rows and no columns.
void TQZBrowseViewDataSource::Publish(IQZDataSource* input, Ref<TQZBaseIntCachedArray> rows) {
  auto made = std::make_shared<TQZBrowseViewRows>();
  made->Input = Ref<IQZDataSource>(input);
  made->Rows = rows;
  // Taken before the count and the readers: a close after it ends one of them.
  made->InputData = InputDataOf(input);
  // A mapping brings its own count: if 7 of 100 input rows passed the filter, the view has 7 rows.
  made->Count = rows ? rows->Count() : (input && input->get_Active() ? input->get_RowCount() : 0);
  if (input && input->get_Active()) {
    Ref<IQZColumnInfos> defs = input->get_ColumnDefs();
    const int32_t n = defs ? defs->get_Count() : 0;
    made->Types.resize(static_cast<size_t>(n), dtNone);
    made->Readers.resize(static_cast<size_t>(n));
    try {
      for (int32_t c = 0; c < n; ++c) {
        made->Types[static_cast<size_t>(c)] = defs->ColumnInfoAt(c)->get_DataType();
        input->GetColumnReader(c, made->Readers[static_cast<size_t>(c)]);
      }
    } catch (...) {
      // The input closed meanwhile: the rows answer as a closed input's.
      made->Readers.clear();
      // A generation that has already ended is added so that Live stays false for this snapshot,
      // even if the input is open again by the time it is asked.
      made->InputData.push_back(Ref<TQZDataGeneration>(new TQZDataGeneration()));
      made->InputData.back()->End();
    }
  }
  // fetch_add answers the number before the addition, hence the + 1: after generation 4 this
  // snapshot gets 5.
  made->Generation = fGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  {
    std::lock_guard guard(fSnapshotLock);
    fSnapshot = std::move(made);
  }
  // The table face of the view (read by the view's own steps, never by the pages).
  if (Active() && Source()) SetRowIndexes(rows.get());
}

void TQZBrowseViewDataSource::SetFormatSettings(TQZSharedLocaleSettingsRef settings) {
  {
    std::lock_guard guard(fSnapshotLock);
    fFormatSettings = settings;
  }
  // Called after the lock is released, so that the columns do their own work without holding up
  // the snapshot's readers.
  fColumns->SetFormatSettings(std::move(settings));
}

TQZSharedLocaleSettingsRef TQZBrowseViewDataSource::LocaleSettings() const {
  std::lock_guard guard(fSnapshotLock);
  return fFormatSettings;
}

// Turns one view row into a source row and writes its value as text. False means a null or a value
// the reader could not give. The row is not checked here: DisplayText tests it and ReadCells gets
// a clipped range. The column's format applies to dates, floats and integers; Booleans, strings
// and the other types do not use it.
bool TQZBrowseViewDataSource::CellText(const TQZBrowseViewRows& rows, int64_t row, int32_t column,
                                       TQZDataType type, const std::string& format,
                                       const TQZLocaleSettings* ls, std::string& text) {
  text.clear();
  IQZValuesReader* reader = rows.Reader(column);
  const int64_t source = rows.SourceRow(row);
  if (reader->IsNull(source)) return false;
  const TQZFormatSettings* fs = ls ? &ls->FormatSettings : nullptr;
  switch (type) {
    case dtBoolean: {
      bool v = false;
      if (!reader->GetValueAsBoolean(source, v)) return false;
      text = BoolToStr(v, ls);
      return true;
    }
    case dtDateTime: {
      double v = 0;
      if (!reader->GetValueAsDateTime(source, v)) return false;
      text = format.empty() ? DateTimeToStr(v, fs) : FormatDateTime(format, v, fs);
      return true;
    }
    case dtFloat: {
      double v = 0;
      if (!reader->GetValueAsFloat(source, v)) return false;
      text = format.empty() ? FloatToStrGeneral(v, 10, fs) : FormatFloat(format, v, fs);
      return true;
    }
    case dtInteger: {
      int64_t v = 0;
      if (!reader->GetValueAsInteger(source, v)) return false;
      text = FormatInt(v, format, fs);
      return true;
    }
    case dtString:
      return reader->GetValueAsString(source, text);
    default: {
      Variant v = reader->AsVariant(source);
      if (v.IsEmpty() || v.IsNull()) return false;
      text = VarToStr(v, ls);
      return true;
    }
  }
}

bool TQZBrowseViewDataSource::DisplayText(const TQZBrowseViewRows& rows, int64_t row,
                                          int32_t column, std::string& text) {
  text.clear();
  if (!rows.Input || row < 0 || row >= rows.Count) return false;
  const TQZDataType type = rows.Type(column);
  const TQZBrowseColumnsStateRef columns = fColumnsState->Load();
  const TQZBrowseColumnState* shown = columns->FindBySourceIndex(column);
  const TQZSharedLocaleSettingsRef locale = LocaleSettings();
  bool known = CellText(rows, row, column, type, shown ? shown->DisplayFormat : std::string(),
                        locale ? &locale->Settings : nullptr, text);
  // The result stays false although text is filled, so a caller can tell a null from a string that
  // really reads "<Null>". Nulls of the other types keep the empty text.
  if (!known && type == dtString) text = "<Null>";
  return known;
}

// Cuts the range to the rows there are and answers false if none remain. With 100 rows, a request
// for 90 to 200 becomes 90 to 99. The size cap is tested after this cut, so a far too large last
// row on a small table is not an error.
bool TQZBrowseViewDataSource::ClipRange(int64_t count, int64_t first, int64_t& last,
                                        size_t columnCount) const {
  if (first < 0)
    CreateRangeError64(this, "FirstRow", first, 0, std::max<int64_t>(count - 1, 0))->Raise();
  if (last >= count) last = count - 1;
  if (last < first) return false;
  // The cells asked are counted before anything is allocated for them.
  const int64_t perRow = std::max<int64_t>(static_cast<int64_t>(columnCount), 1);
  // A single row of more columns than the cap is refused too: no last row fits (the range
  // ends before FirstRow).
  const int64_t maxRows = kMaxCellsPerRequest / perRow;
  // Were the cap 1000 cells, 30 columns would leave 1000 / 30 = 33 rows, and a request from row 10
  // could end at row 42 at the latest.
  if (last - first + 1 > maxRows)
    CreateRangeError64(this, "LastRow", last, first, first + maxRows - 1)->Raise();
  return true;
}

// Expects a range that ClipRange has passed. Type, alignment and format are looked up once per
// column before the rows are walked, and column indexes past the data raise before any cell is
// read.
TQZBrowseViewDataSource::TCells TQZBrowseViewDataSource::ReadCells(
    const TQZBrowseViewRows& rows, const std::vector<int32_t>& columns, int64_t first,
    int64_t last) {
  const auto columnCount = static_cast<int32_t>(rows.Types.size());
  const TQZBrowseColumnsStateRef shown = fColumnsState->Load();
  const TQZSharedLocaleSettingsRef locale = LocaleSettings();
  const TQZLocaleSettings* ls = locale ? &locale->Settings : nullptr;
  std::vector<TQZDataType> types(columns.size(), dtNone);
  std::vector<int32_t> aligns(columns.size(), htaLeftJustify);
  std::vector<const std::string*> formats(columns.size());
  static const std::string kNoFormat;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] >= columnCount)
      CreateIndexError(this, "ColumnIndexes", columns[c], 0, columnCount - 1)->Raise();
    // A negative index is a placeholder: its cells stay empty so that the others keep the places
    // the caller asked for. Its format pointer stays null, and the loop below skips the column
    // before using it.
    if (columns[c] < 0) continue;
    types[c] = rows.Types[static_cast<size_t>(columns[c])];
    aligns[c] = BrowseDefaultAlignment(types[c]);
    const TQZBrowseColumnState* item = shown->FindBySourceIndex(columns[c]);
    // Points into the columns' state that shown holds, or at the static empty text; both last
    // until the cells are read.
    formats[c] = item ? &item->DisplayFormat : &kNoFormat;
  }
  TCells out(static_cast<size_t>(last - first + 1));
  std::string text;
  for (int64_t r = first; r <= last; ++r) {
    auto& row = out[static_cast<size_t>(r - first)];
    row.resize(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] < 0) continue;
      TQZBrowseViewCell& cell = row[c];
      if (CellText(rows, r, columns[c], types[c], *formats[c], ls, text)) {
        cell.push_back({cvkValueText, Variant(text)});
      } else {
        // A null carries no text, only what differs from the column's default style: italics, and
        // centring unless the column is centred already, as a Boolean one is.
        if (aligns[c] != htaCenter)
          cell.push_back({cvkHorizontalAlignment, Variant(static_cast<int32_t>(htaCenter))});
        cell.push_back({cvkStyle, Variant(fsItalic)});
      }
    }
  }
  return out;
}

namespace {
// What read gives under rows while they stay the input's throughout the read; nothing (as a
// closed input gives) when the input closed under it (its node configured or run again, maybe
// open again already over other rows), whether the read then failed or read on into the other
// rows. A failure while the rows are still the input's passes on.
template <class F>
auto ReadWhileLive(const TQZBrowseViewRows& rows, F&& read) -> std::optional<decltype(read())> {
  try {
    auto out = read();
    // The test has to follow the read: rows that were live before it can be closed while it runs.
    if (!rows.Live()) return std::nullopt;
    return out;
  } catch (...) {
    if (rows.Live()) throw;
    return std::nullopt;
  }
}
}  // namespace

bool TQZBrowseViewDataSource::GetDisplayText(int64_t row, int32_t column, std::string& text) {
  TQZBrowseViewRowsRef rows = Snapshot();
  text.clear();
  if (row < 0 || row >= rows->LiveCount()) return false;
  // A cell overtaken by the input's close answers as a closed input's: no text.
  std::string read;
  const std::optional<bool> known =
      ReadWhileLive(*rows, [&] { return DisplayText(*rows, row, column, read); });
  // Two kinds of "no" meet here: an empty optional means the input closed during the read, a held
  // false means the cell is null. Reading into a local leaves the caller's text empty in the first
  // case.
  if (!known) return false;
  text = std::move(read);
  return *known;
}

// An empty column list still gives one empty row per row of the range, whereas GetVariantRange
// answers nothing for it.
std::vector<std::vector<TQZBrowseViewCell>> TQZBrowseViewDataSource::GetDataRange(
    const std::vector<int32_t>& columnIndexes, int64_t firstRow, int64_t lastRow) {
  TQZBrowseViewRowsRef rows = Snapshot();
  if (!ClipRange(rows->LiveCount(), firstRow, lastRow, columnIndexes.size())) return {};
  return ReadWhileLive(*rows, [&] { return ReadCells(*rows, columnIndexes, firstRow, lastRow); })
      .value_or(TCells{});
}

// Gives the values as they are, without the columns' formats. A negative column index leaves an
// empty Variant in its place, and an index past the data raises from Reader at its first cell.
std::vector<std::vector<Variant>> TQZBrowseViewDataSource::GetVariantRange(
    const std::vector<int32_t>& columnIndexes, int64_t firstRow, int64_t lastRow) {
  TQZBrowseViewRowsRef rows = Snapshot();
  if (columnIndexes.empty() ||
      !ClipRange(rows->LiveCount(), firstRow, lastRow, columnIndexes.size()))
    return {};
  using TValues = std::vector<std::vector<Variant>>;
  return ReadWhileLive(*rows,
                       [&] {
                         TValues out(static_cast<size_t>(lastRow - firstRow + 1));
                         for (int64_t r = firstRow; r <= lastRow; ++r) {
                           auto& row = out[static_cast<size_t>(r - firstRow)];
                           row.resize(columnIndexes.size());
                           for (size_t c = 0; c < columnIndexes.size(); ++c)
                             if (columnIndexes[c] >= 0)
                               row[c] =
                                   rows->Reader(columnIndexes[c])->AsVariant(rows->SourceRow(r));
                         }
                         return out;
                       })
      .value_or(TValues{});
}

// Reads the snapshot's mapping and no cells, so there is no read for a close to overtake. With the
// mapping {4, 9, 12}, rows 1 to 2 answer 9 and 12.
std::vector<int64_t> TQZBrowseViewDataSource::GetRecIndexes(int64_t firstRow, int64_t lastRow) {
  TQZBrowseViewRowsRef rows = Snapshot();
  if (!ClipRange(rows->LiveCount(), firstRow, lastRow, 1)) return {};
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(lastRow - firstRow + 1));
  for (int64_t r = firstRow; r <= lastRow; ++r) out.push_back(rows->SourceRow(r));
  return out;
}

std::vector<TQZBrowseViewCell> TQZBrowseViewDataSource::GetDefaultStyle(
    const std::vector<int32_t>& columnIndexes) {
  if (IsDisposed()) return {};
  TQZBrowseViewRowsRef rows = Snapshot();
  std::vector<TQZBrowseViewCell> out(columnIndexes.size());
  // The view's data gone with its input (a run of the node before it failed, the view
  // deactivated): its columns keep their places for the input's return, and each has no style
  // until then, as its pages have no rows.
  if (!rows->Input) return out;
  Ref<IQZColumnInfos> defs = rows->Input->get_ColumnDefs();
  const int32_t count = defs ? defs->get_Count() : 0;
  for (size_t c = 0; c < columnIndexes.size(); ++c) {
    // A placeholder column keeps its place with an empty style, as its cells do in ReadCells.
    if (columnIndexes[c] < 0) continue;
    if (columnIndexes[c] >= count)
      CreateIndexError(this, "ColumnIndexes", columnIndexes[c], 0, count - 1)->Raise();
    out[c] = BrowseDefaultStyle(defs->ColumnInfoAt(columnIndexes[c])->get_DataType());
  }
  return out;
}

// Generation and row count are filled in before the range is clipped, so a request past the end
// still tells the client how many rows there are now. Cells and record indexes come from the same
// snapshot and therefore belong together.
TQZBrowseViewDataPage TQZBrowseViewDataSource::GetDataPage(
    const std::vector<int32_t>& columnIndexes, int64_t firstRow, int64_t lastRow) {
  TQZBrowseViewRowsRef rows = Snapshot();
  TQZBrowseViewDataPage page;
  page.Generation = rows->Generation;
  page.RowCount = rows->LiveCount();
  page.FirstRow = firstRow;
  if (!ClipRange(page.RowCount, firstRow, lastRow, columnIndexes.size())) return page;
  std::optional<TCells> cells =
      ReadWhileLive(*rows, [&] { return ReadCells(*rows, columnIndexes, firstRow, lastRow); });
  if (!cells) {
    // Overtaken by the input's close: the page answers as a closed input does, with no rows
    // (of its generation); the view is taken over the input again after it.
    page.RowCount = 0;
    return page;
  }
  page.Cells = std::move(*cells);
  page.RecIndexes.reserve(static_cast<size_t>(lastRow - firstRow + 1));
  for (int64_t r = firstRow; r <= lastRow; ++r) page.RecIndexes.push_back(rows->SourceRow(r));
  return page;
}

void TQZBrowseViewDataSource::DoDispose() {
  {
    std::lock_guard guard(fSnapshotLock);
    // An empty snapshot replaces the rows before the columns go, so whoever asks from now on finds
    // a view without rows. Readers that hold an earlier snapshot keep it alive themselves.
    fSnapshot = std::make_shared<TQZBrowseViewRows>();
    fFormatSettings = nullptr;
  }
  if (TQZBrowseColumnCollection* c = std::exchange(fColumns, nullptr)) c->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZBrowseViewOptions

TQZBrowseViewOptions::TQZBrowseViewOptions(TQZBrowseView* view)
    : TQZConfigPersistImplements(static_cast<IQZBrowseView*>(view)), fView(view) {
  // The flags are stored directly, since Set would call OptionsChanged on a view that is still
  // being constructed.
  for (auto& f : fFlags) f.store(false);
  fFlags[kShowRowNo].store(true);
  fFlags[kShowDataTypeIcons].store(true);
  fFlags[kShowDisplayNameInDetail].store(true);
}

void TQZBrowseViewOptions::Set(int flag, bool value) {
  // exchange answers the value before, so setting the same value again does not notify the view.
  // With no view left the flag still changes, silently.
  if (fFlags[flag].exchange(value) == value) return;
  if (TQZBrowseView* view = fView.load()) view->OptionsChanged();
}

// The same values stand in the constructor and in the published defaults below; all three have to
// change together.
void TQZBrowseViewOptions::Reset() {
  SetShowRowNo(true);
  SetShowRecNo(false);
  SetShowDataTypeIcons(true);
  SetShowDataDetail(false);
  SetShowNull(false);
  SetShowDisplayNameInDetail(true);
  SetShowNameInDetail(false);
  SetHeaderWordWrap(false);
}

QZ_PUBLISHED_PROPERTIES(
    TQZBrowseViewOptions, QZ_PROP(ShowRowNo).Default(true).Caption("Отображать номера строк"),
    QZ_PROP(ShowRecNo).Default(false).Caption("Отображать номера записей"),
    QZ_PROP(ShowDataTypeIcons).Default(true).Caption("Отображать иконки типов"),
    QZ_PROP(ShowDataDetail).Default(false).Caption("Отображать детализацию"),
    QZ_PROP(ShowNull).Default(false).Caption("Отображать значения null"),
    QZ_PROP(ShowDisplayNameInDetail).Default(true).Caption("Отображать метки полей в детализации"),
    QZ_PROP(ShowNameInDetail).Default(false).Caption("Отображать имена полей в детализации"),
    QZ_PROP(HeaderWordWrap).Default(false).Caption("Многострочные заголовки"))

// ---------------------------------------------------------------------------------------
// TQZBrowseView

TQZBrowseView::TQZBrowseView(IQZModelComponentEngineVendor* vendor, bool dataSourcePort)
    : TQZForward(vendor),
      fInputPort(dataSourcePort ? NewPort<TQZTuneDataSourceEngineInputPort>() : nullptr) {
  if (fInputPort)
    InputPortItems()->AddPortItem(kViewDataSourcePortName, kViewDataSourcePortCaption,
                                  static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  // Made before the search, which keeps a bare pointer to it until DoDispose detaches it.
  fViewDataSource = New<TQZBrowseViewDataSource>();
  fConditionalFormat = Make<TQZBrowseViewConditionalFormatData>();
  fOptions = New<TQZBrowseViewOptions>(this);
  // The filter gets a function for the columns because the input can differ from run to run. It
  // also gets the address of fFormatSettings, still empty at this point, and so sees the settings
  // once TakeFormatSettings has filled them in.
  fFiltering = New<TQZBrowseViewFilterEngine>(
      static_cast<IQZBrowseView*>(this),
      [this]() -> Ref<IQZColumnInfos> {
        Ref<IQZDataSource> input = GetInputDataSource();
        return input ? input->get_ColumnDefs() : nullptr;
      },
      &fFormatSettings);
  fGrouping = New<TQZBrowseViewGroupingEngine>(static_cast<IQZBrowseView*>(this));
  fSearch = Make<TQZSearchDataEngine>(fViewDataSource);
  fSorting = New<TQZBrowseViewSortingEngine>(static_cast<IQZBrowseView*>(this));
}

TQZRowDetailing* TQZBrowseView::Detailing() {
  std::lock_guard guard(fLock);
  // Made on first use under the lock. DoDispose sets fDisposing under the same lock, so none can
  // be made after it has taken the last one away.
  if (!fDetailing && !fDisposing) {
    TQZBrowseViewDataSource* view = fViewDataSource;
    fDetailing =
        New<TQZRowDetailing>(this, static_cast<IQZDetailingController*>(this),
                             [view](std::vector<int64_t>& rows, int64_t& count) -> int64_t {
                               // One snapshot for the check and the mapping.
                               TQZBrowseViewRowsRef snapshot = view->Snapshot();
                               count = snapshot->LiveCount();
                               // Answers the place of the first row outside the view, or -1 once
                               // all are mapped. The check goes through the whole list before any
                               // row is changed: with the mapping {4, 9}, rows {1, 0} become {9,
                               // 4}, while {0, 5} answers 1 and stays as it was.
                               for (size_t i = 0; i < rows.size(); ++i)
                                 if (rows[i] < 0 || rows[i] >= count)
                                   return static_cast<int64_t>(i);
                               for (int64_t& row : rows) row = snapshot->SourceRow(row);
                               return -1;
                             });
  }
  return fDetailing;
}

Ref<IQZRowDetailing> TQZBrowseView::get_Detailing() {
  TQZRowDetailing* d = Detailing();
  return d ? Ref<IQZRowDetailing>(static_cast<IQZRowDetailing*>(d)) : nullptr;
}

Ref<IQZDataSource> TQZBrowseView::GetDetailingDataSource() {
  TQZBrowseViewRowsRef snapshot = fViewDataSource ? fViewDataSource->Snapshot() : nullptr;
  return snapshot ? snapshot->Input : nullptr;
}

// Copies the selected rows, which are already rows of the input, so they are compared with the
// input's count and not the view's. False means coordinates of another kind, a closed input, or a
// process that was stopped.
bool TQZBrowseView::FillDetailingRows(const TQZDetailingCoords& coords, TQZBaseIntCachedArray& rows,
                                      IQZProgressTrackerProcess* process) {
  const auto* selected = dynamic_cast<const TQZDetailingRowCoords*>(&coords);
  Ref<IQZDataSource> input = GetDetailingDataSource();
  if (!selected || !input || !input->get_Active()) return false;
  const int64_t count = input->get_RowCount();
  if (process) process->StartProcess(static_cast<int64_t>(selected->Rows.size()));
  rows.set_Capacity(static_cast<int64_t>(selected->Rows.size()));
  for (int64_t row : selected->Rows) {
    // A source row that the input no longer has is left out.
    if (row >= 0 && row < count) rows.Add(row);
    // Rows that were left out count as steps too, so the process reaches the total it was started
    // with.
    if (process && !process->Step(1)) return false;
  }
  if (process) process->Complete(kNoStatuses);
  return true;
}

void TQZBrowseView::SetLogger(Ref<IQZLogger> logger) {
  std::lock_guard guard(fLock);
  fLogger = std::move(logger);
}

TQZSharedLocaleSettingsRef TQZBrowseView::TakeFormatSettings() {
  std::lock_guard guard(fLock);
  // Looked up once and then kept: the scope's shared settings come first, then its plain settings,
  // then the defaults. Settings that change in the scope later are not picked up here.
  if (!fFormatSettings) {
    TQZInterfacesScope* scope = IsDisposed() ? nullptr : GetScope();
    Ref<IQZLocaleSettingsRef> shared;
    Ref<IQZLocaleSettings> settings;
    if (scope && ScopeFindObject(scope, shared))
      fFormatSettings = GetFormatSettings(shared.get());
    else if (scope && ScopeFindObject(scope, settings))
      fFormatSettings = GetFormatSettings(settings.get());
    else
      fFormatSettings = GetSharedDefaultSettings();
  }
  return fFormatSettings;
}

void TQZBrowseView::SyncPorts() {
  TQZModelViewAsyncEngine::SyncPorts();
  if (fViewDataSource) fViewDataSource->SetFormatSettings(TakeFormatSettings());
}

void TQZBrowseView::Verify() {
  if (!ViewInputDefined(fInputPort)) CreateError(SNoInputDataSet)->Raise();
}

Ref<IQZBrowseViewConditionalFormatData> TQZBrowseView::get_FormatConditionalData() {
  return fConditionalFormat
             ? Ref<IQZBrowseViewConditionalFormatData>(
                   static_cast<IQZBrowseViewConditionalFormatData*>(fConditionalFormat.get()))
             : nullptr;
}

// Answers nil once DoDispose has freed the engine, as the getters of grouping, sorting and options
// do. The search object is only detached there, so its getter still answers it.
Ref<IQZBrowseViewFilter> TQZBrowseView::get_Filtering() {
  return fFiltering ? Ref<IQZBrowseViewFilter>(static_cast<IQZBrowseViewFilter*>(fFiltering))
                    : nullptr;
}

Ref<IQZBrowseViewGrouping> TQZBrowseView::get_Grouping() {
  return fGrouping ? Ref<IQZBrowseViewGrouping>(static_cast<IQZBrowseViewGrouping*>(fGrouping))
                   : nullptr;
}

Ref<IQZBrowseViewSearchData> TQZBrowseView::get_Search() {
  return fSearch
             ? Ref<IQZBrowseViewSearchData>(static_cast<IQZBrowseViewSearchData*>(fSearch.get()))
             : nullptr;
}

// Marks the matches on a page. The first element tells what the rest is: after -1 come the
// matching cells, after -2 the cells that do not match, whichever keeps the list short. Cells are
// numbered along the rows from the page's first row.
std::vector<int32_t> TQZBrowseView::PreviewSearch(std::string_view searchText, int64_t firstRow,
                                                  int64_t lastRow) {
  if (firstRow > lastRow || !fViewDataSource) return {};
  // One snapshot of the rows for the count, the columns and every cell read.
  const TQZBrowseViewRowsRef rows = fViewDataSource->Snapshot();
  const int64_t viewRows = rows->LiveCount();
  if (firstRow < 0)
    CreateRangeError64(this, "FirstRow", firstRow, 0, std::max<int64_t>(viewRows - 1, 0))->Raise();
  // A search of its own leaves the position of the user's last match alone. It takes over the case
  // and comparison settings but not the column order, so it looks through every column.
  auto search = Make<TQZSearchDataEngine>(fViewDataSource);
  TQZSearchDataParams* p = search->Params();
  p->SearchText = std::string(searchText);
  if (fSearch) {
    p->CaseSensitive = fSearch->Params()->CaseSensitive;
    p->CompareType = fSearch->Params()->CompareType;
  }
  p->SearchMode = smByRows;
  const int64_t n = static_cast<int64_t>(search->SearchedColumns(*rows).size());
  // The page's cells count the rows asked, also those past the last row; they are counted
  // (without overflow: 0 <= firstRow <= lastRow) before anything is allocated for them.
  const int64_t maxRows = std::max<int64_t>(kMaxCellsPerRequest / std::max<int64_t>(n, 1), 1);
  if (lastRow - firstRow >= maxRows)
    CreateRangeError64(this, "LastRow", lastRow, firstRow, firstRow + maxRows - 1)->Raise();
  if (n == 0) return {};
  const int64_t cells = n * (lastRow - firstRow + 1);
  std::vector<int32_t> marks{-1};
  // Only the rows the view has are searched.
  const int64_t lastSearched = std::min(lastRow, viewRows - 1);
  if (firstRow <= lastSearched) {
    p->RowCountLimit = lastSearched - firstRow + 1;
    // Sets the start by hand: the column position is still -1, so the first search begins at the
    // first cell of firstRow. A restart would begin at row 0 instead.
    search->set_SearchRowIndex(firstRow);
    try {
      while (search->DoFind(false, *rows)) {
        const int64_t row = search->get_SearchRowIndex();
        if (row > lastSearched) break;
        // With 4 columns and a page from row 10, a match in row 11 at position 2 is cell (11 - 10)
        // * 4 + 2 = 6.
        marks.push_back(static_cast<int32_t>((row - firstRow) * n + search->ColumnPosition()));
        // The limit counts from the row of the last match, so it shrinks as the search moves on.
        // If the page ends at row 19, it is 10 from row 10 and 6 after a match in row 14.
        p->RowCountLimit = lastSearched - row + 1;
      }
    } catch (...) {
      // The input closed under the search: no marks, as for rows of a closed input (the page
      // they were for is read again).
      if (rows->Live()) throw;
      return {};
    }
  }
  // Up to half of the cells the matches are sent. With 10 cells and 7 matches, 14 is more than 10,
  // so the 3 others go out after -2.
  if (static_cast<int64_t>(marks.size() - 1) * 2 <= cells) return marks;
  std::vector<int32_t> others{-2};
  size_t k = 1;
  // One pass is enough because the search by rows found the marks in ascending order. Rows asked
  // past the view's end have no matches, so their cells are among the others.
  for (int32_t cell = 0; cell < static_cast<int32_t>(cells); ++cell) {
    if (k < marks.size() && marks[k] == cell) {
      ++k;
      continue;
    }
    others.push_back(cell);
  }
  return others;
}

Ref<IQZBrowseViewSorting> TQZBrowseView::get_Sorting() {
  return fSorting ? Ref<IQZBrowseViewSorting>(static_cast<IQZBrowseViewSorting*>(fSorting))
                  : nullptr;
}

Ref<IQZBrowseColumnCollection> TQZBrowseView::get_ViewColumns() {
  TQZBrowseColumnCollection* c = fViewDataSource ? fViewDataSource->ViewColumns() : nullptr;
  return c ? Ref<IQZBrowseColumnCollection>(static_cast<IQZBrowseColumnCollection*>(c)) : nullptr;
}

Ref<IQZBrowseViewOptions> TQZBrowseView::get_Options() {
  return fOptions ? Ref<IQZBrowseViewOptions>(static_cast<IQZBrowseViewOptions*>(fOptions))
                  : nullptr;
}

Ref<IQZBrowseViewDataSource> TQZBrowseView::get_ViewDataSource() {
  return fViewDataSource
             ? Ref<IQZBrowseViewDataSource>(static_cast<IQZBrowseViewDataSource*>(fViewDataSource))
             : nullptr;
}

Ref<IQZDataSource> TQZBrowseView::GetInputDataSource() {
  Ref<IQZTuneDataSource> tuned = fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
  return tuned ? Ref<IQZDataSource>(static_cast<IQZDataSource*>(tuned.get())) : nullptr;
}

void TQZBrowseView::LogColumn(const TQZMessage<1>& message, const std::string& name) {
  Ref<IQZLogger> logger;
  {
    std::lock_guard guard(fLock);
    // The logger is copied under the lock and used after it, so writing a message does not hold
    // fLock.
    logger = fLogger;
  }
  if (!logger || !IsLogLevelEnabled(llInfo)) return;
  const std::string_view names[] = {"COLUMN_NAME"};
  const TVarRec args[] = {TVarRec(name)};
  LoggerInfoFmtEx(logger.get(), message.Text(), names, args);
}

namespace {
// Whether a shown column of type shown fits an input column of type input.
bool TypeFits(TQZDataType shown, TQZDataType input) {
  // The rule has a direction: a shown float column accepts an integer input, but a shown integer
  // column does not accept a float one and is then replaced by a new column. dtVariant on either
  // side fits every type but dtNone.
  return shown == input || (shown == dtFloat && input == dtInteger) ||
         (shown == dtVariant && input != dtNone) || (input == dtVariant && shown != dtNone);
}
}  // namespace

// Connects the view to its present input and brings the shown columns in line with it. Columns are
// matched by name: with id and city shown and an input of id and name, id keeps its settings, name
// is added and city is removed.
void TQZBrowseView::SyncViewColumns() {
  TQZBrowseViewDataSource* view = fViewDataSource;
  if (!view) return;
  Ref<IQZDataSource> input = GetInputDataSource();
  view->Close();
  view->SetSource(nullptr);
  if (input) {
    view->SetSource(input.get());
    if (input->get_Active()) view->Open();
  }
  view->SetFormatSettings(TakeFormatSettings());
  // Published without a mapping: pages show all of the input's rows in order until PrepareViewData
  // installs the filtered or sorted ones.
  view->Publish(input.get(), nullptr);

  TQZBrowseColumnCollection* columns = view->ViewColumns();
  Ref<IQZColumnInfos> defs = input ? input->get_ColumnDefs() : nullptr;
  // Without column definitions the shown columns are left alone, so their settings are still there
  // when the input returns.
  if (!defs) return;
  if (columns->GetCount() > 0) {
    columns->BeginUpdate();
    try {
      for (int32_t i = 0; i < columns->GetCount(); ++i) columns->Column(i)->Seen = false;
      for (int32_t c = 0; c < defs->get_Count(); ++c) {
        Ref<IQZColumnInfo> info = defs->ColumnInfoAt(c);
        const std::string name = info->get_Name();
        TQZBrowseColumnItem* item = columns->FindColumn(name);
        if (item && !TypeFits(item->GetDataType(), info->get_DataType())) {
          LogColumn(SBrowseColumnDeleted, item->Name());
          item->Free();
          item = nullptr;
        }
        if (!item) {
          item = columns->AddColumn();
          LogColumn(SBrowseColumnAdded, name);
        }
        item->AssignFromColumn(info.get());
        item->Seen = true;
      }
      // Goes backwards because a freed item leaves the collection and moves the ones behind it
      // down.
      for (int32_t i = columns->GetCount() - 1; i >= 0; --i) {
        TQZBrowseColumnItem* item = columns->Column(i);
        if (item->Seen) continue;
        LogColumn(SBrowseColumnDeleted, item->Name());
        item->Free();
      }
    } catch (...) {
      // The update has to be ended on an error too, as it was begun above.
      columns->EndUpdate();
      throw;
    }
    columns->EndUpdate();
  } else {
    columns->AssignFromColumnInfos(defs.get());
    // Hidden names count only when the list is filled from nothing. Later runs take the branch
    // above, so a column the user has made visible again stays visible.
    const std::vector<std::string> hidden = HiddenColumnNames();
    for (int32_t i = 0; i < columns->GetCount(); ++i) {
      TQZBrowseColumnItem* item = columns->Column(i);
      if (std::find(hidden.begin(), hidden.end(), item->Name()) == hidden.end()) continue;
      item->SetInGrid(false);
      item->SetInDetail(false);
    }
  }
  // Readers load the published state and not the collection, so the changes reach them only with
  // this call.
  columns->Republish();
}

// Runs the filter over the input, then the sort over what passed, and publishes the resulting
// mapping. On an error or a cancel of either step it publishes the input without a mapping, so
// that rows of an earlier run are not left on show.
void TQZBrowseView::PrepareViewData() {
  RunViewComputation([&] {
    // A running export would read the rows as they are replaced: it ends here, its next read
    // failing with the stream's own message.
    StopExport({});
    // Set before anything changes and cleared only where a result has been published, so each
    // early return and each error below leaves the data marked invalid.
    fViewDataInvalid.store(true);
    TQZBrowseViewDataSource* view = fViewDataSource;
    if (!view) return;
    Ref<IQZDataSource> input = GetInputDataSource();
    Ref<TQZBaseIntCachedArray> rows;
    // The filter's rows (nil: every row); the sort then orders the filtered view.
    Ref<TQZBaseIntCachedArray> filtered;
    // Without an input (a node not run yet) the sort reads the view's own rows, which answer
    // as a closed table.
    IQZDataSource* toSort = input ? input.get() : static_cast<TQZCustomDataSource*>(view);
    if (fFiltering && fFiltering->GetEnabled()) {
      bool done = false;
      // The result is not needed here: the call fills fFormatSettings, which the filter reads
      // through the address it was given at construction.
      TakeFormatSettings();
      try {
        done = fFiltering->Filter(input.get(), GetViewProcess().get());
      } catch (...) {
        view->Publish(input.get(), nullptr);
        throw;
      }
      if (!done) {
        view->Publish(input.get(), nullptr);
        return;
      }
      if (!fFiltering->AllRowsPass()) {
        filtered = fFiltering->FilterRows();
        // Published before the sort, because the sort then reads the view itself as its table and
        // has to find only the filtered rows there.
        view->Publish(input.get(), filtered);
        // With no rows left there is nothing to sort, and an empty result is still a valid one.
        if (filtered->Count() == 0) {
          fViewDataInvalid.store(false);
          return;
        }
        toSort = static_cast<TQZCustomDataSource*>(view);
        // Stands as the result if the sort is off or has no key.
        rows = filtered;
      }
    }
    const bool grouping = fGrouping && fGrouping->GetEnabled();
    // Grouping alone is reason enough to sort: the sorting engine leaves out its own keys while it
    // is switched off.
    if (fSorting && (grouping || fSorting->GetEnabled())) {
      // The grouping columns lead the sort keys. A failed or cancelled sort leaves the rows in
      // input order and the data invalid.
      TQZSharedLocaleSettingsRef locale = TakeFormatSettings();
      bool sorted = false;
      try {
        Ref<TQZBaseIntCachedArray> order;
        sorted =
            fSorting->Sort(toSort, grouping ? fGrouping->Columns() : nullptr,
                           locale ? &locale->Settings : nullptr, GetViewProcess().get(), order);
        if (sorted && order && filtered) {
          // Position i of the order holds a position in the filtered rows.
          Ref<TQZBaseIntCachedArray> through;
          NewBaseIntArray(through);
          through->set_Count(order->Count());
          // Joins the two mappings into one from view rows to input rows. With filtered rows {2,
          // 5, 8} and the order {2, 0, 1}, the view shows input rows {8, 2, 5}.
          for (int64_t i = 0; i < order->Count(); ++i) (*through)[i] = (*filtered)[(*order)[i]];
          rows = through;
        } else if (sorted && order) {
          rows = order;
        }
      } catch (...) {
        view->Publish(input.get(), nullptr);
        throw;
      }
      if (!sorted) {
        view->Publish(input.get(), nullptr);
        return;
      }
    }
    view->Publish(input.get(), rows);
    fViewDataInvalid.store(false);
  });
}

Ref<IQZStream> TQZBrowseView::ExportGrid(TQZGridExportFormat Format) {
  // The lock is tried and not waited for: while it is taken the export is refused. It is held
  // through the checks until StartExport has stored the stream.
  std::unique_lock lock = TryComputeLock();
  if (!lock.owns_lock()) CreateError(SExportInModification)->Raise();
  if (fViewDataInvalid.load() || !Prepared()) CreateError(SExportUnprepared)->Raise();
  return StartExport(Make<TQZBrowseViewHTMLTableBuilder>(
      Format, fViewDataSource, fViewDataSource->ViewColumns(), fOptions, TakeFormatSettings()));
}

Ref<IQZStream> TQZBrowseView::ExportDetailing(TQZGridExportFormat Format,
                                              int64_t ASelectedRowIndex) {
  const int64_t count = fViewDataSource ? fViewDataSource->get_ViewRowCount() : 0;
  // -1 stands for no selected row and is the only value an empty view accepts. With 10 rows, -1 to
  // 9 pass and 10 raises.
  if (ASelectedRowIndex < -1 || ASelectedRowIndex >= count)
    CreateRangeError64(this, "ASelectedRowIndex", ASelectedRowIndex, 0, count)->Raise();
  std::unique_lock lock = TryComputeLock();
  if (!lock.owns_lock()) CreateError(SExportInModification)->Raise();
  if (fViewDataInvalid.load() || !Prepared()) CreateError(SExportUnprepared)->Raise();
  return StartExport(Make<TQZBrowseViewDetailHTMLTableBuilder>(
      Format, fViewDataSource, fViewDataSource->ViewColumns(), fOptions, TakeFormatSettings(),
      ASelectedRowIndex));
}

Ref<IQZStream> TQZBrowseView::StartExport(Ref<TQZSequentialDataBuilder> builder) {
  auto stream = Make<TQZGenerateOnDemandSynchronizedStream>(builder);
  // The end of the document forgets the export (unless another one replaced it).
  std::weak_ptr<TQZBrowseExportSlot> weak = fExportSlot;
  TQZGenerateOnDemandSynchronizedStream* raw = stream.get();
  // The stream may outlive the view, so the callback holds the slot weakly. It keeps the stream as
  // a bare pointer for comparison only; a counted reference would form a ring of stream, builder
  // and callback that never gets freed.
  builder->OnEndBuild = [weak, raw] {
    if (std::shared_ptr<TQZBrowseExportSlot> slot = weak.lock()) {
      // Declared before the guard, so it is destroyed after it: the stream's last reference is let
      // go with the slot's lock already released.
      Ref<TQZGenerateOnDemandSynchronizedStream> done;
      std::lock_guard guard(slot->Lock);
      if (slot->Running.get() == raw) done = std::exchange(slot->Running, nullptr);
    }
  };
  Ref<TQZGenerateOnDemandSynchronizedStream> previous;
  {
    std::lock_guard guard(fExportSlot->Lock);
    // The new stream takes the slot first and the earlier one is stopped outside the lock, as its
    // OnEndBuild takes the same lock. Finding another stream there, that callback leaves the slot
    // as it is.
    previous = std::exchange(fExportSlot->Running, stream);
  }
  // One export at a time reads the view.
  if (previous) previous->Stop(kExportDeactivated);
  return Ref<IQZStream>(static_cast<IQZStream*>(stream.get()));
}

void TQZBrowseView::StopExport(std::string_view message) noexcept {
  Ref<TQZGenerateOnDemandSynchronizedStream> running;
  {
    std::lock_guard guard(fExportSlot->Lock);
    // The slot is emptied under the lock and the stream stopped after it, for the same reason as
    // in StartExport. With no export running nothing happens.
    running = std::exchange(fExportSlot->Running, nullptr);
  }
  if (running) running->Stop(message);
}

Ref<TQZGenerateOnDemandSynchronizedStream> TQZBrowseView::RunningExport() const {
  std::lock_guard guard(fExportSlot->Lock);
  return fExportSlot->Running;
}

void TQZBrowseView::Execute() {
  BeforeViewExecute();
  TakeFormatSettings();
  // Has to come before PrepareViewData: it attaches the view to the new input, and the sort may
  // read the view as its table.
  SyncViewColumns();
  // A filter or sort the input no longer fits (a condition or a key on a column it lost) does
  // not fail the run, which would keep the view from opening: the view stays with its data
  // invalid and its rows in input order, the error goes to the node's log, and the client's
  // PrepareViewData raises it again until the settings are mended. A cancel still ends the run.
  try {
    PrepareViewData();
  } catch (const EAbort&) {
    // This handler has to stand before the general one, which would log a cancel as an error and
    // let the run end as if it had succeeded.
    throw;
  } catch (const Exception& e) {
    Ref<IQZLogger> logger;
    {
      std::lock_guard guard(fLock);
      logger = fLogger;
    }
    const TVarRec args[] = {TVarRec(std::string(e.what()))};
    LoggerErrorFmtEx(logger.get(), "%s", {}, args);
  }
}

// The order matters: the data is marked invalid first, so that no new export passes its check,
// then the running export is stopped, and the rows go last.
void TQZBrowseView::ClearViewData() {
  fViewDataInvalid.store(true);
  StopExport(kExportDeactivated);
  TQZRowDetailing* detailing;
  {
    std::lock_guard guard(fLock);
    detailing = fDetailing;
  }
  // The rows shown are the input's: they go with it.
  if (detailing) detailing->Clear();
  if (fViewDataSource) fViewDataSource->Publish(nullptr, nullptr);
}

// Takes the view apart from its users down to what they use. Export and detailing end first, the
// search and the options lose their pointers back, and the data source is freed after all the
// parts that point to it.
void TQZBrowseView::DoDispose() {
  TQZRowDetailing* detailing;
  {
    std::lock_guard guard(fLock);
    fDisposing = true;
    detailing = std::exchange(fDetailing, nullptr);
  }
  // First: its runs read the view's input, and so does a running export.
  StopExport(kExportDeactivated);
  if (detailing) detailing->Free();
  // A client may still hold the search object; without this it would read through a pointer to a
  // freed data source.
  if (fSearch) fSearch->Detach();
  if (TQZBrowseViewOptions* o = std::exchange(fOptions, nullptr)) {
    // Cuts the way back to the view, for the same reason as with the search: an option set later
    // must not call a view that is gone.
    o->Detach();
    o->Free();
  }
  if (TQZBrowseViewFilterEngine* f = std::exchange(fFiltering, nullptr)) f->Free();
  if (TQZBrowseViewGroupingEngine* g = std::exchange(fGrouping, nullptr)) g->Free();
  if (TQZBrowseViewSortingEngine* e = std::exchange(fSorting, nullptr)) e->Free();
  TQZImplements::DoDispose();
  if (TQZBrowseViewDataSource* v = std::exchange(fViewDataSource, nullptr)) v->Free();
  fConditionalFormat = nullptr;
  std::lock_guard guard(fLock);
  fLogger = nullptr;
  fFormatSettings = nullptr;
}

// A missing element empties the list, which sends the next SyncViewColumns down its first-fill
// branch: all of the input's columns appear and the hidden names apply again.
void TQZBrowseView::LoadViewColumns(IQZConfigReaderElement* parent) {
  TQZBrowseColumnCollection* columns = fViewDataSource ? fViewDataSource->ViewColumns() : nullptr;
  if (!columns) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("ViewColumns"))
    columns->LoadConfig(child.get());
  else
    columns->Clear();
}

void TQZBrowseView::SaveViewColumns(IQZConfigWriterElement* parent) {
  TQZBrowseColumnCollection* columns = fViewDataSource ? fViewDataSource->ViewColumns() : nullptr;
  if (!columns || columns->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZBrowseColumnCollection::PublishedSchemeType();
  columns->SaveConfig(parent->get_Elements()->Add("ViewColumns", type.get()).get());
}

void TQZBrowseView::LoadFiltering(IQZConfigReaderElement* parent) {
  // The function passed along covers a missing "Filtering" element: the filter is switched off and
  // its conditions cleared, so nothing of the earlier configuration remains.
  if (TQZBrowseViewFilterEngine* f = fFiltering)
    LoadObjectOrInit(parent, static_cast<IQZConfigPersistEx*>(f), "Filtering", [f] {
      f->SetEnabled(false);
      f->Columns()->Clear();
    });
}

void TQZBrowseView::SaveFiltering(IQZConfigWriterElement* parent) {
  if (fFiltering) SaveObject(parent, static_cast<IQZConfigPersistEx*>(fFiltering), "Filtering");
}

void TQZBrowseView::LoadGrouping(IQZConfigReaderElement* parent) {
  if (TQZBrowseViewGroupingEngine* g = fGrouping)
    LoadObjectOrInit(parent, static_cast<IQZConfigPersistEx*>(g), "Grouping", [g] {
      g->SetEnabled(false);
      g->Columns()->Clear();
    });
}

void TQZBrowseView::SaveGrouping(IQZConfigWriterElement* parent) {
  if (fGrouping) SaveObject(parent, static_cast<IQZConfigPersistEx*>(fGrouping), "Grouping");
}

void TQZBrowseView::LoadSorting(IQZConfigReaderElement* parent) {
  if (TQZBrowseViewSortingEngine* e = fSorting)
    LoadObjectOrInit(parent, static_cast<IQZConfigPersistEx*>(e), "Sorting", [e] {
      // These are the defaults from the sorting engine's property table; a missing element has to
      // load as if each of them had been stored.
      e->SetEnabled(false);
      e->SetLocaleAware(true);
      e->SetBufferingType(sbtDefault);
      e->Columns()->Clear();
    });
}

void TQZBrowseView::SaveSorting(IQZConfigWriterElement* parent) {
  if (fSorting) SaveObject(parent, static_cast<IQZConfigPersistEx*>(fSorting), "Sorting");
}

void TQZBrowseView::LoadOptions(IQZConfigReaderElement* parent) {
  if (!fOptions) return;
  TQZBrowseViewOptions* options = fOptions;
  // Goes back to the defaults through Reset when the element is missing.
  LoadObjectOrInit(parent, static_cast<IQZConfigPersistEx*>(options), "Options",
                   [options] { options->Reset(); });
}

void TQZBrowseView::SaveOptions(IQZConfigWriterElement* parent) {
  if (fOptions) SaveObject(parent, static_cast<IQZConfigPersistEx*>(fOptions), "Options");
}

void TQZBrowseView::LoadDetailing(IQZConfigReaderElement* parent) {
  Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Detailing");
  if (!child) {
    TQZRowDetailing* d;
    {
      std::lock_guard guard(fLock);
      d = fDetailing;
    }
    // Without a stored element an existing detailing is reset, but none is made for it:
    // SaveDetailing leaves out the default state, so a detailing made later starts out right.
    if (d) {
      d->SetShow(false);
      d->SetDetailingType(dtBrowse);
    }
    return;
  }
  // A stored element needs an object to load into, so this is where the detailing may be made;
  // during disposal there is none and the element is skipped.
  if (TQZRowDetailing* d = Detailing()) d->LoadConfig(child.get());
}

void TQZBrowseView::SaveDetailing(IQZConfigWriterElement* parent) {
  TQZRowDetailing* d;
  {
    std::lock_guard guard(fLock);
    d = fDetailing;
  }
  // Nothing is written for a detailing that was never made or is in its default state;
  // LoadDetailing reads the missing element back as just that.
  if (d && !d->IsDefault()) SaveObject(parent, static_cast<IQZConfigPersistEx*>(d), "Detailing");
}

namespace {
Ref<IQZConfigSchemeType> DetailingType() { return TQZDetailing::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> ViewColumnsType() {
  return TQZBrowseColumnCollection::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> OptionsType() { return TQZBrowseViewOptions::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> FilteringType() {
  return TQZBrowseViewFilterEngine::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> GroupingType() {
  return TQZBrowseViewGroupingEngine::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> SortingType() { return TQZBrowseViewSortingEngine::PublishedSchemeType(); }
}  // namespace

// Each element name here has to match the text its load and save methods use, since they look the
// element up by that text on their own.
QZ_PUBLISHED_PROPERTIES(
    TQZBrowseView,
    ChildElement<&TQZBrowseView::LoadViewColumns, &TQZBrowseView::SaveViewColumns>("ViewColumns",
                                                                                   &ViewColumnsType,
                                                                                   false, true)
        .Caption("Поля"),
    ChildElement<&TQZBrowseView::LoadFiltering, &TQZBrowseView::SaveFiltering>("Filtering",
                                                                               &FilteringType,
                                                                               false, true)
        .Caption("Фильтрация"),
    ChildElement<&TQZBrowseView::LoadGrouping, &TQZBrowseView::SaveGrouping>("Grouping",
                                                                             &GroupingType, false,
                                                                             true)
        .Caption("Группировка"),
    ChildElement<&TQZBrowseView::LoadSorting, &TQZBrowseView::SaveSorting>("Sorting", &SortingType,
                                                                           false, true)
        .Caption("Сортировка"),
    ChildElement<&TQZBrowseView::LoadOptions, &TQZBrowseView::SaveOptions>("Options", &OptionsType,
                                                                           false, true)
        .Caption("Параметры"),
    ChildElement<&TQZBrowseView::LoadDetailing, &TQZBrowseView::SaveDetailing>("Detailing",
                                                                               &DetailingType,
                                                                               false, true)
        .Caption("Детализация"))

// ---------------------------------------------------------------------------------------
// TQZBrowseViewEngineVendor

void TQZBrowseViewEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZTabularDataModelViewVendorGroup>());
}

void TQZBrowseViewEngineVendor::ConfigureDataSourceSocketDef(
    IQZTuneDataSourceSocketDefBuilder* builder) {
  TQZModelViewDataSourceEngineVendor::ConfigureDataSourceSocketDef(builder);
  // Set after the base class has configured the builder, so that this value is the one that stays.
  builder->set_AutoSyncColumns(true);
}

namespace {
TQZRegisteredSingletonRegistration gBrowseVendorReg;
// The captions follow the order of the enum's values: sctInside, sctAtFirst, sctEquality. A value
// added to the enum needs its caption at the same place.
constexpr std::string_view kCompareCaptions[] = {"substring", "from the start", "full"};
constexpr std::string_view kModeCaptions[] = {"by rows", "by columns"};
}  // namespace

// The parts are registered before the view that contains them, and the vendor that offers the view
// comes last.
void RegisterBrowseView() {
  RegisterBrowseColumns();
  RegisterBrowseSorting();
  RegisterBrowseFilter();
  RegisterEnumDescriptions(EnumInfoOf<TQZSearchCompareType>(), "Comparison Type", kCompareCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSearchMode>(), "Search Mode", kModeCaptions);
  RegisterPublishedClass<TQZBrowseViewOptions>();
  RegisterPublishedClass<TQZBrowseView>();
  RegisterVendorClass<TQZBrowseViewEngineVendor>(ModelComponentEngineVendors(), gBrowseVendorReg);
}

// Undoes RegisterBrowseView in exactly the reverse order: the vendor is withdrawn first, before
// the types the view needs are released.
void FinalizeBrowseView() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gBrowseVendorReg});
  try {
    ReleasePublishedClassTypes<TQZBrowseView>();
    ReleasePublishedClassTypes<TQZBrowseViewOptions>();
  } catch (...) {
  }
  // A block of its own, so that a failure while releasing the classes above does not keep the enum
  // descriptions registered.
  try {
    UnregisterEnumDescriptions(EnumInfoOf<TQZSearchMode>());
    UnregisterEnumDescriptions(EnumInfoOf<TQZSearchCompareType>());
  } catch (...) {
  }
  FinalizeBrowseFilter();
  FinalizeBrowseSorting();
  FinalizeBrowseColumns();
}

}  // namespace qz
