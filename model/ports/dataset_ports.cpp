/*
 * Connects a port definition, the port made from it and the table that the port owns. A definition
 * turns a set of usage types into a column vendor, under a lock because vendors can be replaced
 * while others read them. A port receives its table at construction, takes vendor and flags from
 * its definition in AfterInitialize, and from then on answers hints, loading, saving and
 * invalidation by forwarding to that table. After disposal the table pointer is null, so the
 * accessors fall back to neutral answers. Registration at the end makes the kinds available and is
 * undone by the finalizer.
 */
#include "model/ports/dataset_ports.h"

#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/registry/registries.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "model/vendors/column_vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDataSourceOutputSocketDef

Ref<IQZColumnDefsVendor> TQZDataSourceOutputSocketDef::StoredColumnDefsVendor() {
  // The reference is copied under the lock, so the caller's vendor stays alive even if
  // set_ValidUsageTypes or DoDispose replaces the field right afterwards.
  std::lock_guard lock(fLock);
  return fColumnDefsVendor;
}

Ref<IQZColumnDefsVendor> TQZDataSourceOutputSocketDef::get_ColumnDefsVendor() {
  // Two calls on a definition without a stored vendor run CreateColumnDefsVendor twice. Leaving
  // the result unstored lets a data set definition keep following its DefaultUsageTypeConfigurable
  // flag until a set is stored explicitly.
  if (Ref<IQZColumnDefsVendor> stored = StoredColumnDefsVendor()) return stored;
  return CreateColumnDefsVendor(DefaultValidUsageTypes());
}

// The set is read back from the vendor and not kept separately, so the two cannot disagree. No
// vendor gives the empty set.
TQZUsageTypes TQZDataSourceOutputSocketDef::get_ValidUsageTypes() {
  Ref<IQZColumnDefsVendor> vendor = get_ColumnDefsVendor();
  return vendor ? vendor->get_ValidUsageTypes() : TQZUsageTypes{};
}

void TQZDataSourceOutputSocketDef::set_ValidUsageTypes(TQZUsageTypes Value) {
  // Created before the lock is taken: CreateColumnDefsVendor is virtual, and fLock is not
  // recursive, so an override that called StoredColumnDefsVendor under the lock would deadlock.
  Ref<IQZColumnDefsVendor> vendor = CreateColumnDefsVendor(Value);
  std::lock_guard lock(fLock);
  fColumnDefsVendor = std::move(vendor);
}

void TQZDataSourceOutputSocketDef::Initialize(IUnknown* AObject) {
  TQZCustomDataSourceOutputSocketDef::Initialize(AObject);
  Ref<IQZDataSourceOutputSocketDef> source =
      QueryInterfaceOrRaise<IQZDataSourceOutputSocketDef>(AObject);
  // Copies the set, not the vendor: this definition builds its own through its own
  // CreateColumnDefsVendor. A source that never stored one still answers its default set, which
  // becomes a stored vendor here, so later changes of the configurable flag no longer show.
  if (source) set_ValidUsageTypes(source->get_ValidUsageTypes());
}

void TQZDataSourceOutputSocketDef::DoDispose() {
  {
    // The inner block releases fLock before the inherited disposal runs, so base code is not
    // entered with the lock held.
    std::lock_guard lock(fLock);
    fColumnDefsVendor.reset();
  }
  TQZImplements::DoDispose();
}

Ref<IQZColumnDefsVendor> TQZDataSetOutputSocketDef::CreateColumnDefsVendor(
    TQZUsageTypes usageTypes) {
  // The flag is read at this moment. To have it count for a stored vendor, set
  // DefaultUsageTypeConfigurable before ValidUsageTypes.
  return FindOutputColumnDefsVendor(usageTypes, fDefaultUsageTypeConfigurable.load())
      .As<IQZColumnDefsVendor>();
}

Ref<IQZColumnDefsVendor> TQZDerivedDataSourceOutputSocketDef::CreateColumnDefsVendor(
    TQZUsageTypes usageTypes) {
  return FindOutputColumnDefsVendor(usageTypes, false).As<IQZColumnDefsVendor>();
}

// ---------------------------------------------------------------------------------------
// TQZCustomDataSourceOutputSocket

