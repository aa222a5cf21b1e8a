/*
 * Combines several input tables into one output without copying cells: the union puts the rows of
 * its inputs one after another, the enrichment sets the matching rows of the joined tables beside
 * each main row. The shared base turns the column links into an output layout, in which a token
 * numbers a column. A run then builds a result that only says where rows come from, and publishes
 * it in one step. A read takes the state lock, asks the engine's Locate (or its block reader) for
 * source, row and column, and reads the input itself, so the inputs must stay open while the
 * output is read.
 */
#include "nodes/transform/union/union_engine.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "data/table/column_readers.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "nodes/transform/conversion/union_variables.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/table_sockets.h"

namespace qz {

namespace {

// Filled by RegisterUnionNodes and handed back by FinalizeUnionNodes to withdraw the two vendors.
TQZRegisteredSingletonRegistration gUnionVendorReg;
TQZRegisteredSingletonRegistration gEnrichVendorReg;

}  // namespace

// ---------------------------------------------------------------------------------------
// The base

TQZCustomUnionDataEngine::TQZCustomUnionDataEngine(IQZModelComponentEngineVendor* vendor,
                                                   std::string_view prefix)
    : TQZDataSourceMultiInputModelComponentEngine(vendor),
      fLinks(New<TQZColumnsMultiLinks>(this, ItemClassOf<TQZColumnsMultiListLink>())),
      fNamePrefix(prefix),
      fDisplayNamePrefix(prefix) {
  // Table 0 is the main one throughout: it keeps its column names without a prefix, and the
  // enrichment takes its key columns from place 0 of each link.
  fLinks->SetMainTableIndex(0);
  // The three callbacks and OnUpdate capture this, so DoDispose has to clear them before it frees
  // the links.
  fLinks->OnColumnsInfos = [this](int32_t t) -> Ref<IQZColumnInfos> { return InputColumns(t); };
  // The links follow their tables by the GUIDs of the engine's table ports.
  fLinks->OnGetTableGuid = [this](int32_t t, TGUID& guid) {
    // The count of sources and the count of port items are both checked, and false is returned for
    // a table that has no port item to take a GUID from.
    if (t < 0 || t >= InputDataSourceCount()) return false;
    Ref<IQZModelEngineInputPortItems> items = get_InputPorts();
    if (!items || t >= items->get_Count()) return false;
    Ref<IQZModelEngineInputPortItem> item = items->InputPortItemAt(t);
    if (!item) return false;
    guid = item->get_Guid();
    return true;
  };
  fLinks->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { LinksChanged(); };
}

// The second table has no number and later ones carry their index: 0 gives "MainDataSource", 1
// "JoinedDataSource", 2 "JoinedDataSource_2". GetInputPortCaption follows the same pattern, and
// NameInputSockets hands both functions on together.
std::string TQZCustomUnionDataEngine::GetInputPortName(int32_t index) {
  return index == 0   ? "MainDataSource"
         : index == 1 ? "JoinedDataSource"
                      : "JoinedDataSource_" + std::to_string(index);
}

std::string TQZCustomUnionDataEngine::GetInputPortCaption(int32_t index) {
  return index == 0   ? "Main table"
         : index == 1 ? "Joined table"
                      : "Joined table " + std::to_string(index);
}

// Null for an index outside the inputs and for a port without a source; the callers test for it
// and treat such a table as one without columns.
Ref<IQZColumnInfos> TQZCustomUnionDataEngine::InputColumns(int32_t index) {
  if (index < 0 || index >= InputDataSourceCount()) return nullptr;
  Ref<IQZTuneDataSource> source = TuneDataSource(index);
  return source ? static_cast<IQZDataSource*>(source.get())->get_ColumnDefs() : nullptr;
}

bool TQZCustomUnionDataEngine::GetUsePrefixes() {
  std::lock_guard guard(fLock);
  return fUsePrefixes;
}

// Changed is called only for a new value and after the block has released fLock, so whatever it
// sets off can use the getters, which take fLock themselves.
void TQZCustomUnionDataEngine::SetUsePrefixes(bool value) {
  {
    std::lock_guard guard(fLock);
    if (fUsePrefixes == value) return;
    fUsePrefixes = value;
  }
  Changed();
}

std::string TQZCustomUnionDataEngine::GetNamePrefix() {
  std::lock_guard guard(fLock);
  return fNamePrefix;
}

// Setting the present value again returns before the identifier check. A bad prefix raises while
// the old one is still in place, and outside fLock, so a failed call changes nothing.
void TQZCustomUnionDataEngine::SetNamePrefix(const std::string& value) {
  {
    std::lock_guard guard(fLock);
    if (fNamePrefix == value) return;
  }
  if (!IsNamePrefixIdentifier(value))
    CreatePropertyErrorFmt(this, "ColumnNamePrefix", SInvalidNamePrefix, {value})->Raise();
  {
    std::lock_guard guard(fLock);
    fNamePrefix = value;
  }
  Changed();
}

std::string TQZCustomUnionDataEngine::GetDisplayNamePrefix() {
  std::lock_guard guard(fLock);
  return fDisplayNamePrefix;
}

// Takes any text, unlike the name prefix: it goes only into column captions, which need not be
// identifiers.
void TQZCustomUnionDataEngine::SetDisplayNamePrefix(const std::string& value) {
  {
    std::lock_guard guard(fLock);
    if (fDisplayNamePrefix == value) return;
    fDisplayNamePrefix = value;
  }
  Changed();
}

void TQZCustomUnionDataEngine::LoadLinks(IQZConfigReaderElement* parent) {
  if (!fLinks) return;
  // When TryLoadObject reports false the links are emptied, so links held from before do not
  // survive the loading of a form that has none. SaveLinks relies on this, as it writes no element
  // for an empty list.
  if (!TryLoadObject(parent,
                     static_cast<IQZConfigPersist*>(static_cast<IQZConfigPersistEx*>(fLinks)),
                     "Links"))
    fLinks->Clear();
}

void TQZCustomUnionDataEngine::SaveLinks(IQZConfigWriterElement* parent) {
  if (fLinks && fLinks->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fLinks), "Links");
}

