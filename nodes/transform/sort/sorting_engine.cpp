/*
 * Runs the sort node: it turns keys and settings into a row permutation and lets the output read
 * the input through it. Setters store under fLock and report the change after releasing it; a
 * change of the keys also rewrites the usage of the column settings. A run sorts and stores the
 * permutation, which AdjustRowCount then hands to the output when its row count is asked for, and
 * ReleaseResults drops it. Preview does the same sort on the tuned input but keeps its own result.
 * Disposal clears fColumns, so methods that use the keys test it first.
 */
#include "nodes/transform/sort/sorting_engine.h"

#include <algorithm>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/text/locale_format.h"
#include "core/text/strutils.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "core/values/value_convert.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "nodes/transform/row_mapping.h"

namespace qz {

namespace {

// Filled by RegisterSortingNode and used by FinalizeSortingNode to withdraw the vendor.
TQZRegisteredSingletonRegistration gSortingVendorReg;

}  // namespace

TQZSortingEngine::TQZSortingEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor), fColumns(New<TQZSortingColumnCollection>(this)) {
  // The callback captures the bare engine pointer, so DoDispose has to clear it before the
  // collection is freed.
  fColumns->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) {
    SortingColumnsChanged();
  };
}

Ref<IQZSortingColumnCollection> TQZSortingEngine::get_SortingColumns() {
  // Nil once the engine is disposed.
  return fColumns
             ? Ref<IQZSortingColumnCollection>(static_cast<IQZSortingColumnCollection*>(fColumns))
             : nullptr;
}

TQZSortingBufferingType TQZSortingEngine::GetBufferingType() const {
  std::lock_guard guard(fLock);
  return fBufferingType;
}

void TQZSortingEngine::SetBufferingType(TQZSortingBufferingType value) {
  {
    // The inner scope ends the lock before Changed(). fLock is not recursive, so a listener
    // reading a setting back on this thread would otherwise block on it.
    std::lock_guard guard(fLock);
    if (fBufferingType == value) return;
    fBufferingType = value;
  }
  Changed();
}

int32_t TQZSortingEngine::GetBufferDepth() const {
  std::lock_guard guard(fLock);
  return fBufferDepth;
}

void TQZSortingEngine::SetBufferDepth(int32_t value) {
  // Checked before the lock and before any store: -1 raises and leaves the old depth, 0 is
  // accepted.
  if (value < 0) CreateMoreOrEqualError(this, "BufferDepth", value, 0)->Raise();
  {
    std::lock_guard guard(fLock);
    if (fBufferDepth == value) return;
    fBufferDepth = value;
  }
  Changed();
}

void TQZSortingEngine::set_BufferWhole(bool value) {
  // Writing false matters only when the type is sbtWhole, which then becomes sbtDefault; any other
  // type is kept as it is.
  if (value == get_BufferWhole()) return;
  SetBufferingType(value ? sbtWhole : sbtDefault);
}

bool TQZSortingEngine::GetLocaleAware() const {
  std::lock_guard guard(fLock);
  return fLocaleAware;
}

void TQZSortingEngine::SetLocaleAware(bool value) {
  {
    std::lock_guard guard(fLock);
    if (fLocaleAware == value) return;
    fLocaleAware = value;
  }
  Changed();
}

void TQZSortingEngine::LoadLocaleAware(bool value) {
  std::lock_guard guard(fLock);
  fLocaleAware = value;
}

Ref<TQZBaseIntCachedArray> TQZSortingEngine::Rows() const {
  std::lock_guard guard(fLock);
  return fRows;
}

TQZUsageType TQZSortingEngine::ColumnUsage(const std::string& name) {
  return fColumns && fColumns->FindSortItem(name) ? utActive : utUnspecified;
}

Ref<IQZTuneColumnDefsVendor> TQZSortingEngine::ColumnDefsVendorOfKind() {
  return SortingColumnDefsVendor();
}

HRESULT TQZSortingEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // A disposed engine does not create the plug again after DoDispose has freed it; the request
  // goes on to the inherited lookup.
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZSortingEngine::SortingColumnsChanged() {
  // Changed() runs first and without fLock held; the column settings are brought into line
  // afterwards.
  Changed();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs || !fColumns) return;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    const TQZUsageType usage = ColumnUsage(def->get_Name());
    // Only differing usages are written. With the single key City and columns City and Id, City
    // becomes utActive and Id utUnspecified, and a second pass writes nothing.
    if (def->get_UsageType() != usage) def->set_UsageType(usage);
  }
}