Ref<IQZDataSource> TQZCustomDataSourceOutputSocket::get_DataSource() {
  TQZCustomDataSource* table = DataSourceObject();
  return table ? Ref<IQZDataSource>(static_cast<IQZDataSource*>(table)) : nullptr;
}

TQZFieldProperties TQZCustomDataSourceOutputSocket::get_EditableColumnProperties() {
  TQZCustomDataSource* table = DataSourceObject();
  // Each step passes null on, so a missing table, definitions object or vendor, or a vendor
  // without IQZColumnDefsVendor, ends in the general answer.
  Ref<IQZColumnInfos> defs = table ? table->GetColumnDefs() : nullptr;
  Ref<IQZColumnInfosVendor> vendor = defs ? defs->GetColumnInfosVendor() : nullptr;
  Ref<IQZColumnDefsVendor> defsVendor = vendor.As<IQZColumnDefsVendor>();
  // Compares whole sets: {utUnspecified} matches, while utUnspecified together with another usage
  // type does not.
  if (defsVendor && defsVendor->get_ValidUsageTypes() == TQZUsageTypes{utUnspecified}) {
    return kEditableUnspecifiedColumnProperties;
  }
  return kEditableOutputColumnProperties;
}

bool TQZCustomDataSourceOutputSocket::HintAvailable() const noexcept {
  TQZCustomDataSource* table = DataSourceObject();
  // The comparison relies on the declaration order of the states; a state inserted into that
  // enumeration shifts what counts as available.
  return table && table->State() > dssPartlyConfigured;
}

int64_t TQZCustomDataSourceOutputSocket::get_ItemCount() {
  return HintAvailable() ? DataSourceObject()->GetKnownRowCount() : -1;
}

std::vector<TQZOutputSocketHintParameter> TQZCustomDataSourceOutputSocket::get_HintInfo() {
  int64_t rows = -1;
  int64_t columns = -1;
  if (HintAvailable()) {
    rows = DataSourceObject()->GetKnownRowCount();
    columns = DataSourceObject()->ColumnCount();
  }
  // Both entries are present in either case, so readers need not test for them. An open, uncounted
  // table with 5 columns gives Rows -2 and Columns 5; a closed one gives -1 and -1.
  return {{"Rows", rows}, {"Columns", columns}};
}

bool TQZCustomDataSourceOutputSocket::get_InstantItemCount() {
  // Without an open table the count is the constant -1, which needs no counting, hence true.
  return HintAvailable() ? DataSourceObject()->IsRowCountKnown() : true;
}

void TQZCustomDataSourceOutputSocket::DoVerify() {
  if (TQZCustomDataSource* table = DataSourceObject()) {
    VerifyDataSource(table, nullptr, GetUnknownEntry(), false);
  }
}

// ---------------------------------------------------------------------------------------
// TQZDataSourceOutputSocket

void TQZDataSourceOutputSocket::AfterInitialize() {
  TQZImplements::AfterInitialize();
  Ref<IQZDataSourceOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZDataSourceOutputSocketDef>(get_SocketDef());
  TQZDataSource* source = OwnedDataSource();
  if (!def || !source) return;
  // The local reference holds the vendor during the call below, because a definition without a
  // stored one hands out a result it does not keep itself.
  Ref<IQZColumnDefsVendor> vendor = def->get_ColumnDefsVendor();
  source->ColumnDefs()->SetVendor(vendor.get());
}

void TQZDataSourceOutputSocket::LoadDataSource(IQZConfigReaderElement* parent) {
  TQZDataSource* source = OwnedDataSource();
  if (!source) return;  // disposed
  LoadObject(parent, static_cast<IQZConfigPersist*>(source), "DataSource");
}

void TQZDataSourceOutputSocket::SaveDataSource(IQZConfigWriterElement* parent) {
  if (TQZDataSource* source = OwnedDataSource()) {
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(source), "DataSource");
  }
}

// ---------------------------------------------------------------------------------------
// TQZDataSetOutputSocket