// Lays out the output columns and fixes the token numbers that the reads use later: first a token
// for each link, then one for each unlinked column in port and column order. Two tables of three
// columns with their first columns linked give token 0 for the link, 1 and 2 for the rest of the
// main table, 3 and 4 for the rest of the joined one.
void TQZCustomUnionDataEngine::DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                                                 IProxyColumnInfoListBuilder*) {
  if (!fLinks) return;
  // The links must be matched to the present columns before the matrix is taken from them; the
  // cached linked IDs may stem from the earlier columns and are dropped with them.
  fLinks->ResolveColumns();
  DropLinkedIDs();
  auto columns = std::make_shared<TColumns>();
  std::vector<std::vector<int32_t>> maps;
  // The two results are inverse views: maps[t][c] is the link that column c of table t belongs to,
  // or -1, and LinkRows[b][t] is the column that table t gives to link b.
  fLinks->GetLinkMatrix(maps, columns->LinkRows);
  columns->LinkCount = static_cast<int32_t>(columns->LinkRows.size());
  const bool prefixed = GetUsePrefixes();
  const std::string prefix = prefixed ? GetNamePrefix() : "";
  const std::string captionPrefix = prefixed ? GetDisplayNamePrefix() : "";
  // The linked columns take their places first: each is defined by the first table (in port
  // order) that takes part in it.
  struct TDef {
    std::string Name, Caption;
    TQZDataType Type = dtNone;
    TQZDataKind Kind{};
    TQZUsageType Usage{};
    bool Defined = false;
  };
  std::vector<TDef> linked(columns->LinkRows.size());
  std::vector<TDef> unlinked;
  for (int32_t t = 0; t < InputDataSourceCount(); ++t) {
    Ref<IQZColumnInfos> list = InputColumns(t);
    for (int32_t c = 0; list && c < list->get_Count(); ++c) {
      Ref<IQZColumnInfo> column = list->ColumnInfoAt(c);
      // A table or column that the matrix does not reach counts as unlinked (-1), so it still gets
      // an output column of its own.
      const std::vector<int32_t>* map =
          static_cast<size_t>(t) < maps.size() ? &maps[static_cast<size_t>(t)] : nullptr;
      const int32_t b =
          map && static_cast<size_t>(c) < map->size() ? (*map)[static_cast<size_t>(c)] : -1;
      // Only tables after the main one get the prefixes. With the prefix "Union" a column "Id" of
      // table 1 becomes "UnionId", while the main table's "Id" stays as it is.
      TDef def{(t > 0 ? prefix : "") + column->get_Name(),
               (t > 0 ? captionPrefix : "") + column->get_DisplayName(),
               column->get_DataType(),
               column->get_DataKind(),
               column->get_DefaultUsageType(),
               true};
      if (b >= 0) {
        // Tables are walked in port order, so the first one in a link gives name, caption and
        // types, which is the main table wherever it takes part. Later columns of the same link
        // add no output column.
        if (!linked[static_cast<size_t>(b)].Defined) linked[static_cast<size_t>(b)] = def;
        continue;
      }
      // Both lists grow together: the place in unlinked gives the token, and the reads look up
      // table and column at the same place in Unlinked.
      unlinked.push_back(def);
      columns->Unlinked.emplace_back(t, c);
    }
  }
  // One counter runs over both lists, so a token below LinkCount is a place in LinkRows and any
  // other is LinkCount plus a place in Unlinked. A change of this order has to be made in both
  // Locate methods and in ColumnOfToken too.
  int32_t token = 0;
  for (const std::vector<TDef>* defs : {&linked, &unlinked})
    for (const TDef& d : *defs)
      builder->AddColumnTypeKindUsage(token++, d.Name, d.Caption, d.Type, d.Kind, d.Usage,
                                      prtOptional);
  // The layout is filled completely before it is published, and is not changed afterwards; the
  // reads fetch fColumns under the state lock.
  ChangeState([&] { fColumns = std::move(columns); });
}

void TQZCustomUnionDataEngine::NameInputSockets(IQZModelInputSocketItems* sockets) {
  NameTableSocketsByPlace(sockets, &GetInputPortName, &GetInputPortCaption);
}

// The base goes first, as the number of inputs is read after it. The links are kept at two tables
// or more even when fewer inputs exist, and fLinks is null once the engine is disposed.
void TQZCustomUnionDataEngine::InputPortsSynced() {
  TQZDataSourceMultiInputModelComponentEngine::InputPortsSynced();
  if (fLinks) {
    fLinks->SetTableCount(std::max(InputDataSourceCount(), 2));
    fLinks->StampTableGuids();
  }
  DropLinkedIDs();
}

void TQZCustomUnionDataEngine::DropLinkedIDs() {
  std::lock_guard guard(fLock);
  fLinkedIDs = nullptr;
}

// Runs after each edit of the links. The cached IDs must go before the loop, because ColumnUsageOf
// asks LinkedColumnIDs and would otherwise answer from the links as they were before the edit.
void TQZCustomUnionDataEngine::LinksChanged() {
  if (fLinks) fLinks->StampTableGuids();
  DropLinkedIDs();
  Changed();
  for (int32_t t = 0; t < InputDataSourceCount(); ++t) {
    Ref<IQZTuneColumnDefs> defs = ColumnDefs(t);
    for (int32_t i = 0; defs && i < defs->get_Count(); ++i) {
      Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
      const TQZUsageType usage = ColumnUsageOf(def.get());
      // Only a column whose usage really differs is written, so an edit of one link leaves the
      // other columns untouched.
      if (def->get_UsageType() != usage) def->set_UsageType(usage);
    }
  }
}

// The linked column IDs of each table, made on first use and kept until DropLinkedIDs. The links
// are asked outside fLock; if two threads get there together both compute, the first one to store
// wins and both return a copy of the stored list.
std::vector<std::vector<int32_t>> TQZCustomUnionDataEngine::LinkedColumnIDs() {
  {
    std::lock_guard guard(fLock);
    if (fLinkedIDs) return *fLinkedIDs;
  }
  if (!fLinks) return {};
  auto ids =
      std::make_shared<const std::vector<std::vector<int32_t>>>(fLinks->GetLinkedColumnIDs());
  std::lock_guard guard(fLock);
  if (!fLinkedIDs) fLinkedIDs = ids;
  return *fLinkedIDs;
}

// A column is utActive while a link uses it and utUnspecified otherwise, also when it belongs to
// no input.
TQZUsageType TQZCustomUnionDataEngine::ColumnUsageOf(IQZTuneColumnDef* def) {
  if (!def) return utUnspecified;
  const std::vector<std::vector<int32_t>> ids = LinkedColumnIDs();
  for (int32_t t = 0; t < InputDataSourceCount(); ++t) {
    Ref<IQZTuneColumnDefs> defs = ColumnDefs(t);
    if (!defs) continue;
    bool mine = false;
    // The owner is found by instance and not by name, since two inputs may well have columns of
    // the same name.
    for (int32_t i = 0; i < defs->get_Count() && !mine; ++i)
      mine = SameInstance(defs->TuneColumnDefAt(i).get(), def);
    if (!mine) continue;
    Ref<IQZColumnInfos> columns = InputColumns(t);
    Ref<IQZColumnInfo> column = columns ? columns->FindColumnInfo(def->get_Name()) : nullptr;
    const std::vector<int32_t> none;
    const std::vector<int32_t>& linked =
        static_cast<size_t>(t) < ids.size() ? ids[static_cast<size_t>(t)] : none;
    // The binary search needs the IDs of each table in ascending order, so GetLinkedColumnIDs has
    // to deliver them that way.
    return column && std::binary_search(linked.begin(), linked.end(), column->get_ID())
               ? utActive
               : utUnspecified;
  }
  return utUnspecified;
}