const TQZLocaleSettings* TQZSortingEngine::FormatSettings() {
  std::lock_guard guard(fLock);
  // Looked up on the first call and then kept until disposal. A shared settings reference in the
  // scope wins over plain settings, and without either, or without a scope, the shared defaults
  // serve.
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
  return &fFormatSettings->Settings;
}

void TQZSortingEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  if (process) process->StartProcess(100);
  const TQZLocaleSettings* settings =
      GetLocaleAware() ? FormatSettings() : &InvariantLocaleSettings();
  // Starts from the last run's array, nil on the first run. The kernel takes the reference itself
  // and may change what it points to, so the result is stored back below.
  Ref<TQZBaseIntCachedArray> rows = Rows();
  IQZDataSource* source = static_cast<IQZDataSource*>(InputDataSource().get());
  SortDataSource(source, fColumns, rows, settings, GetBufferingType(), GetBufferDepth(),
                 process.get());
  // A cancelled run leaves before fRows is assigned and before the process is completed.
  if (ProcessCancelled(process.get())) return;
  {
    std::lock_guard guard(fLock);
    fRows = rows;
  }
  if (process) process->Complete(kNoStatuses);
}

// The stored preview is cleared first, so an inactive input, a failed sort or a cancellation
// leaves it empty instead of showing the previous result.
Variant TQZSortingEngine::Preview(int32_t maxRowCount) {
  {
    std::lock_guard guard(fLock);
    fLastPreview = {};
  }
  Ref<IQZTuneDataSource> tuned = get_TuneDataSource();
  if (!tuned || !tuned->get_Active()) CreateSenderError(this, SSortInputNotActive)->Raise();
  IQZDataSource* source = static_cast<IQZDataSource*>(tuned.get());
  Ref<IQZProgressTrackerProcess> process;
  StartProcess(process, "Data sorting preview");
  if (process) process->StartProcess(100);
  const TQZLocaleSettings* settings =
      GetLocaleAware() ? FormatSettings() : &InvariantLocaleSettings();
  // A separate array, so a preview never touches the permutation of the last run.
  Ref<TQZBaseIntCachedArray> rows;
  SortDataSource(source, fColumns, rows, settings, GetBufferingType(), GetBufferDepth(),
                 process.get());
  if (ProcessCancelled(process.get())) return Variant::Array(varVariant, {});
  // Nil rows mean the input's own order, so the count comes from the input and position k is row
  // k.
  const int64_t n = rows ? rows->Count() : source->get_RowCount();
  // Clamped to 0..n: with 3 rows, a request for 10 shows 3 and a request for -5 shows none.
  const int64_t shown = std::min<int64_t>(n, std::max<int32_t>(0, maxRowCount));
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  const int32_t columns = defs->get_Count();
  TQZSortingPreview last;
  for (int32_t c = 0; c < columns; ++c) last.Columns.push_back(defs->ColumnInfoAt(c)->get_Name());
  std::vector<Variant> found;
  for (int64_t k = 0; k < shown; ++k) {
    // Maps the output position to an input row: with rows 2, 0, 1 the first row shown is input row
    // 2.
    const int64_t r = rows ? (*rows)[k] : k;
    std::vector<Variant> row(static_cast<size_t>(columns));
    for (int32_t c = 0; c < columns; ++c) {
      Variant v = source->AsVariant(r, c);
      if (IsStringVarType(v.ValueType())) {
        std::string text = VarToStr(v);
        if (static_cast<int32_t>(text.size()) > kSortPreviewMaxTextLength) {
          TruncateTextInPlace(text, kSortPreviewMaxTextLength);
          v = Variant(text);
        }
      }
      // Data is one flat list, row after row: with 3 columns, the value of row 1, column 2 is at 1
      // * 3 + 2 = 5. The copy has to be taken before v is moved into the row.
      last.Data.push_back(v);
      row[static_cast<size_t>(c)] = std::move(v);
    }
    found.push_back(Variant::Array(varVariant, std::move(row)));
  }
  {
    // Published in one step after all rows are read, so a reader gets the empty preview or the
    // finished one.
    std::lock_guard guard(fLock);
    fLastPreview = std::move(last);
  }
  if (process) process->Complete(kNoStatuses);
  return Variant::Array(varVariant, std::move(found));
}

TQZSortingPreview TQZSortingEngine::get_LastPreview() {
  std::lock_guard guard(fLock);
  return fLastPreview;
}