namespace {

// The table class chosen here is what the unchecked static_casts in OwnedDataSource, DataSet, View
// and OutputOf rely on. Changing the argument in a port's constructor means changing those casts
// too.
template <class Table>
TQZCustomDataSource* CreateContainedTable(IUnknown* controller) {
  return New<Table>(controller, nullptr);
}

// The data set is stored with the type of the writable derived table (the materialised table
// declares nothing of its own).
Ref<IQZConfigSchemeType> DataSetElementType() { return TQZDataSet::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> DerivedElementType() {
  return TQZDerivedDataSource::PublishedSchemeType();
}

// Caption only; the stored child is named by the "DataSource" literal in the property lists, so
// that literal, not this text, ties a port to saved configurations.
constexpr std::string_view kDataSourceCaption = "Набор данных";

}  // namespace

TQZDataSetOutputSocket::TQZDataSetOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedTable<TQZVariantCachedDataSet>) {}

Ref<IQZDataSet> TQZDataSetOutputSocket::get_DataSet() {
  TQZVariantCachedDataSet* table = DataSet();
  return table ? Ref<IQZDataSet>(static_cast<IQZDataSet*>(table)) : nullptr;
}

bool TQZDataSetOutputSocket::get_AutoMapping() {
  TQZVariantCachedDataSet* table = DataSet();
  return table ? table->GetSyncThroughColumns() : true;
}

void TQZDataSetOutputSocket::AfterInitialize() {
  TQZImplements::AfterInitialize();
  Ref<IQZDataSetOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZDataSetOutputSocketDef>(get_SocketDef());
  if (TQZVariantCachedDataSet* table = DataSet(); def && table) {
    // The flag is copied once. A later set_StrictDataTypes on the definition only changes the
    // definition's field and reaches this table when AfterInitialize runs again.
    table->SetStrictDataTypes(def->get_StrictDataTypes());
  }
}

void TQZDataSetOutputSocket::DoInvalidate() {
  if (TQZVariantCachedDataSet* table = DataSet()) table->InvalidateProxyColumnInfos(true);
}

Ref<IUnknown> TQZDataSetOutputSocket::OutputOf(TQZCustomDataSource* source) {
  return Ref<IUnknown>(static_cast<IQZDataSet*>(static_cast<TQZVariantCachedDataSet*>(source)));
}

QZ_PUBLISHED_PROPERTIES(
    TQZDataSetOutputSocket,
    ChildElement<&TQZDataSetOutputSocket::LoadDataSet, &TQZDataSetOutputSocket::SaveDataSet>(
        "DataSource", &DataSetElementType)
        .Caption(kDataSourceCaption))

// ---------------------------------------------------------------------------------------
// TQZDerivedDataSourceOutputSocket

TQZDerivedDataSourceOutputSocket::TQZDerivedDataSourceOutputSocket(
    IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedTable<TQZDerivedDataSource>) {
  // Both produce types are still dptDefault here, so the view starts with dptDefault.
  // AfterInitialize depends on this: it skips the write when the definition's value equals the one
  // already held.
  WriteProduceType();
}

TQZDerivedProxyProduceType TQZDerivedDataSourceOutputSocket::EffectiveProduceType() const noexcept {
  // With P chosen on the port and Q in the definition the result is P; with dptDefault on the port
  // it is Q; with dptDefault in both it stays dptDefault.
  const TQZDerivedProxyProduceType own = fDefaultProduceType.load();
  return own != dptDefault ? own : fDefinitionProduceType.load();
}

void TQZDerivedDataSourceOutputSocket::WriteProduceType() {
  if (TQZDerivedDataSource* view = View()) view->SetDefaultProduceType(EffectiveProduceType());
}

Ref<IQZDerivedDataSource> TQZDerivedDataSourceOutputSocket::GetDerivedDataSource() {
  TQZDerivedDataSource* view = View();
  return view ? Ref<IQZDerivedDataSource>(static_cast<IQZDerivedDataSource*>(view)) : nullptr;
}

void TQZDerivedDataSourceOutputSocket::set_DefaultProduceType(TQZDerivedProxyProduceType Value) {
  // The exchange stores and compares in one atomic step, so when two threads set the same new
  // value only one goes on to announce it. The test is on the port's own choice: moving from
  // dptDefault to the value the definition already names is announced too, although the effective
  // type stays the same.
  if (fDefaultProduceType.exchange(Value) == Value) return;
  WriteProduceType();
  Changed();
}