Ref<IQZTuneColumnDefsVendor> TQZCustomUnionDataEngine::ColumnDefsVendorOfKind() {
  return UnspecifiedOrUsedColumnDefsVendor();
}

HRESULT TQZCustomUnionDataEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The column usage plug is handed out only until disposal, which frees it; afterwards this
  // interface goes to the base like the others.
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZDataSourceMultiInputModelComponentEngine::DoQueryInterface(iid, obj);
}

void TQZCustomUnionDataEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  // fLinks is null before the object goes, so methods called from here on see no links, and the
  // callbacks are cleared so that freeing the links cannot call back into a half disposed engine.
  if (TQZColumnsMultiLinks* links = std::exchange(fLinks, nullptr)) {
    links->OnUpdate = nullptr;
    links->OnColumnsInfos = nullptr;
    links->OnGetTableGuid = nullptr;
    links->Free();
  }
  TQZDataSourceMultiInputModelComponentEngine::DoDispose();
  fInputReads.Release();
}

// The caller must hold the state lock, and may use both pointers only as long as it does: a new
// run or layout replaces what they point to. True only when there is both a layout and a result.
bool TQZCustomUnionDataEngine::StateLocked(const TColumns*& columns,
                                           const void*& result) const noexcept {
  columns = fColumns.get();
  result = fKindResult;
  return columns && result;
}

// Finds the cell through the engine's own Locate and passes its place to read. False, which the
// callers give as null, covers a missing run, a token or row outside the output, and a place
// without a source cell: a negative row (no match) or column (table not in the link). The caller
// holds the state lock.
template <class Read>
bool TQZCustomUnionDataEngine::CellIn(const TColumns* columns, const void* result, int64_t row,
                                      int32_t token, Read&& read) {
  IQZDataSource* source = nullptr;
  int64_t sourceRow = 0;
  int32_t column = 0;
  if (token < 0 || !columns || !result ||
      !Locate(*columns, result, row, token, source, sourceRow, column) || !source ||
      sourceRow < 0 || column < 0)
    return false;
  // Comes after Locate and before the first touch of the source, so that a closed input is noticed
  // before its data is asked for.
  CheckInputOpen(source);
  return read(source, sourceRow, column);
}

template <class Read>
bool TQZCustomUnionDataEngine::WithCell(int64_t row, int32_t token, Read&& read) {
  if (token < 0) return false;
  // Held until the read has returned and not just while the cell is located, so the input cannot
  // finish closing while its value is being fetched.
  std::shared_lock guard(StateLock());
  return CellIn(fColumns.get(), fKindResult, row, token, std::forward<Read>(read));
}

bool TQZCustomUnionDataEngine::GetValueAsBoolean(int64_t row, int32_t token, bool& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsBoolean(r, c, value);
  });
}

bool TQZCustomUnionDataEngine::GetValueAsDateTime(int64_t row, int32_t token, double& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsDateTime(r, c, value);
  });
}

bool TQZCustomUnionDataEngine::GetValueAsFloat(int64_t row, int32_t token, double& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsFloat(r, c, value);
  });
}

bool TQZCustomUnionDataEngine::GetValueAsInteger(int64_t row, int32_t token, int64_t& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsInteger(r, c, value);
  });
}

bool TQZCustomUnionDataEngine::GetValueAsString(int64_t row, int32_t token, std::string& value) {
  // A null cell returns without touching value, so it is emptied here; the caller does not see the
  // text of an earlier read.
  value.clear();
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsString(r, c, value);
  });
}

Variant TQZCustomUnionDataEngine::GetValueAsVariant(int64_t row, int32_t token) {
  // The lambda reports success in any case; the answer travels in value, which stays Null when
  // there is no cell to read.
  Variant value = Variant::Null();
  WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    value = s->AsVariant(r, c);
    return true;
  });
  return value;
}

bool TQZCustomUnionDataEngine::IsValueNull(int64_t row, int32_t token) {
  // Starts as true, so a position without a source cell counts as null, in line with the false of
  // the typed reads.
  bool null = true;
  WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    null = s->IsNull(r, c);
    return true;
  });
  return null;
}

// ---------------------------------------------------------------------------------------
// The union

int32_t TQZUnionDataEngine::InputOfRow(const std::vector<int64_t>& ends, int64_t r) {
  // ends holds the number of the last output row of each input. Inputs of 3, 0 and 2 rows give 2,
  // 2, 4: row 2 belongs to input 0 and row 3 to input 2, as the first end not below the row wins
  // and the empty input is passed over. Rows outside the output give -1.
  if (r < 0 || ends.empty() || r > ends.back()) return -1;
  // A plain scan for up to ten inputs, a binary search above that. Both find the first end that is
  // not below r, and the search may be used because the ends never decrease.
  if (ends.size() <= 10) {
    for (size_t i = 0; i < ends.size(); ++i)
      if (ends[i] >= r) return static_cast<int32_t>(i);
    return -1;
  }
  return static_cast<int32_t>(std::lower_bound(ends.begin(), ends.end(), r) - ends.begin());
}

// The run reads no cells: it notes the running row total and the source of each input, and the
// cells are fetched from the sources when the output is read.
void TQZUnionDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(1000);
  auto result = std::make_shared<TResult>();
  int64_t total = 0;
  bool any = false;
  // A missing or inactive input still gets an entry, repeating the end before it. The place in
  // Ends and Sources thus stays the port index, by which LinkRows and Unlinked name their tables.
  for (const Ref<IQZTuneDataSource>& tuned : InputDataSources()) {
    Ref<IQZDataSource> source = tuned;
    if (source && source->get_Active()) {
      // The checked sum keeps the ends ascending; a total past the int64 range would otherwise
      // turn negative and mislead the row search.
      total = CheckedAdd(total, source->get_RowCount(), this);
      any = true;
    }
    result->Ends.push_back(total - 1);
    result->Sources.push_back(source);
  }
  // An error only when no input at all is active. Active inputs without rows are fine and give an
  // empty output, with the ends at -1.
  if (!any) CreateSenderError(this, SUnionNoActiveInputs)->Raise();
  // A copy, because the lambda moves result away while ChangeResult still has the list of sources
  // as its argument.
  const std::vector<Ref<IQZDataSource>> sources = result->Sources;
  ChangeResult(sources, [&] {
    fResult = std::move(result);
    return fResult.get();
  });
  if (run) run->Complete(kNoStatuses);
}

