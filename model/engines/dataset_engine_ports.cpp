/*
 * Resolves an engine port's output or input socket to a typed table view, and drives the output
 * table through a mapping step. Each typed getter chains through a more general one and passes
 * null along, so callers test only the final result. A port's DoSync decodes the state,
 * regenerates the proxy columns, then synchronises the column definitions and finally verifies if
 * asked; the keep flag travels through these calls by reference. The snapshot works apart from the
 * ports: Capture must fill it before Restore has anything to write. The cookie builder's copied
 * list can seed a reader, which checks each index itself.
 */
#include "model/engines/dataset_engine_ports.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"
#include "data/table/derived_types.h"
#include "data/table/proxy_column_infos.h"
#include "data/table/proxy_types.h"

namespace qz {

namespace {

bool IsEmpty(IQZColumnInfos* defs) { return !defs || defs->get_Count() == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZColumnsMappingEngineOutputPort

Ref<IUnknown> TQZColumnsMappingEngineOutputPort::OutputObject() {
  // The output-based getters of the mapping ports all start here, so an override of this method
  // redirects them together.
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket->get_Output() : nullptr;
}

Ref<IQZDataSource> TQZColumnsMappingEngineOutputPort::DataSource() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZDataSource>() : nullptr;
}

Ref<IQZColumnInfos> TQZColumnsMappingEngineOutputPort::get_TargetColumns() {
  Ref<IQZDataSource> source = DataSource();
  return source ? source->get_ColumnDefs() : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZDataSetColumnsMappingEngineOutputPort

Ref<IQZDataSet> TQZDataSetColumnsMappingEngineOutputPort::DataSet() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZDataSet>() : nullptr;
}

Ref<IQZProxyColumnInfos> TQZDataSetColumnsMappingEngineOutputPort::GetSourceColumns() {
  Ref<IQZDataSet> set = DataSet();
  return set ? set->get_ProxyColumnInfos() : nullptr;
}

void TQZDataSetColumnsMappingEngineOutputPort::DoSync(uint8_t state, bool& keep) {
  TQZMappingSyncLevels levels;
  // A state the decoder refuses returns before the output is looked up, leaving keep as the caller
  // passed it.
  if (!DecodeMappingSyncState(state, levels)) return;
  Ref<IQZDataSet> set = DataSet();
  if (!set) return;
  set->GenerateProxyColumnInfos(levels.generation, keep);
  // Tests the value generation has just left in keep, not the caller's. Returning here skips
  // verification as well, even for state 2.
  if (keep && fKeepColumnDefs) return;
  // The definitions are looked up only for states 0 and 1; for 2 and 3 the flag is false even when
  // the list is empty. The temporary Ref lives to the end of the full expression, so the raw
  // pointer stays valid during the call.
  const bool empty = state <= 1 && IsEmpty(set->get_ColumnDefs().get());
  set->SyncColumnDefs(levels.options, empty, keep);
  if (levels.verify) set->Verify(nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------------------
// TQZDerivedDataSourceMappingEngineOutputPort

Ref<IQZDerivedDataSource> TQZDerivedDataSourceMappingEngineOutputPort::get_DerivedDataSource() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZDerivedDataSource>() : nullptr;
}

Ref<IQZDerivedDataSourceOutputSocket>
TQZDerivedDataSourceMappingEngineOutputPort::GetDerivedDataSourceSocket() {
  // Asks the socket itself rather than OutputObject, so this can be null while
  // get_DerivedDataSource still answers.
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket.As<IQZDerivedDataSourceOutputSocket>() : nullptr;
}

Ref<IQZProxyColumnInfos> TQZDerivedDataSourceMappingEngineOutputPort::GetSourceColumns() {
  Ref<IQZDerivedDataSource> source = get_DerivedDataSource();
  Ref<IQZDeriveProxyColumnInfos> infos = source ? source->GetDeriveProxyColumnInfos() : nullptr;
  return infos ? Ref<IQZProxyColumnInfos>(infos.get()) : nullptr;
}

void TQZDerivedDataSourceMappingEngineOutputPort::DoSync(uint8_t state, bool& keep) {
  TQZMappingSyncLevels levels;
  if (!DecodeMappingSyncState(state, levels)) return;
  Ref<IQZDerivedDataSource> source = get_DerivedDataSource();
  if (!source) return;
  source->GenerateProxyColumnInfos(levels.generation, keep);
  // Unlike the data set port, the flag depends on the state alone: state 3 passes true here but
  // false there, and existing definitions are not consulted.
  source->SyncColumnDefs(levels.options, state != 2, keep);
  if (levels.verify) source->Verify(nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataSourceEngineInputPort

Ref<IQZTuneDataSource> TQZTuneDataSourceEngineInputPort::get_TuneDataSource() {
  Ref<IQZModelInputSocket> socket = GetInputSocket();
  Ref<IQZTuneDataSourceSocket> tune = socket ? socket.As<IQZTuneDataSourceSocket>() : nullptr;
  return tune ? tune->get_TuneDataSource() : nullptr;
}

Ref<IQZTuneColumnDefs> TQZTuneDataSourceEngineInputPort::get_TuneColumnDefs() {
  Ref<IQZTuneDataSource> source = get_TuneDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZColumnDefsSnapshot

void TQZColumnDefsSnapshot::Capture(IQZColumnInfos* columnDefs, TQZFieldProperties exclude) {
  // Set before the null check, so capturing a null list still leaves a valid, empty snapshot
  // carrying the new exclusions.
  Exclude = exclude;
  Items.clear();
  if (!columnDefs) return;
  const int32_t n = columnDefs->get_Count();
  Items.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZColumnInfo> def = columnDefs->ColumnInfoAt(i);
    TItem item;
    item.Name = def->get_Name();
    item.DisplayName = def->get_DisplayName();
    item.DataType = def->get_DataType();
    item.DataKind = def->get_DataKind();
    item.DefaultUsageType = def->get_DefaultUsageType();
    item.Size = def->get_Size();
    item.UsageType = def->get_UsageType();
    Items.push_back(std::move(item));
  }
}

void TQZColumnDefsSnapshot::Restore(IQZColumnDefs* columnDefs) const {
  if (!columnDefs) return;
  // The update bracket is optional: a list without IQZUpdatable is written directly.
  Ref<IQZUpdatable> updatable = Ref<IQZColumnDefs>(columnDefs).As<IQZUpdatable>();
  Ref<IQZUpdateCookie> cookie;
  if (updatable) updatable->BeginUpdate(cookie);
  try {
    // Definitions are paired by position, not by name. With 5 captured and 3 present, the first 3
    // are written and the last 2 items are ignored.
    const int32_t n = std::min(columnDefs->get_Count(), static_cast<int32_t>(Items.size()));
    for (int32_t i = 0; i < n; ++i) {
      const TItem& item = Items[static_cast<size_t>(i)];
      Ref<IQZColumnDef> def = columnDefs->ColumnDefAt(i);
      if (!Exclude.Contains(fpName)) def->set_Name(item.Name);
      if (!Exclude.Contains(fpDisplayName)) def->set_DisplayName(item.DisplayName);
      if (!Exclude.Contains(fpDataType)) def->set_DataType(item.DataType);
      if (!Exclude.Contains(fpSize)) def->set_Size(item.Size);
      if (!Exclude.Contains(fpDefaultUsageType)) def->set_DefaultUsageType(item.DefaultUsageType);
      if (!Exclude.Contains(fpDataKind)) def->set_DataKind(item.DataKind);
      if (!Exclude.Contains(fpUsageType)) def->set_UsageType(item.UsageType);
    }
    // Runs after the first pass because it corrects the kinds that pass wrote. It ignores an
    // exclusion of fpDataKind, so a carried-over String type replaces a continuous kind even when
    // kinds are excluded.
    if (!Exclude.Contains(fpDataType)) {
      for (int32_t i = 0; i < n; ++i) {
        const TItem& item = Items[static_cast<size_t>(i)];
        Ref<IQZColumnDef> def = columnDefs->ColumnDefAt(i);
        if (item.DataType == dtBoolean || item.DataType == dtString)
          def->set_DataKind(DefaultDataKindOf(item.DataType));
        // Reads the kind back from the definition, so it catches both a captured dkUndefined and
        // one that was already there and excluded from copying.
        if (def->get_DataKind() == dkUndefined)
          def->set_DataKind(DefaultDataKindOf(def->get_DataType()));
      }
    }
  } catch (...) {
    // Closes the bracket before rethrowing, so a failing setter cannot leave the list in its
    // updating state.
    if (updatable) updatable->EndUpdate(cookie, true);
    throw;
  }
  if (updatable) updatable->EndUpdate(cookie, true);
}

// ---------------------------------------------------------------------------------------
// Proxy-column cookie lists

std::vector<Ref<IQZProxyColumnInfoCookie>> TQZProxyColumnInfoListBuilder::Cookies() {
  // The span only views the builder's storage; the returned vector holds its own references, so
  // later additions do not alter it.
  std::span<const Ref<IQZProxyColumnInfoCookie>> items = Items();
  return {items.begin(), items.end()};
}

Ref<IQZProxyColumnInfoCookie> TQZDerivedProxyColumnInfoListReader::Item(int32_t index) const {
  // An empty list refuses every index, 0 included. The access below relies on Raise not returning.
  if (index < 0 || index >= Count())
    CreateIndexError(this, "Items", index, 0, Count() - 1)->Raise();
  return fCookies[static_cast<size_t>(index)];
}

Ref<IQZDeriveProxyColumnInfoCookie> TQZDerivedProxyColumnInfoListReader::DeriveItem(
    int32_t index) const {
  // Going through Item gives the same index error; a null entry within range answers null instead.
  Ref<IQZProxyColumnInfoCookie> cookie = Item(index);
  return cookie ? cookie.As<IQZDeriveProxyColumnInfoCookie>() : nullptr;
}

}  // namespace qz