bool TQZDerivedDataSourceOutputSocket::get_AutoMapping() {
  TQZDerivedDataSource* view = View();
  return view ? view->GetSyncThroughColumns() : true;
}

void TQZDerivedDataSourceOutputSocket::set_Input(IUnknown* AInput) {
  // The query comes before the check of the view, so an object of the wrong kind raises even on a
  // disposed port.
  Ref<IQZDataSource> source = QueryInterfaceOrRaise<IQZDataSource>(AInput);
  if (TQZDerivedDataSource* view = View()) view->SetInputDataSource(source.get());
}

void TQZDerivedDataSourceOutputSocket::AfterInitialize() {
  TQZImplements::AfterInitialize();
  Ref<IQZDerivedDataSourceOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZDerivedDataSourceOutputSocketDef>(get_SocketDef());
  if (!def) return;
  const TQZDerivedProxyProduceType produce = def->get_DefaultProduceType();
  // WriteProduceType passes on the effective type, so a choice already made on the port survives a
  // new definition value.
  if (fDefinitionProduceType.exchange(produce) != produce) WriteProduceType();
  const bool through = def->get_GenerateThroughColumns();
  // Kept in the port as well as in the view, so the getter still answers once the view is gone.
  fGenerateThroughColumns.store(through);
  if (TQZDerivedDataSource* view = View()) view->SetGenerateThroughColumns(through);
}

void TQZDerivedDataSourceOutputSocket::DoInvalidate() {
  if (TQZDerivedDataSource* view = View()) view->InvalidateProxyColumnInfos(true);
}

Ref<IUnknown> TQZDerivedDataSourceOutputSocket::OutputOf(TQZCustomDataSource* source) {
  return Ref<IUnknown>(
      static_cast<IQZDerivedDataSource*>(static_cast<TQZDerivedDataSource*>(source)));
}

// Only the port's own choice is persisted. The definition's produce type and
// GenerateThroughColumns are left out, since AfterInitialize takes them from the definition again.
QZ_PUBLISHED_PROPERTIES(
    TQZDerivedDataSourceOutputSocket,
    ChildElement<&TQZDerivedDataSourceOutputSocket::LoadView,
                 &TQZDerivedDataSourceOutputSocket::SaveView>("DataSource", &DerivedElementType)
        .Caption(kDataSourceCaption),
    QZ_PROP_INTF(DefaultProduceType).Caption("Тип создания производных столбцов"))

// ---------------------------------------------------------------------------------------
// TQZOutputDataSourceSocket

TQZOutputDataSourceSocket::TQZOutputDataSourceSocket(IQZModelOutputSocketVendor* vendor)
    : TQZBoundaryOutputSocket(vendor, &CreateContainedTable<TQZReferencedDataSource>) {}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// The size matches the Register calls below: 3 kinds with a definition vendor and a port vendor
// each make 6. A further kind needs the number raised by 2.
TQZPortVendorRegistrations<6> gVendorRegs;

}  // namespace

// The output data source port has no entry among the published classes, as it declares no
// published properties. Definition vendors are entered before the port vendors that serve them.
void RegisterDataSetOutputSockets() {
  RegisterPublishedClasses<TQZDataSetOutputSocket, TQZDerivedDataSourceOutputSocket>();
  gVendorRegs.Register<TQZDataSetOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  gVendorRegs.Register<TQZDerivedDataSourceOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  gVendorRegs.Register<TQZOutputDataSourceSocketDefVendor>(ModelOutputSocketDefVendors());
  gVendorRegs.Register<TQZDataSetOutputSocketVendor>(ModelOutputSocketVendors());
  gVendorRegs.Register<TQZDerivedDataSourceOutputSocketVendor>(ModelOutputSocketVendors());
  gVendorRegs.Register<TQZOutputDataSourceSocketVendor>(ModelOutputSocketVendors());
}

void FinalizeDataSetOutputSockets() noexcept {
  // Port vendors first (out of the mapping locator too), then the definition vendors (out of
  // the boundary mapping locators too).
  gVendorRegs.Withdraw();
  // Comes last, so that the vendors able to create these ports are withdrawn before the ports'
  // configuration types go.
  ReleasePublishedClassTypes<TQZDataSetOutputSocket, TQZDerivedDataSourceOutputSocket>();
}

}  // namespace qz