bool TQZUnionDataEngine::Locate(const TColumns& columns, const void* state, int64_t row,
                                int32_t token, IQZDataSource*& source, int64_t& sourceRow,
                                int32_t& column) {
  const auto* result = static_cast<const TResult*>(state);
  const int32_t t = InputOfRow(result->Ends, row);
  if (t < 0) return false;
  source = result->Sources[static_cast<size_t>(t)].get();
  // Counts from the row after the previous input's end: with ends 2, 2, 4 output row 3 lies in
  // input 2 and is its row 3 - 2 - 1 = 0.
  sourceRow = t == 0 ? row : row - result->Ends[static_cast<size_t>(t) - 1] - 1;
  if (token < columns.LinkCount) {
    const std::vector<int32_t>& link = columns.LinkRows[static_cast<size_t>(token)];
    // A table that takes no part in the link has no column for it; the -1 makes the cell null in
    // the rows of that table.
    column = static_cast<size_t>(t) < link.size() ? link[static_cast<size_t>(t)] : -1;
    return true;
  }
  const size_t u = static_cast<size_t>(token - columns.LinkCount);
  // An unlinked column has values only in the rows of its own table and is null in the rows of the
  // others.
  if (u >= columns.Unlinked.size() || columns.Unlinked[u].first != t) return false;
  column = columns.Unlinked[u].second;
  return true;
}

// Cuts the block into stretches that lie in one input each and reads every stretch as a batch from
// that input's column reader. Stretches outside the output, or in an input without the column, are
// filled with nullValue. Returns the number of nulls; an empty nulls span means that the caller
// wants no flags.
template <class T, class ReadRange, class ReadCell>
int64_t TQZUnionDataEngine::ReadBlock(int32_t token, int64_t start, std::span<T> values,
                                      TQZNullsBatch nulls, T nullValue, ReadRange&& readRange,
                                      ReadCell&& readCell) {
  CheckNullsBatch(values.size(), nulls.size());
  // The whole block under the state lock: an input's close waits for it.
  std::shared_lock guard(StateLock());
  const TColumns* columns = nullptr;
  const void* state = nullptr;
  const bool ready = token >= 0 && StateLocked(columns, state);
  const auto* result = static_cast<const TResult*>(state);
  const size_t m = values.size();
  int64_t nullCount = 0;
  auto putNulls = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      values[k] = nullValue;
      if (!nulls.empty()) nulls[k] = 1;
    }
    nullCount += static_cast<int64_t>(to - from);
  };
  // The order of the test matters: without a layout or a run result is null and must not be
  // followed.
  if (!ready || result->Ends.empty()) {
    putNulls(0, m);
    return nullCount;
  }
  const std::vector<int64_t>& ends = result->Ends;
  size_t i = 0;
  while (i < m) {
    const int64_t r = start + static_cast<int64_t>(i);
    if (r < 0) {  // the rows before the first
      // A block from row -2 with five values has two places before the first row; they become null
      // and the loop goes on at row 0.
      const size_t to = std::min(m, i + static_cast<size_t>(-r));
      putNulls(i, to);
      i = to;
      continue;
    }
    const int32_t t = InputOfRow(ends, r);
    if (t < 0) {  // beyond the last row
      putNulls(i, m);
      break;
    }
    const auto ti = static_cast<size_t>(t);
    // Up to the end of the input or of the block, whichever comes first. With ends 2, 2, 4, four
    // values from row 1 give two rows of input 0 (1 and 2), then two of input 2 (3 and 4).
    const size_t count =
        static_cast<size_t>(std::min<int64_t>(ends[ti], start + static_cast<int64_t>(m) - 1) - r) +
        1;
    IQZDataSource* source = nullptr;
    int64_t sourceRow = 0;
    int32_t column = -1;
    // Whether there is a source column depends on the input and the token but not on the row, so
    // one Locate at the first row decides for the whole stretch.
    if (!Locate(*columns, result, r, token, source, sourceRow, column) || !source ||
        sourceRow < 0 || column < 0) {
      putNulls(i, i + count);
      i += count;
      continue;
    }
    const std::span<T> part = values.subspan(i, count);
    // An empty span cannot be cut at i, so the absence of flags is passed on as an empty batch.
    const TQZNullsBatch partNulls = nulls.empty() ? TQZNullsBatch() : nulls.subspan(i, count);
    CheckInputOpen(source);
    // Read as the cell reads of the source convert (a column of another type as T).
    Ref<IQZValuesReader> reader;
    GetTypedColumnReader(source, column, BatchDataType<T>(), nullptr, reader);
    // Without a typed reader the cells are read one by one from the source directly. Going through
    // GetValueAs... of this engine would take the state lock a second time on this thread.
    if (reader) {
      nullCount += readRange(*reader, sourceRow, part, partNulls);
    } else {
      nullCount += ReadCellsBatch(sourceRow, part, partNulls, nullValue, [&](int64_t row, T& v) {
        return readCell(source, row, column, v);
      });
    }
    i += count;
  }
  return nullCount;
}

int64_t TQZUnionDataEngine::ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                                            TQZNullsBatch nulls) {
  return ReadBlock<double>(
      token, start, values, nulls, kNullFloat,
      [](IQZValuesReader& reader, int64_t first, TQZFloatBatch v, TQZNullsBatch n) {
        return ReadFloatBatch(reader, first, v, n);
      },
      [](IQZDataSource* s, int64_t row, int32_t c, double& v) {
        return s->GetValueAsFloat(row, c, v);
      });
}

int64_t TQZUnionDataEngine::ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                                              TQZNullsBatch nulls) {
  return ReadBlock<int64_t>(
      token, start, values, nulls, 0,
      [](IQZValuesReader& reader, int64_t first, TQZIntegerBatch v, TQZNullsBatch n) {
        return ReadIntegerBatch(reader, first, v, n);
      },
      [](IQZDataSource* s, int64_t row, int32_t c, int64_t& v) {
        return s->GetValueAsInteger(row, c, v);
      });
}