void TQZSortingEngine::AdjustRowCount(int64_t& rowCount) {
  TQZImplements::AdjustRowCount(rowCount);
  // The output takes the permutation when it opens (nil: the input's own order).
  Ref<TQZBaseIntCachedArray> rows = Rows();
  // HandRowMapping comes first in the condition that matters: it is called with nil rows as well,
  // so the output is told of the input's own order. The inherited count is replaced only when a
  // mapping was taken and rows exist.
  if (OutputPort() && HandRowMapping(OutputPort()->get_DerivedDataSource().get(), rows.get()) &&
      rows)
    rowCount = rows->Count();
}

void TQZSortingEngine::ReleaseResults() {
  Ref<TQZBaseIntCachedArray> rows;
  {
    std::lock_guard guard(fLock);
    // Taken out under the lock and emptied outside it. The array is shared, so whoever still holds
    // it from Rows() sees it become empty too.
    rows = std::move(fRows);
  }
  if (rows) rows->set_Count(0);
  TQZImplements::ReleaseResults();
}

void TQZSortingEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  // The member is nulled before the collection is freed, and the callback is cleared in between,
  // so freeing the items cannot call back into an engine being disposed.
  if (TQZSortingColumnCollection* c = std::exchange(fColumns, nullptr)) {
    c->OnUpdate = nullptr;
    c->Free();
  }
  TQZImplements::DoDispose();
  // Taken only after the inherited disposal, which therefore runs without fLock held.
  std::lock_guard guard(fLock);
  fFormatSettings = nullptr;
  fRows = nullptr;
}

// A missing element clears the keys, so loading over an engine that has some does not keep them.
void TQZSortingEngine::LoadSortingColumns(IQZConfigReaderElement* parent) {
  if (!fColumns) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("SortingColumns"))
    fColumns->LoadConfig(child.get());
  else
    fColumns->Clear();
}

// The element is written even for an empty list; after disposal nothing is written.
void TQZSortingEngine::SaveSortingColumns(IQZConfigWriterElement* parent) {
  if (!fColumns) return;
  Ref<IQZConfigSchemeType> type = TQZSortingColumnCollection::PublishedSchemeType();
  fColumns->SaveConfig(parent->get_Elements()->Add("SortingColumns", type.get()).get());
}

namespace {
Ref<IQZConfigSchemeType> SortingColumnsType() {
  return TQZSortingColumnCollection::PublishedSchemeType();
}
}  // namespace

// The defaults repeat the field initialisers in the class (sbtDefault, 12, true) and should change
// together with them. The buffering type loads through its normal setter, so a differing value
// reports a change; LocaleAware loads without one.
QZ_PUBLISHED_PROPERTIES(
    TQZSortingEngine,
    ChildElement<&TQZSortingEngine::LoadSortingColumns, &TQZSortingEngine::SaveSortingColumns>(
        "SortingColumns", &SortingColumnsType, false, true)
        .Caption("Список сортируемых полей"),
    ::qz::Prop<&TQZSortingEngine::GetBufferingType, &TQZSortingEngine::SetBufferingType>(
        "SortingBufferingType")
        .Default(sbtDefault)
        .Caption("Тип буфера данных"),
    QZ_PROP(BufferDepth).Default(12).Caption("Глубина буфера данных"),
    ::qz::Prop<&TQZSortingEngine::GetLocaleAware, &TQZSortingEngine::LoadLocaleAware>("LocaleAware")
        .Default(true)
        .Caption("Сравнивать с учётом локали"))

// ---------------------------------------------------------------------------------------
// TQZSortingEngineVendor

void TQZSortingEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> SortingColumnDefsVendor() {
  return AnyTypeUnspecifiedOrUsedColumnDefsVendor();
}

// The engine's published form refers to the type of the key collection, so the types and the
// columns are registered before the engine, and the vendor that offers the node comes last.
void RegisterSortingNode() {
  RegisterSortingTypes();
  RegisterSortingColumns();
  RegisterPublishedClass<TQZSortingEngine>();
  RegisterVendorClass<TQZSortingEngineVendor>(ModelComponentEngineVendors(), gSortingVendorReg);
}

void FinalizeSortingNode() noexcept {
  // Undoes the registration in reverse: the vendor goes first, then the engine's type, then the
  // key classes it refers to. A failure to release the engine's type is swallowed, so the
  // remaining steps still run.
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gSortingVendorReg});
  try {
    ReleasePublishedClassTypes<TQZSortingEngine>();
  } catch (...) {
  }
  FinalizeSortingColumns();
  FinalizeSortingTypes();
}

}  // namespace qz
