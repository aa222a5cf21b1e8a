/*
 * Puts a node's own column definitions in front of an input table and keeps the two in step. A
 * change of the input arrives through the acceptor and ends in InputChanged; synchronisation
 * matches definitions to input columns by name. Opening turns those names into indexes in
 * fColumnMap, from which CreateColumnReader picks the input column to read. Direct rows and data
 * events go onto a configured source and make an open one rebuild its readers. Statistics
 * questions go to the definitions' vendor, with a fallback when there is none. The normalised
 * source at the end adds collaborators guarded by a mutex.
 */
#include "model/ports/tune_data_source.h"

#include <string>
#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"
#include "data/table/column_readers.h"
#include "data/table/item_infos.h"
#include "model/vendors/column_vendors.h"
#include "storage/hash_sha.h"

namespace qz {

namespace {

// The synchronisation rules of tuned columns: the column rules with names matched without
// regard to letter case; a column made again goes to its input position (only definitions with
// settings are stored, the others are made again when the input is back).
struct TTuneColumnSyncRules : TQZItemSyncRules<TQZTuneColumnDef, IQZColumnInfo> {
  TTuneColumnSyncRules() { addInSourcePlace = true; }
  // Folds the ASCII letters a to z and passes other bytes through, so "Age_1" and "AGE_1" both
  // give the key "AGE_1", while letters outside ASCII still have to agree in case.
  std::string NameKey(const std::string& name) const {
    std::string key = name;
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
  }
};

// SynchronizeSource passes the address of this function to SyncMappedItemsBy, which uses it to get
// from a definition to its mapping to an input column. The cast settles which interface base of
// the definition is handed on.
Ref<IQZColumnInfoMappingTarget> TuneMappingOf(TQZTuneColumnDef* def) {
  return ColumnDefMappingOf(static_cast<IQZTuneColumnDef*>(def));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and the input

TQZTuneDataSource::TQZTuneDataSource(TQZIntfComponent* owner) : TQZForward(owner) {
  CreateAcceptor();
}

TQZTuneDataSource::TQZTuneDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  CreateAcceptor();
}

// Both constructors come through here, so the acceptor exists until DoDispose resets it.
// InputDataSource and SetInputDataSource test it for null because they can still be called after
// that.
void TQZTuneDataSource::CreateAcceptor() {
  TQZDataSourceAcceptorHandlers handlers;
  handlers.OnChange = MakeNotifyMethod<&TQZTuneDataSource::InputChanged>(this);
  fAcceptor = std::make_unique<TQZDataSourceAcceptor>(handlers);
}

void TQZTuneDataSource::DoDispose() {
  // The input is let go first, so that it never calls into a disposed source.
  fAcceptor.reset();
  // The base is disposed while the column map, the reader flags and the data events are still set,
  // so a reader finalised during that step can still be handed back to the events that made it.
  TQZImplements::DoDispose();
  fColumnMap.clear();
  fEventReaders.clear();
  fDirectRows = nullptr;
  fDirectRowsList = nullptr;
  fDataEvents = nullptr;
}

TQZColumnDefs* TQZTuneDataSource::CreateColumnDefs() { return New<TQZTuneColumnDefs>(this); }

// The cast relies on CreateColumnDefs: both versions of it here make a TQZTuneColumnDefs or a
// class derived from it. Any further override has to do the same. Callers check for null because a
// disposed source has no definitions.
TQZTuneColumnDefs* TQZTuneDataSource::TuneColumnDefs() {
  return static_cast<TQZTuneColumnDefs*>(ColumnDefs());
}

Ref<IQZConfigSchemeType> TQZTuneDataSource::ColumnDefsSchemeType() const {
  return TQZTuneColumnDefs::PublishedSchemeType();
}

void TQZTuneDataSource::SetColumnDefsVendor(IUnknown* vendor) {
  if (TQZTuneColumnDefs* defs = TuneColumnDefs()) defs->SetVendorObject(vendor);
}

IQZTuneColumnDefsVendor* TQZTuneDataSource::ColumnDefsVendor() {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  return defs ? defs->TuneVendor() : nullptr;
}

bool TQZTuneDataSource::SetInputDataSource(IQZDataSource* source) {
  if (!fAcceptor) return false;
  // The links go before the change (the names stay): each is found again by name.
  return fAcceptor->SetDataSource(source, [this](IQZDataSource* next) {
    if (IsDisposed() && !next) return;
    if (TQZTuneColumnDefs* defs = TuneColumnDefs())
      for (int32_t i = 0, n = defs->GetCount(); i < n; ++i) defs->TuneDefAt(i)->DropInputLink();
  });
}

void TQZTuneDataSource::InputChanged() {
  if (IsDisposed()) return;
  // A source that is already open keeps its configured state when the input reports a change; a
  // source below dssActive recomputes it first, so that listeners told by Changed find the new
  // state.
  if (State() < dssActive) UpdateConfigState(true);
  Changed();
}

bool TQZTuneDataSource::IsInputActive() const {
  IQZDataSource* input = InputDataSource();
  return input && input->get_Active();
}

Ref<IQZTuneColumnDefs> TQZTuneDataSource::GetTuneColumnDefs() {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  return defs ? Ref<IQZTuneColumnDefs>(static_cast<IQZTuneColumnDefs*>(defs)) : nullptr;
}

Ref<IQZDataSource> TQZTuneDataSource::get_InputDataSource() {
  return TQZDataSourceAcceptor::GetDataSource(fAcceptor.get());
}

// ---------------------------------------------------------------------------------------
// Synchronisation

void TQZTuneDataSource::set_SyncThroughColumns(bool value) {
  if (value == fSyncThroughColumns) return;
  // The cookie ties the EndUpdate calls below to this bracket. Both the normal path and the
  // exception path close it, because an update left open would hold back later change reports.
  Ref<IQZUpdateCookie> cookie;
  BeginUpdate(cookie);
  try {
    fSyncThroughColumns = value;
    // The flag is stored before this call, so code that runs during the synchronisation and asks
    // for SyncThroughColumns already sees the new value. Switching off leaves the existing
    // definitions as they are.
    if (value) SynchronizeSource(true, true);
    Changed();
  } catch (...) {
    EndUpdate(cookie, true);
    throw;
  }
  EndUpdate(cookie, true);
}

void TQZTuneDataSource::AutoSynchronize() {
  // This has to come before the count below is taken, since it can empty the list. If three
  // definitions all go, the count is 0 and usage is assigned as for a new list; if one of the
  // three survives, assignUsage is false.
  if (fFollowInput.load()) DropDefinitionsTheInputLacks();
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  SynchronizeSource(!defs || defs->GetCount() == 0, fSyncThroughColumns);
}

void TQZTuneDataSource::FollowReplacedInput() {
  // The flag is set first because AutoSynchronize reads it at once. If the new input has no
  // columns yet, it stays set and a later AutoSynchronize tries again.
  fFollowInput.store(true);
  AutoSynchronize();
}

// Ends in one of three ways: the request is cancelled when there is nothing to follow, kept while
// the input shows no columns, or carried out once and cleared.
void TQZTuneDataSource::DropDefinitionsTheInputLacks() {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  IQZDataSource* input = InputDataSource();
  if (!defs || !input || !fSyncThroughColumns) {
    fFollowInput.store(false);
    return;
  }
  Ref<IQZColumnInfos> columns = input->get_ColumnDefs();
  if (!columns || columns->get_Count() == 0) return;
  // Cleared before the work, so the definitions are dropped at most once per replaced input, even
  // when a step below throws.
  fFollowInput.store(false);
  // Linking only: each definition finds its column in the new input, if it has one.
  SynchronizeSource(false, false);
  defs->BeginUpdate();
  try {
    // Runs from the end because Delete moves later definitions down. Deleting index 1 of 0 to 3
    // turns 2 and 3 into 1 and 2, which an ascending loop would partly skip.
    for (int32_t i = defs->GetCount() - 1; i >= 0; --i) {
      TQZTuneColumnDef* def = defs->TuneDefAt(i);
      // Definitions of another origin and derived ones do not stem directly from an input column,
      // so a missing column is no reason to remove them.
      if (def->OriginType() != iotUnspecified || def->IsDerived()) continue;
      // A stored name alone does not save a definition: the linking pass above must also have
      // found a column for it.
      if (!def->get_InputColumnInfoName().empty() && def->get_InputColumnInfo()) continue;
      defs->Delete(i);
    }
  } catch (...) {
    defs->EndUpdate();
    throw;
  }
  defs->EndUpdate();
}

// With a vendor its answer decides alone and the definition's own Required flag is not consulted;
// that flag counts only when there is no vendor.
bool TQZTuneDataSource::IsDefinitionKept(TQZTuneColumnDef* def) {
  if (IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor())
    return vendor->GetColumnDefRequired(static_cast<IQZTuneColumnDef*>(def));
  return def->get_Required();
}

void TQZTuneDataSource::SynchronizeSource(bool assignUsage, bool through) {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  if (!defs) return;
  IQZDataSource* input = InputDataSource();
  Ref<IQZColumnInfos> inputColumns = input ? input->get_ColumnDefs() : nullptr;
  // Holds a reference to each input column, so the columns stay alive while definitions are added,
  // deleted and linked below, whatever happens to the input's own list meanwhile.
  std::vector<Ref<IQZColumnInfo>> sources;
  if (inputColumns) {
    const int32_t n = inputColumns->get_Count();
    sources.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) sources.push_back(inputColumns->ColumnInfoAt(i));
  }
  TTuneColumnSyncRules rules;
  rules.assignUsage = assignUsage;
  rules.strictTypes = false;
  const TQZSyncItemEvent<TQZTuneColumnDef, IQZColumnInfo> onItem =
      [this](int32_t kind, IQZColumnInfo* column, TQZTuneColumnDef* def) {
        ItemSynchronized(kind, column, def);
      };
  const TQZKeepItemEvent<TQZTuneColumnDef> keep = [this](TQZTuneColumnDef* def) {
    return IsDefinitionKept(def);
  };
  // All changes to the list fall into one update bracket, which is closed on the exception path
  // too, so a failed synchronisation does not leave the definitions locked in an update.
  defs->BeginUpdate();
  try {
    // A null list and an empty one are kept apart here: null says there are no input columns to
    // compare with, while an empty vector is an input whose column list has no entries. Without
    // through the options are empty, which DropDefinitionsTheInputLacks uses to link without
    // adding or deleting.
    SyncMappedItemsBy<TQZTuneColumnDef, IQZColumnInfo>(defs, inputColumns ? &sources : nullptr,
                                                       through ? sioAll : TQZSyncItemsOptions{},
                                                       &TuneMappingOf, rules, onItem, keep);
  } catch (...) {
    defs->EndUpdate();
    throw;
  }
  defs->EndUpdate();
  if (State() < dssActive) UpdateConfigState(true);
}

void TQZTuneDataSource::ItemSynchronized(int32_t kind, IQZColumnInfo* column,
                                         TQZTuneColumnDef* def) {
  // Only additions matter here. One with a definition concerns that single new definition; one
  // with neither definition nor column concerns the list as a whole, and the vendor then sets its
  // defaults. An addition that names a column but no definition is ignored.
  if (kind != sikAdded) return;
  if (def) {
    def->PrepareDefinition();
    return;
  }
  if (column) return;
  // The list got its first definitions.
  if (IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor())
    vendor->PrepareColumnsDefaults(static_cast<IQZTuneColumnDefs*>(TuneColumnDefs()));
}

// ---------------------------------------------------------------------------------------
// State

TQZConfigurableObjectState TQZTuneDataSource::GetConfigurableStateInternal() {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  const int32_t count = defs ? defs->GetCount() : 0;
  IQZDataSource* input = InputDataSource();
  // Definitions without an input may still be linked once one is connected, hence deferred; with
  // no definitions there is nothing to wait for.
  if (!input) return count == 0 ? cosNotConfigured : cosDeferred;
  const bool active = input->get_Active();
  if (count == 0) {
    if (!fSyncThroughColumns) return cosNotConfigured;
    // A closed input may gain columns when it opens, so an empty column list counts against the
    // source only while the input is active.
    if (active) {
      Ref<IQZColumnInfos> columns = input->get_ColumnDefs();
      if (!columns || columns->get_Count() == 0) return cosNotConfigured;
    }
    return cosDeferred;
  }
  // Starts from the best answer and is lowered as unlinked definitions turn up. With an open input
  // a deferred result does not end the loop, because a later definition can still make the source
  // not configured: a missing optional column at 0 and a missing required one at 3 give
  // cosNotConfigured.
  TQZConfigurableObjectState result = cosConfigured;
  for (int32_t i = 0; i < count; ++i) {
    TQZTuneColumnDef* def = defs->TuneDefAt(i);
    const bool linked = !def->get_InputColumnInfoName().empty() && def->get_InputColumnInfo();
    if (linked) continue;
    // A closed input cannot prove that a column is missing, so the first unlinked definition
    // settles the answer.
    if (!active) return cosDeferred;
    const TQZItemOriginType origin = def->OriginType();
    if (!fSyncThroughColumns || def->get_Required() || origin == iotCustom ||
        origin == iotPattern || def->IsDerived())
      return cosNotConfigured;
    result = cosDeferred;
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Column access

void TQZTuneDataSource::PrepareOpen() {
  TQZImplements::PrepareOpen();
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  IQZDataSource* input = InputDataSource();
  Ref<IQZColumnInfos> columns = input ? input->get_ColumnDefs() : nullptr;
  const int32_t count = defs ? defs->GetCount() : 0;
  // Every entry starts as unlinked and is overwritten when its name is found. Definitions linked
  // to input column 2, to nothing and to input column 0 give {2, -1, 0}. Both vectors get one
  // entry per definition, even without an input.
  fColumnMap.assign(static_cast<size_t>(count), -1);
  fEventReaders.assign(static_cast<size_t>(count), false);
  if (!columns) return;
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = defs->TuneDefAt(i)->get_InputColumnInfoName();
    if (name.empty()) continue;
    if (Ref<IQZColumnInfo> column = columns->FindColumnInfo(name))
      fColumnMap[static_cast<size_t>(i)] = column->get_Index();
  }
}

Ref<IQZValuesReader> TQZTuneDataSource::CreateColumnReader(int32_t column, TQZDataType dataType) {
  const auto c = static_cast<size_t>(column);
  if (fEventReaders.size() <= c) fEventReaders.resize(c + 1, false);
  // Reset before a reader is made, so a flag left from an earlier reader cannot send an input
  // reader to the data events for finalisation.
  fEventReaders[c] = false;
  Ref<IQZValuesReader> reader;
  // The data events are asked first and may decline by leaving the reader null; the column is then
  // read from the input, so events can serve just some of the columns.
  if (fDataEvents) {
    fDataEvents->GetColumnReader(reader, column, dataType);
    if (reader) {
      fEventReaders[c] = true;
      return reader;
    }
  }
  IQZDataSource* input = InputDataSource();
  if (!input) CreateSenderError(this, SDataSetNotOpened.Text())->Raise();
  // An unlinked column, or one beyond the map, goes on as -1, and GetTypedColumnReader has to deal
  // with that index. The direct rows are passed as a plain pointer, which is why SetDirectRows
  // finalises the readers before it replaces them.
  const int32_t source = c < fColumnMap.size() ? fColumnMap[c] : -1;
  GetTypedColumnReader(input, source, dataType, fDirectRows.get(), reader);
  return reader;
}

void TQZTuneDataSource::FinalizeColumnReader(int32_t column, IQZValuesReader* reader) {
  const auto c = static_cast<size_t>(column);
  if (c >= fEventReaders.size() || !fEventReaders[c]) return;
  // Cleared before the call, so a second finalisation of the same column does not reach the data
  // events again. Readers taken from the input have no flag and return above.
  fEventReaders[c] = false;
  if (fDataEvents && reader) fDataEvents->FinalizeColumnReader(column, reader);
}

void TQZTuneDataSource::GetRowCount(int64_t& rowCount) {
  // The direct rows take precedence over the input's count: with 3 row indexes chosen from an
  // input of 100 rows the count is 3, before the data events adjust it.
  if (fDirectRows) {
    rowCount = fDirectRows->Count();
  } else if (IQZDataSource* input = InputDataSource()) {
    // A closed input has no count to give (asking raises "not opened"): the count stays as
    // the open work left it.
    if (input->get_Active()) rowCount = input->get_RowCount();
  } else {
    rowCount = -1;
  }
  if (fDataEvents) fDataEvents->AdjustRowCount(rowCount);
}

void TQZTuneDataSource::InternalClose() {
  // The readers are released while the data events that made some of them are still known.
  TQZImplements::InternalClose();
  // What belongs to one opening is dropped here. The data events are left in place, so a reopened
  // source reads through them again, while direct rows have to be set anew.
  fColumnMap.clear();
  fEventReaders.clear();
  fDirectRows = nullptr;
  fDirectRowsList = nullptr;
}

void TQZTuneDataSource::CheckConfiguredForRows() {
  if (GetDataSourceConfigurableState(this) != cosConfigured)
    CreateSenderError(this, SDataSetNotConfigured.Text())->Raise();
}

void TQZTuneDataSource::RefreshRows() {
  // A closed source takes its count and readers when it opens.
  if (State() == dssActive) {
    // The count is taken before the readers are made again, so the new readers and the row count
    // describe the same rows.
    UpdateRowCount();
    CreateColumnReaders();
  }
  DataChanged();
}

void TQZTuneDataSource::SetDirectRows(IArray<int64_t>* rows, bool force) {
  CheckConfiguredForRows();
  // The caller's list, not its copy, tells whether the rows change.
  if (!force && SameInstance(rows, fDirectRowsList.get())) return;
  // The new array is built completely before any member changes. If reading the caller's list
  // throws, the source still has its old rows and readers.
  Ref<TQZBaseIntCachedArray> map;
  if (rows) {
    // An array of the source's own class is shared rather than copied. Any other list is copied,
    // so later changes to it show only after another call; as it is still the same instance, that
    // call needs force.
    if (auto* own = dynamic_cast<TQZBaseIntCachedArray*>(InterfaceToObject(rows))) {
      map = Ref<TQZBaseIntCachedArray>(own);
    } else {
      map = Make<TQZBaseIntCachedArray>();
      const int64_t n = rows->get_Count();
      map->EnsureCapacity(n);
      for (int64_t i = 0; i < n; ++i) map->Add(rows->get_Items(i));
    }
  }
  // Existing readers were made over the old rows, so they are released while fDirectRows still
  // holds those rows.
  if (State() == dssActive) FinalizeColumnReaders();
  fDirectRowsList = Ref<IArray<int64_t>>(rows);
  fDirectRows = std::move(map);
  RefreshRows();
}

void TQZTuneDataSource::SetDataEvents(IQZDerivedDataSourceDataEvents* events, bool force) {
  CheckConfiguredForRows();
  if (!force && SameInstance(events, fDataEvents.get())) return;
  // The readers the old events made are released by them.
  if (State() == dssActive) FinalizeColumnReaders();
  fDataEvents = Ref<IQZDerivedDataSourceDataEvents>(events);
  RefreshRows();
}

// ---------------------------------------------------------------------------------------
// Statistics

HRESULT TQZTuneDataSource::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The interface handed out is the vendor's own and not one of this source. Without a vendor the
  // request fails instead of going to the base class; once disposed, the base class answers.
  if (iid == IQZUniqueValuesBehaviors::IID && !IsDisposed()) {
    if (IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor())
      return vendor->QueryInterface(iid, obj);
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

bool TQZTuneDataSource::IsColumnStatisticsStored(int32_t column) {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  // An index outside the definitions is answered with false here, whereas ColumnNeedsStatistics
  // answers true for it: nothing is stored for such a column, but computing is not ruled out.
  if (!defs || column < 0 || column >= defs->GetCount()) return false;
  return defs->TuneDefAt(column)->StoreItem();
}

bool TQZTuneDataSource::ColumnNeedsStatistics(int32_t column, int32_t mode) {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  if (!vendor || !defs || column < 0 || column >= defs->GetCount()) return true;
  return vendor->GetComputeStatistics(static_cast<IQZTuneColumnDef*>(defs->TuneDefAt(column)),
                                      static_cast<uint8_t>(mode));
}

bool TQZTuneDataSource::get_NullAsValue() {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  return vendor ? vendor->get_NullAsValue() : TQZImplements::get_NullAsValue();
}

TQZStatIndicatorTypes TQZTuneDataSource::GetUsageIndicators(TQZUsageType usageType, uint8_t flag,
                                                            int32_t argument) {
  // The vendor is not given the argument; it reaches only the base class when there is no vendor.
  if (IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor())
    return vendor->GetStatComputedIndicators(usageType, flag);
  return TQZImplements::GetUsageIndicators(usageType, flag, argument);
}

void TQZTuneDataSource::AdjustUsageIndicators(TQZUsageType usageType,
                                              TQZStatIndicatorTypes& indicators) {
  if (IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor())
    vendor->AdjustStatStoredIndicators(usageType, indicators);
}

uint8_t TQZTuneDataSource::GetUniqueValuesCapabilities(TQZUsageType usageType) {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  return vendor ? vendor->GetUniqueValuesCapabilities(usageType) : 0;
}

bool TQZTuneDataSource::GetUsageCapability(TQZUsageType usageType, uint8_t capability) {
  // Each bit of the byte is one capability. With capabilities 5, binary 101, capability 2 gives
  // true and capability 1 gives false. The range test comes first because the byte has no bits
  // from 8 up.
  return capability < 8 && ((GetUniqueValuesCapabilities(usageType) >> capability) & 1) != 0;
}

TQZStatisticsBuilderBehavior TQZTuneDataSource::GetStatisticsBuilderBehavior(TQZUsageType usageType,
                                                                             uint8_t flag) {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  return vendor ? vendor->GetStatisticsBuilderBehavior(usageType, flag) : sbbRebuild;
}

TQZStatisticsBuilderBehaviors TQZTuneDataSource::GetStatisticsBuilderBehaviors(uint8_t flag) {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  if (!vendor) return {sbbRebuild};
  const TQZUsageTypes usages = ContextToUsageTypes(vendor->get_ValidContextUsageTypes());
  const TQZStatisticsBuilderBehaviors all{sbbRebuild, sbbKeepExisting, sbbCompareUnique};
  TQZStatisticsBuilderBehaviors result;
  // The upper bound is included, so utItem is asked too. The loop stops as soon as all three
  // behaviours are in the set, since further usage types could add nothing.
  for (int u = utUnspecified; u <= static_cast<int>(utItem) && result != all; ++u) {
    const auto usage = static_cast<TQZUsageType>(u);
    if (usages.Contains(usage)) result.Include(vendor->GetStatisticsBuilderBehavior(usage, flag));
  }
  return result;
}

bool TQZTuneDataSource::GetUsageKeepExisting(TQZUsageType usageType) {
  return GetStatisticsBuilderBehavior(usageType, 0) == sbbKeepExisting;
}

TQZStatContainerOptions TQZTuneDataSource::GetStatisticsOptions() {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  return vendor ? vendor->get_StatContainerOptions() : TQZImplements::GetStatisticsOptions();
}

void TQZTuneDataSource::GetStatIndicators(TQZStatIndicatorsTable& table, TQZUsageTypes usageTypes,
                                          uint8_t modes) {
  IQZTuneColumnDefsVendor* vendor = ColumnDefsVendor();
  if (!vendor) {
    TQZImplements::GetStatIndicators(table, usageTypes, modes);
    return;
  }
  for (int u = 0; u < kStatUsageTypeCount; ++u) {
    const auto usage = static_cast<TQZUsageType>(u);
    if (!usageTypes.Contains(usage)) continue;
    for (int mode = 0; mode < kStatModeCount; ++mode) {
      // The modes argument is a bit mask: 1 fills mode 0, 2 fills mode 1 and 3 fills both. Table
      // entries of usage types or modes not asked for keep what the caller put there.
      if (modes & (1 << mode))
        table[static_cast<size_t>(u)][static_cast<size_t>(mode)] =
            vendor->GetStatComputedIndicators(usage, static_cast<uint8_t>(mode));
    }
  }
}

// ---------------------------------------------------------------------------------------
// The columns' fingerprint

std::vector<uint8_t> TQZTuneDataSource::GetColumnsHash(TQZUsageTypes usageTypes, uint8_t options) {
  // Options without a known bit would give every column an empty contribution, so they are
  // replaced by name and data type: 0 becomes 3.
  if ((options & (kColumnsHashName | kColumnsHashDataType | kColumnsHashDataKind)) == 0)
    options = kColumnsHashName | kColumnsHashDataType;
  const bool withName = options & kColumnsHashName;
  const bool withType = options & kColumnsHashDataType;
  const bool withKind = options & kColumnsHashDataKind;
  constexpr size_t kRawLimit = 19;
  std::vector<uint8_t> raw;
  raw.reserve(SHA1DigestSize);
  bool hashing = false;
  TQZSHA1Context context;
  std::string contribution;
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  for (int32_t i = 0, n = defs ? defs->GetCount() : 0; i < n; ++i) {
    TQZTuneColumnDef* def = defs->TuneDefAt(i);
    // Columns of other usage types leave no trace, so adding one does not change the fingerprint.
    // The order of the remaining columns does matter, since their bytes are joined in list order.
    if (!usageTypes.Contains(def->get_UsageType())) continue;
    contribution.clear();
    if (withName) {
      contribution = def->Name();
      // Same folding as the name keys of the synchronisation, so renaming "age" to "AGE" keeps the
      // fingerprint.
      for (char& c : contribution)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const size_t nameLength = contribution.size();
    if (withType) contribution.push_back(static_cast<char>(def->get_DataType()));
    if (withKind) contribution.push_back(static_cast<char>(def->get_DataKind()));
    if (!hashing) {
      // With name and type, the columns Age, Income and Region take 4, 7 and 7 bytes and stay raw
      // at 18. A fourth column Id would need 18 + 2 + 1 = 21, which is over 19, so hashing starts
      // with it.
      if (raw.size() + nameLength + 1 <= kRawLimit) {
        raw.insert(raw.end(), contribution.begin(), contribution.end());
        continue;
      }
      // Too long for the raw form: everything from here on is hashed.
      hashing = true;
      QZ_SHA1::Init(context);
      // The raw bytes gathered so far go in first, so the digest covers the contributions of all
      // included columns and not just those after the switch.
      if (!raw.empty()) QZ_SHA1::Update(context, raw.data(), raw.size());
    }
    QZ_SHA1::Update(context, contribution.data(), contribution.size());
  }
  // Short column sets return their plain bytes, and none at all returns an empty vector; the
  // caller must not assume a fixed length.
  if (!hashing) return raw;
  std::vector<uint8_t> digest(SHA1DigestSize);
  QZ_SHA1::Final(digest.data(), context);
  return digest;
}

// ---------------------------------------------------------------------------------------
// The tuned sources of learner nodes

void TQZTuneNormColumnDefs::SetColumnDefsVendor(IQZColumnDefsVendor* vendor) {
  // The vendor is asked for the tune-norm interface, and one that lacks it counts as no vendor.
  // The base class gets the result of that query, so its vendor and fNormVendor refer to the same
  // object or are both null.
  Ref<IQZTuneNormColumnDefsVendor> norm =
      vendor ? Ref<IUnknown>(static_cast<IUnknown*>(vendor)).As<IQZTuneNormColumnDefsVendor>()
             : nullptr;
  TQZTuneColumnDefs::SetColumnDefsVendor(norm.get());
  fNormVendor = std::move(norm);
}

void TQZTuneNormColumnDefs::DoDispose() {
  fNormVendor = nullptr;
  TQZTuneColumnDefs::DoDispose();
}

TQZTuneNormDataSource::TQZTuneNormDataSource(TQZIntfComponent* owner) : TQZForward(owner) {
  Init();
}

TQZTuneNormDataSource::TQZTuneNormDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  Init();
}

void TQZTuneNormDataSource::Init() {
  // The partition settings are held by reference, but the connection point is a plain pointer that
  // DoDispose has to free.
  fLearnPartition = Make<TQZLearnPartitionSettings>();
  fOnPartitionChange = New<TQZNotifyDelegateConnectionPoint>(GetUnknownEntry());
}

// Replaces the definitions class of the base, which the cast in TuneNormColumnDefs depends on. A
// base constructor must not ask for the definitions: virtual calls there do not reach this
// override.
TQZColumnDefs* TQZTuneNormDataSource::CreateColumnDefs() {
  return New<TQZTuneNormColumnDefs>(this);
}

void TQZTuneNormDataSource::DoDispose() {
  {
    // Setters test IsDisposed under this same lock, so a collaborator is either stored before this
    // block and released by it, or refused once the source counts as disposed.
    std::lock_guard<std::mutex> guard(fControlLock);
    fNormalOptions = nullptr;
    fLearnOptions = nullptr;
    fMissingValues = nullptr;  // the engine, when it is the controller
    fRandom = nullptr;
  }
  TQZImplements::DoDispose();
  // Freed after the base has been disposed, then set to null, so NotifyPartitionChange and
  // get_OnPartitionChange find no connection point afterwards.
  if (fOnPartitionChange) fOnPartitionChange->Free();
  fOnPartitionChange = nullptr;
}

void TQZTuneNormDataSource::NotifyPartitionChange() {
  if (fOnPartitionChange) fOnPartitionChange->Notify();
}

Ref<IQZTuneNormColumnDefs> TQZTuneNormDataSource::get_TuneNormColumnDefs() {
  TQZTuneNormColumnDefs* defs = IsDisposed() ? nullptr : TuneNormColumnDefs();
  return defs ? Ref<IQZTuneNormColumnDefs>(static_cast<IQZTuneNormColumnDefs*>(defs)) : nullptr;
}

Ref<IQZLearnPartition> TQZTuneNormDataSource::get_LearnPartition() {
  return fLearnPartition ? Ref<IQZLearnPartition>(fLearnPartition.get()) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZTuneNormDataSource::get_OnPartitionChange() {
  return fOnPartitionChange
             ? Ref<IQZNotifyDelegateConnectionPoint>(
                   static_cast<IQZNotifyDelegateConnectionPoint*>(fOnPartitionChange))
             : nullptr;
}

Ref<IQZNormalDataOptionsController> TQZTuneNormDataSource::get_NormalDataOptionsController() {
  std::lock_guard<std::mutex> guard(fControlLock);
  return fNormalOptions;
}
void TQZTuneNormDataSource::set_NormalDataOptionsController(IQZNormalDataOptionsController* Value) {
  std::lock_guard<std::mutex> guard(fControlLock);
  if (!IsDisposed()) fNormalOptions = Ref<IQZNormalDataOptionsController>(Value);
}
Ref<IQZLearnDataOptionsController> TQZTuneNormDataSource::get_LearnDataOptionsController() {
  std::lock_guard<std::mutex> guard(fControlLock);
  return fLearnOptions;
}
void TQZTuneNormDataSource::set_LearnDataOptionsController(IQZLearnDataOptionsController* Value) {
  std::lock_guard<std::mutex> guard(fControlLock);
  if (!IsDisposed()) fLearnOptions = Ref<IQZLearnDataOptionsController>(Value);
}
Ref<IQZAllowMissingValuesController> TQZTuneNormDataSource::get_AllowMissingValuesController() {
  std::lock_guard<std::mutex> guard(fControlLock);
  return fMissingValues;
}
void TQZTuneNormDataSource::set_AllowMissingValuesController(
    IQZAllowMissingValuesController* Value) {
  std::lock_guard<std::mutex> guard(fControlLock);
  if (!IsDisposed()) fMissingValues = Ref<IQZAllowMissingValuesController>(Value);
}
Ref<IQZRandomConfigurator> TQZTuneNormDataSource::get_RandomConfigurator() {
  Ref<IQZReference> ref;
  {
    std::lock_guard<std::mutex> guard(fControlLock);
    // Only the weak reference is copied under the lock; resolving it happens outside, so the
    // target's code does not run while fControlLock is held. The result is null when none was set
    // or the target is gone.
    ref = fRandom;
  }
  Ref<IUnknown> live = ref ? ref->get_Target() : nullptr;
  return live ? live.As<IQZRandomConfigurator>() : nullptr;
}
void TQZTuneNormDataSource::set_RandomConfigurator(IQZRandomConfigurator* Value) {
  // The weak reference is obtained before the lock is taken, again keeping the configurator's code
  // out of the locked section. A null value clears the stored one.
  Ref<IQZReference> ref = Value ? TryGetReference(Value) : nullptr;
  std::lock_guard<std::mutex> guard(fControlLock);
  if (!IsDisposed()) fRandom = std::move(ref);
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(TQZTuneDataSource,
                        Prop<&TQZTuneDataSource::SyncThroughColumns,
                             &TQZTuneDataSource::StoreSyncThroughColumns>("SyncThroughColumns")
                            .Default(true)
                            .Caption("Автоматическая синхронизация сквозных информационных полей"))

const TQZPublishedClass& TQZTuneNormDataSource::PublishedClass() {
  // Built on the first call and shared from then on; the language makes this initialisation
  // thread-safe. The list of properties is empty, as this class publishes none of its own here.
  static const TQZPublishedClass cls(&TQZTuneNormDataSource::StaticClass, {}, nullptr);
  return cls;
}

void RegisterTuneDataSources() {
  RegisterPublishedClasses<TQZTuneDataSource, TQZTuneNormDataSource>();
}

}  // namespace qz