// Views need an owner: texts read cell by cell are moved into store, and a view stays good only as
// long as the store, or for a batch read possibly the input itself, keeps the characters.
int64_t TQZUnionDataEngine::ReadStringValues(int32_t token, int64_t start, TQZStringBatch values,
                                             TQZNullsBatch nulls, TQZStringBatchStore& store) {
  std::string text;
  return ReadBlock<std::string_view>(
      token, start, values, nulls, std::string_view(),
      [&](IQZValuesReader& reader, int64_t first, TQZStringBatch v, TQZNullsBatch n) {
        return ReadStringBatch(reader, first, v, store, n);
      },
      [&](IQZDataSource* s, int64_t row, int32_t c, std::string_view& v) {
        // The text was moved into the store by the row before, which leaves its content
        // unspecified, so it is emptied before use.
        text.clear();
        if (!s->GetValueAsString(row, c, text)) return false;
        // An empty text takes no place in the store. It still returns true, so it stays distinct
        // from a null.
        v = text.empty() ? std::string_view()
                         : std::string_view(store.emplace_back(std::move(text)));
        return true;
      });
}

void TQZUnionDataEngine::AdjustRowCount(int64_t& rowCount) {
  std::shared_lock guard(StateLock());
  // The last end is the number of the last row, so ends 2, 2, 4 make five rows; -1, from inputs
  // without rows, makes none.
  rowCount = fResult && !fResult->Ends.empty() ? fResult->Ends.back() + 1 : 0;
}

void TQZUnionDataEngine::ReleaseResults() {
  TQZCustomUnionDataEngine::ReleaseResults();
  ChangeResult({}, [&] {
    fResult = nullptr;
    return nullptr;
  });
}

// ---------------------------------------------------------------------------------------
// The enrichment

void TQZEnrichDataEngine::CheckLinks() {
  if (!Links()) return;
  Links()->ResolveColumns();
  // Each joined key column is compared with the main table's column in the same link, so a link
  // without one cannot be used as a key and raises.
  for (const std::vector<int32_t>& row : Links()->GetMergedLinks())
    if (row.empty() || row[0] < 0) CreateSenderError(this, SEnrichLinkWithoutMain)->Raise();
}

void TQZEnrichDataEngine::Verify() {
  TQZCustomUnionDataEngine::Verify();
  CheckLinks();
}

namespace {

// One joined table's keys and its index during a run: the group each main row's key falls in
// (-1 none) and the table's rows of each group ascending.
struct TEnrichTable {
  // Entry k of Main and entry k of Joined are one pair of key columns, and both carry the same
  // type.
  TQZJoinKeySide Main;
  TQZJoinKeySide Joined;
  TQZJoinKeyIndex Index;
  // The rows of group g are Rows[Start[g]] up to, but not including, Rows[Start[g + 1]], so Start
  // has one entry more than there are groups. With Start 0, 2, 3 group 0 has two rows and group 1
  // has one.
  std::vector<int64_t> Start, Rows;
  // The allocator leaves the entries unset on resize, sparing a pass over all main rows; an entry
  // may be read only after FindRows has written its chunk.
  std::vector<int32_t, TQZUninitializedAllocator<int32_t>> Partner;
  Ref<IQZProgressTrackerProcess> Progress;
  bool Finished = false;
  int64_t Matches(int32_t g) const noexcept {
    return g < 0 ? 0 : Start[static_cast<size_t>(g) + 1] - Start[static_cast<size_t>(g)];
  }
};

}  // namespace

// Keeps every main row, with or without matches, in three steps: index the joined tables by their
// keys, find the group of each main row and count the output rows, then store where each output
// row comes from. Each return before ChangeResult, as after a cancel, publishes nothing.
void TQZEnrichDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  // Checked again at the start of the run, since the code below uses row[0] of each link as a
  // column of the main table without another test.
  CheckLinks();
  if (!Links()) return;
  auto result = std::make_shared<TResult>();
  for (const Ref<IQZTuneDataSource>& tuned : InputDataSources())
    result->Sources.push_back(Ref<IQZDataSource>(tuned));
  const size_t inputs = result->Sources.size();
  // A missing or closed input counts as one without rows. A closed joined table therefore matches
  // nothing, and a closed main table gives an empty output.
  auto rowsOf = [](IQZDataSource* s) { return s && s->get_Active() ? s->get_RowCount() : 0; };
  IQZDataSource* mainSource = inputs > 0 ? result->Sources[0].get() : nullptr;
  const int64_t mainRows = rowsOf(mainSource);
  const TQZLinkRows links = Links()->GetMergedLinks();
  auto typeOf = [this](int32_t t, int32_t c) {
    Ref<IQZColumnInfos> list = InputColumns(t);
    return list && c >= 0 && c < list->get_Count() ? list->ColumnInfoAt(c)->get_DataType() : dtNone;
  };
  // Every joined table with keys indexed on the process pool.
  std::vector<std::unique_ptr<TEnrichTable>> tables(inputs);
  std::vector<Ref<IQZWorkItem>> tasks;
  for (size_t t = 1; t < inputs; ++t) {
    auto table = std::make_unique<TEnrichTable>();
    table->Main.Source = mainSource;
    table->Joined.Source = result->Sources[t].get();
    for (const std::vector<int32_t>& row : links) {
      // A link that this table takes no part in is no key for it, so each joined table can have
      // key columns of its own.
      if (t >= row.size() || row[t] < 0) continue;
      table->Main.Columns.push_back(row[0]);
      table->Joined.Columns.push_back(row[t]);
      // Both sides get the one type, since the two columns may differ and their keys can be
      // compared only in a common form.
      const TQZDataType type =
          LinkKeyType(typeOf(0, row[0]), typeOf(static_cast<int32_t>(t), row[t]));
      table->Main.Types.push_back(type);
      table->Joined.Types.push_back(type);
    }
    // Without a key there is nothing to match by: tables[t] stays null, the table is marked as not
    // mapped below, and its columns read as null.
    if (table->Main.Columns.empty()) continue;
    const int64_t rows = rowsOf(table->Joined.Source);
    if (run)
      run->CreateChildProcess(table->Progress,
                              Format(SEnrichIndexing, {static_cast<int64_t>(t - 1)}), 0, nullptr);
    // A step a row for the index, then the rows' sort by group as the last fifth of it (1.2 x
    // the rows in all).
    if (table->Progress) table->Progress->StartProcess(rows + rows / 5);
    // The pointer stays good when the unique_ptr is moved into tables further down, as the object
    // itself does not move; tables outlives the tasks that are waited for below.
    TEnrichTable* work = table.get();
    // For 1000 rows the process gets 1200 steps, 200 of them for the sort. The count is capped so
    // that it fits the 32-bit argument of Step.
    const auto sortSteps = static_cast<int32_t>(std::min<int64_t>(rows / 5, 2147483647));
    tasks.push_back(TQZThreadPool::GetGlobal()->QueueExecutable([work, sortSteps] {
      int64_t done = 0;
      IQZProgressTrackerProcess* step = work->Progress.get();
      // Returning true from the callback stops the build, which happens when Step refuses to go
      // on. The first call reports nothing, since no rows have been done by then; each later one
      // reports the chunk before it.
      work->Finished = work->Index.Build(work->Joined, work->Main, [&] {
        const int64_t before = done;
        done += 0x10000;
        return step && before > 0 && !step->Step(0x10000);
      });
      if (!work->Finished) return;
      GroupRows(work->Index.Groups(), work->Index.GroupCount(), work->Start, work->Rows);
      // The sort's fifth of the progress; a cancel there leaves the run without a result too.
      if (step && !step->Step(sortSteps)) {
        work->Finished = false;
        return;
      }
      if (step) step->Complete(kNoStatuses);
    }));
    tables[t] = std::move(table);
  }
  // The result's step is shown while the indexes are still being made.
  Ref<IQZProgressTrackerProcess> build;
  if (run) run->CreateChildProcess(build, "Build result data set", 0, nullptr);
  // Everything the tasks wrote (Finished, Start, Rows) may be read here only after this wait,
  // which also brings an error of a task onto this thread.
  WaitForAllAndRaise(tasks);
  // Leaves out the tables without keys, so a place in this list is not a port index.
  std::vector<TEnrichTable*> keyed;  // in port order
  for (const auto& table : tables) {
    if (!table) continue;
    if (!table->Finished) return;  // cancelled: no result of this run
    keyed.push_back(table.get());
  }

  if (build) build->StartProcess(mainRows);
  // The main rows in chunks on the process pool: each chunk finds its rows' groups in every
  // table and counts its output rows, then fills its own range of the maps; the progress steps
  // and their cancel come between rounds of chunks on this thread.
  constexpr int64_t kChunkRows = 0x10000;
  // Rounded up: 150000 main rows make three chunks, the last one cut to its real end by chunkEnd.
  // No main rows make no chunks, and the loops below do nothing.
  const int64_t chunks = (mainRows + kChunkRows - 1) / kChunkRows;
  const int64_t workers = std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount());
  // A round is the unit between two looks at the cancel: large enough to keep the workers busy,
  // small enough to stop soon. Eight workers take 32 chunks at a time.
  const int64_t perRound = workers * 4;
  auto chunkEnd = [&](int64_t c) { return std::min(mainRows, (c + 1) * kChunkRows); };
  // Sized before the tasks start, so each chunk can write its own range of the vector without a
  // lock.
  for (TEnrichTable* table : keyed) table->Partner.resize(static_cast<size_t>(mainRows));
  // The output rows of main row m: the product of the match counts above 1; false on an
  // overflow.
  auto combosOf = [&](int64_t m, int64_t& combos) {
    // Counts of 2, 0 and 3 give 2 * 3 = 6 rows: a table without a match does not remove the main
    // row but stands beside it as nulls, so the product is at least 1.
    combos = 1;
    for (const TEnrichTable* table : keyed) {
      const int64_t n = table->Matches(table->Partner[static_cast<size_t>(m)]);
      if (n > 1 && __builtin_mul_overflow(combos, n, &combos)) return false;
    }
    return true;
  };
  // Entry c + 1 first takes the number of rows of chunk c and then the running sum: chunks of 5, 7
  // and 4 rows give 0, 5, 12, 16. Entry c is then where chunk c starts to write, and the last
  // entry is the total.
  std::vector<int64_t> chunkStart(static_cast<size_t>(chunks) + 1, 0);
  std::atomic<bool> overflow{false};
  for (int64_t first = 0; first < chunks; first += perRound) {
    const int64_t count = std::min(perRound, chunks - first);
    // Reports the round that has just ended, which is why the first pass skips it; the last round
    // is covered by Complete.
    if (build && first > 0 && !build->Step(static_cast<int32_t>(perRound * kChunkRows))) return;
    RunPoolTasks(count, workers, [&](int64_t k) {
      const int64_t c = first + k;
      const int64_t begin = c * kChunkRows, end = chunkEnd(c);
      for (TEnrichTable* table : keyed)
        table->Index.FindRows(table->Main, begin, end, table->Partner.data() + begin);
      int64_t rows = 0, combos = 0;
      // An overflow is only noted in the task; the error is raised after the rounds, on the thread
      // of the run.
      for (int64_t m = begin; m < end; ++m)
        if (!combosOf(m, combos) || __builtin_add_overflow(rows, combos, &rows))
          overflow.store(true, std::memory_order_relaxed);
      chunkStart[static_cast<size_t>(c) + 1] = rows;
    });
  }
  // An addition that must overflow, used to raise the same error as the sums below.
  if (overflow.load()) CheckedAdd(std::numeric_limits<int64_t>::max(), 1, this);
  for (int64_t c = 0; c < chunks; ++c)
    chunkStart[static_cast<size_t>(c) + 1] = CheckedAdd(chunkStart[static_cast<size_t>(c) + 1],
                                                        chunkStart[static_cast<size_t>(c)], this);
  const int64_t total = chunkStart.back();
  // The last look at the cancel before the maps, which may need eight bytes per output row and
  // table, are allocated.
  if (CancelAsked(build.get())) return;
  result->Maps.assign(inputs, {});
  // Tells tables that can supply cells from those without keys; ColumnOfToken reads it to make the
  // columns of the latter null.
  result->Mapped.assign(inputs, 0);
  if (inputs > 0) result->Mapped[0] = 1;
  for (size_t t = 1; t < inputs; ++t) result->Mapped[t] = tables[t] ? 1 : 0;
  // Every main row gives one output row (no guide matches it more than once): output row r is
  // main row r, and a guide's row behind it the one row of the group main row r falls in. No
  // maps then: the groups of the main rows and the row of each group. A guide of more groups
  // than there are main rows takes the maps (its groups' rows would outweigh them).
  bool groupsFit = true;
  for (size_t t = 1; t < inputs; ++t)
    if (tables[t] && static_cast<int64_t>(tables[t]->Index.GroupCount()) > mainRows)
      groupsFit = false;
  // Each main row gives at least one output row, so equal totals mean that each gives exactly one.
  if (total == mainRows && groupsFit) {
    result->MainDirect = true;
    result->Partners.resize(inputs);
    result->FirstRows.resize(inputs);
    for (size_t t = 1; t < inputs; ++t) {
      if (!tables[t]) continue;
      TEnrichTable& table = *tables[t];
      std::vector<int64_t>& first = result->FirstRows[t];
      first.resize(table.Index.GroupCount());
      // Only the first row of a group is kept. A group of several rows may exist here, but no main
      // row falls in it, or the total would be larger.
      for (size_t g = 0; g < first.size(); ++g) first[g] = table.Rows[table.Start[g]];
      result->Partners[t] = std::move(table.Partner);
    }
    if (build) build->Complete(kNoStatuses);
    result->Rows = total;
    const std::vector<Ref<IQZDataSource>> sources = result->Sources;
    ChangeResult(sources, [&] {
      fResult = std::move(result);
      return fResult.get();
    });
    if (run) run->Complete(kNoStatuses);
    return;
  }
  for (size_t t = 0; t < inputs; ++t)
    if (result->Mapped[t]) result->Maps[t].resize(static_cast<size_t>(total));
  std::vector<int64_t*> keyedMaps;
  // Walks the ports in the same order and skips the same tables as keyed does, so keyedMaps[k]
  // belongs to keyed[k].
  for (size_t t = 1; t < inputs; ++t)
    if (tables[t]) keyedMaps.push_back(result->Maps[t].data());
  int64_t* mainMap = inputs > 0 ? result->Maps[0].data() : nullptr;
  // The second pass needs no lock: chunk c writes only the output rows from chunkStart[c] up to
  // chunkStart[c + 1], a range counted from the same groups that are walked again here.
  RunPoolTasks(chunks, workers, [&](int64_t c) {
    // The combinations of each main row in nested order: the first joined table outermost,
    // each table's rows ascending; a table without a match one null row.
    const size_t n = keyed.size();
    std::vector<int64_t> start(n), count(n), at(n);
    auto out = static_cast<size_t>(chunkStart[static_cast<size_t>(c)]);
    for (int64_t m = c * kChunkRows; m < chunkEnd(c); ++m) {
      int64_t combos = 0;
      // The result can be ignored, as an overflow has already ended the run in the counting pass.
      combosOf(m, combos);
      for (size_t k = 0; k < n; ++k) {
        const int32_t g = keyed[k]->Partner[static_cast<size_t>(m)];
        count[k] = keyed[k]->Matches(g);
        // The -1 is a mere filler: a main row without a group has count 0, and the loop below
        // tests the count before it uses the start.
        start[k] = g < 0 ? -1 : keyed[k]->Start[static_cast<size_t>(g)];
        at[k] = 0;
      }
      for (int64_t i = 0; i < combos; ++i, ++out) {
        mainMap[out] = m;
        for (size_t k = 0; k < n; ++k)
          keyedMaps[k][out] =
              count[k] == 0 ? -1 : keyed[k]->Rows[static_cast<size_t>(start[k] + at[k])];
        // Counts on like an odometer, the last table fastest. For two tables with 2 and 3 matches
        // the positions are 00, 01, 02, 10, 11, 12. Tables with at most one match have nothing to
        // turn and are skipped.
        for (size_t k = n; k-- > 0;) {
          if (count[k] <= 1) continue;
          if (++at[k] < count[k]) break;
          at[k] = 0;
        }
      }
    }
  });
  if (build) build->Complete(kNoStatuses);
  result->Rows = total;
  const std::vector<Ref<IQZDataSource>> sources = result->Sources;
  ChangeResult(sources, [&] {
    fResult = std::move(result);
    return fResult.get();
  });
  if (run) run->Complete(kNoStatuses);
}

// Finds the one table that supplies a column in all rows. A linked column comes from the main
// table, whose value exists even where a joined table has no match; an unlinked one comes from its
// own table. False means that no cell of the column has a source.
bool TQZEnrichDataEngine::ColumnOfToken(const TColumns& columns, const TResult& result,
                                        int32_t token, size_t& table, int32_t& column) {
  int32_t t = 0;
  if (token < 0) return false;
  if (token < columns.LinkCount) {
    const std::vector<int32_t>& link = columns.LinkRows[static_cast<size_t>(token)];
    column = link.empty() ? -1 : link[0];
  } else {
    const size_t u = static_cast<size_t>(token - columns.LinkCount);
    if (u >= columns.Unlinked.size()) return false;
    t = columns.Unlinked[u].first;
    column = columns.Unlinked[u].second;
  }
  table = static_cast<size_t>(t);
  return table < result.Sources.size() && result.Mapped[table];
}

bool TQZEnrichDataEngine::Locate(const TColumns& columns, const void* state, int64_t row,
                                 int32_t token, IQZDataSource*& source, int64_t& sourceRow,
                                 int32_t& column) {
  const auto* result = static_cast<const TResult*>(state);
  size_t t = 0;
  // The row is checked before SourceRow is asked, as that looks up the stored row numbers of the
  // run.
  if (row < 0 || row >= result->Rows || !ColumnOfToken(columns, *result, token, t, column))
    return false;
  source = result->Sources[t].get();
  // Negative where the main row has no match in table t; CellIn turns that into a null.
  sourceRow = result->SourceRow(t, row);
  return true;
}

// In contrast to the union, one source serves the whole block, so table, column and reader are
// settled once. Then the rows are read as one range (main table, one output row each), through a
// list of row numbers, or cell by cell when the source has no typed reader.
template <class T, class ReadRange, class ReadRows, class ReadCells>
int64_t TQZEnrichDataEngine::ReadBlock(int32_t token, int64_t start, std::span<T> values,
                                       TQZNullsBatch nulls, T nullValue, ReadRange&& readRange,
                                       ReadRows&& readRows, ReadCells&& readCells) {
  CheckNullsBatch(values.size(), nulls.size());
  const size_t m = values.size();
  // The block under the state lock: an input's close waits for it.
  std::shared_lock guard(StateLock());
  const TColumns* columns = nullptr;
  const void* state = nullptr;
  size_t t = 0;
  int32_t column = -1;
  const auto* result =
      token >= 0 && StateLocked(columns, state) ? static_cast<const TResult*>(state) : nullptr;
  IQZDataSource* source = result && ColumnOfToken(*columns, *result, token, t, column)
                              ? result->Sources[t].get()
                              : nullptr;
  if (!source || column < 0) {  // no run, or a column no cell of which has a source
    for (size_t i = 0; i < m; ++i) {
      values[i] = nullValue;
      if (!nulls.empty()) nulls[i] = 1;
    }
    return static_cast<int64_t>(m);
  }
  CheckInputOpen(source);
  // Read as the cell reads of the source convert (a column of another type as T).
  Ref<IQZValuesReader> reader;
  GetTypedColumnReader(source, column, BatchDataType<T>(), nullptr, reader);
  if (!reader) {
    // Keeping the shared lock while the cell reads take it again could hang on a writer waiting
    // between the two. After this line result and source may no longer be used, as a close or a
    // new run can replace them.
    guard.unlock();  // each cell takes the lock itself
    return readCells();
  }
  if (result->MainDirect && t == 0) {
    // The block's main rows are its own output rows: one batch of those inside, nulls around.
    const int64_t first = std::clamp<int64_t>(start, 0, result->Rows);
    const int64_t last = std::clamp<int64_t>(start + static_cast<int64_t>(m), 0, result->Rows);
    int64_t nullCount = 0;
    for (size_t i = 0; i < m; ++i) {
      const int64_t r = start + static_cast<int64_t>(i);
      if (r >= first && r < last) continue;
      values[i] = nullValue;
      if (!nulls.empty()) nulls[i] = 1;
      ++nullCount;
    }
    if (last > first) {
      const auto at = static_cast<size_t>(first - start);
      const auto count = static_cast<size_t>(last - first);
      nullCount += readRange(*reader, first, values.subspan(at, count),
                             nulls.empty() ? TQZNullsBatch() : nulls.subspan(at, count));
    }
    return nullCount;
  }
  std::vector<int64_t> rows(m);
  for (size_t i = 0; i < m; ++i) {
    const int64_t r = start + static_cast<int64_t>(i);
    // Gives -1 for places outside the output, the same mark as for a main row without a match, so
    // both reach the row reader alike.
    rows[i] = r >= 0 && r < result->Rows ? result->SourceRow(t, r) : -1;
  }
  return readRows(std::span<const int64_t>(rows), *reader);
}

// The last lambda names the inherited method with its class, which calls that version directly; a
// plain call would come back here and never end.
int64_t TQZEnrichDataEngine::ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                                             TQZNullsBatch nulls) {
  return ReadBlock<double>(
      token, start, values, nulls, kNullFloat,
      [](IQZValuesReader& reader, int64_t first, TQZFloatBatch v, TQZNullsBatch n) {
        return ReadFloatBatch(reader, first, v, n);
      },
      [&](std::span<const int64_t> rows, IQZValuesReader& reader) {
        return ReadRowsFloatBlock(rows, reader, values, nulls);
      },
      [&] { return TQZImplements::ReadFloatValues(token, start, values, nulls); });
}

int64_t TQZEnrichDataEngine::ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                                               TQZNullsBatch nulls) {
  return ReadBlock<int64_t>(
      token, start, values, nulls, 0,
      [](IQZValuesReader& reader, int64_t first, TQZIntegerBatch v, TQZNullsBatch n) {
        return ReadIntegerBatch(reader, first, v, n);
      },
      [&](std::span<const int64_t> rows, IQZValuesReader& reader) {
        return ReadRowsIntegerBlock(rows, reader, values, nulls);
      },
      [&] { return TQZImplements::ReadIntegerValues(token, start, values, nulls); });
}

// The store is shared by all three ways of reading, so texts that need an owner end up in the
// caller's store whichever way is taken.
int64_t TQZEnrichDataEngine::ReadStringValues(int32_t token, int64_t start, TQZStringBatch values,
                                              TQZNullsBatch nulls, TQZStringBatchStore& store) {
  return ReadBlock<std::string_view>(
      token, start, values, nulls, std::string_view(),
      [&](IQZValuesReader& reader, int64_t first, TQZStringBatch v, TQZNullsBatch n) {
        return ReadStringBatch(reader, first, v, store, n);
      },
      [&](std::span<const int64_t> rows, IQZValuesReader& reader) {
        return ReadRowsStringBlock(rows, reader, values, store, nulls);
      },
      [&] { return TQZImplements::ReadStringValues(token, start, values, nulls, store); });
}

void TQZEnrichDataEngine::AdjustRowCount(int64_t& rowCount) {
  std::shared_lock guard(StateLock());
  // Rows is set in both forms of the result, with and without maps, so the count does not depend
  // on which one the run chose.
  rowCount = fResult ? fResult->Rows : 0;
}

void TQZEnrichDataEngine::ReleaseResults() {
  TQZCustomUnionDataEngine::ReleaseResults();
  ChangeResult({}, [&] {
    fResult = nullptr;
    return nullptr;
  });
}

// ---------------------------------------------------------------------------------------
// Stored forms and registration

#define QZ_UNION_PROPERTIES(Class, Prefix)                                                     \
  QZ_PUBLISHED_PROPERTIES(                                                                     \
      Class,                                                                                   \
      Prop<&Class::GetUsePrefixes, &Class::SetUsePrefixes>("UsePrefixes")                      \
          .Default(false)                                                                      \
          .Caption(                                                                            \
              "Использовать префиксы при формировании имени и метки результирующего столбца"), \
      Prop<&Class::GetNamePrefix, &Class::SetNamePrefix>("NamePrefix")                         \
          .Default(Prefix)                                                                     \
          .Caption("Result column name prefix"),                                               \
      Prop<&Class::GetDisplayNamePrefix, &Class::SetDisplayNamePrefix>("DisplayNamePrefix")    \
          .Default(Prefix)                                                                     \
          .Caption("Result column caption prefix"),                                            \
      ChildElement<&Class::LoadLinks, &Class::SaveLinks>(                                      \
          "Links", &TQZColumnsMultiLinks::PublishedSchemeType, false, true)                    \
          .Caption("Связи столбцов"))
// The second argument is the default of both the name prefix and the caption prefix of the node.
QZ_UNION_PROPERTIES(TQZUnionDataEngine, "Union")
QZ_UNION_PROPERTIES(TQZEnrichDataEngine, "Enrich")
#undef QZ_UNION_PROPERTIES

void RegisterUnionNodes() {
  RegisterPublishedClass<TQZUnionDataEngine>();
  RegisterPublishedClass<TQZEnrichDataEngine>();
  RegisterVendorClass<TQZUnionDataEngineVendor>(ModelComponentEngineVendors(), gUnionVendorReg);
  RegisterVendorClass<TQZEnrichDataEngineVendor>(ModelComponentEngineVendors(), gEnrichVendorReg);
}

void FinalizeUnionNodes() noexcept {
  // The vendors are withdrawn before the published types of the engines are released.
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gUnionVendorReg, &gEnrichVendorReg});
  // The function is noexcept, so an exception leaving it would end the program; a failed release
  // is passed over instead.
  try {
    ReleasePublishedClassTypes<TQZEnrichDataEngine>();
    ReleasePublishedClassTypes<TQZUnionDataEngine>();
  } catch (...) {
  }
}

}  // namespace qz
