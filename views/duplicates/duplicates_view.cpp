#include "views/duplicates/duplicates_view.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "data/table/data_source.h"
#include "model/ports/variables_ports.h"
#include "model/vendors/model_vendors.h"

namespace qz {

TQZDuplicatesView::TQZDuplicatesView(IQZModelComponentEngineVendor* vendor)
    : TQZImplements(vendor, false), fComponentPort(NewPort<TQZComponentInputReferencePort>()) {
  InputPortItems()->AddPortItem(kDuplicatesViewPortName, kDuplicatesViewPortName,
                                static_cast<IQZComponentInputReferencePort*>(fComponentPort));
}

void TQZDuplicatesView::Verify() {
  // A referenced node without groups (not run, or no duplicates node) passes: the view then
  // has no input (PrepareExecute finds no provider).
  Ref<IQZModelComponentEngine> engine =
      fComponentPort ? fComponentPort->GetModelComponentEngine() : nullptr;
  if (!engine) CreateError(SUndefinedDuplicatesComponent)->Raise();
}

void TQZDuplicatesView::PrepareExecute() {
  TQZBrowseView::PrepareExecute();
  Ref<IQZModelComponentEngine> engine =
      fComponentPort ? fComponentPort->GetModelComponentEngine() : nullptr;
  Ref<IQZDuplicatesViewProvider> provider =
      engine ? engine.As<IQZDuplicatesViewProvider>() : nullptr;
  std::lock_guard guard(fDuplicatesLock);
  fProvider = std::move(provider);
}

void TQZDuplicatesView::ReleaseResults() {
  {
    std::lock_guard guard(fDuplicatesLock);
    fSelectedGroup = 0;
    fSelectedValues.clear();
  }
  TQZBrowseView::ReleaseResults();
}

Ref<IQZDuplicatesViewProvider> TQZDuplicatesView::Provider() const {
  std::lock_guard guard(fDuplicatesLock);
  return fProvider;
}

std::string TQZDuplicatesView::get_DuplicateColumnName() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetDuplicateColumnName() : std::string();
}
std::string TQZDuplicatesView::get_DuplicateIndexColumnName() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetDuplicateIndexColumnName() : std::string();
}
std::string TQZDuplicatesView::get_ContradictionColumnName() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetContradictionColumnName() : std::string();
}
std::string TQZDuplicatesView::get_ContradictionIndexColumnName() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetContradictionIndexColumnName() : std::string();
}
std::vector<std::string> TQZDuplicatesView::get_InputColumnNames() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetInputColumnNames() : std::vector<std::string>();
}
std::vector<std::string> TQZDuplicatesView::get_OutputColumnNames() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetOutputColumnNames() : std::vector<std::string>();
}

std::vector<std::string> TQZDuplicatesView::HiddenColumnNames() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  if (!p) return {};
  return {p->GetDuplicateColumnName(), p->GetContradictionColumnName()};
}

Ref<IQZDataSource> TQZDuplicatesView::GetInputDataSource() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetOutputDataSource() : nullptr;
}

void TQZDuplicatesView::SyncViewColumns() {
  TQZBrowseView::SyncViewColumns();
  Ref<IQZDuplicatesViewProvider> p = Provider();
  Ref<IQZDataSource> input = p ? p->GetOutputDataSource() : nullptr;
  Ref<IQZColumnInfos> defs = input ? input->get_ColumnDefs() : nullptr;
  std::vector<int32_t> columns;
  if (defs) {
    for (const std::string& name : p->GetOutputColumnNames()) {
      for (int32_t c = 0; c < defs->get_Count(); ++c) {
        if (defs->ColumnInfoAt(c)->get_Name() != name) continue;
        columns.push_back(c);
        break;
      }
    }
  }
  std::lock_guard guard(fDuplicatesLock);
  fOutputColumns = std::move(columns);
  fSelectedGroup = 0;
  fSelectedValues.clear();
}

namespace {
// The value of an input row's cell through the rows' reader (null for a null cell).
Variant CellValue(const TQZBrowseViewRows& rows, int64_t row, int32_t column) {
  IQZValuesReader* reader = rows.Reader(column);
  return reader->IsNull(row) ? Variant::Null() : reader->AsVariant(row);
}
}  // namespace

std::vector<Variant> TQZDuplicatesView::OutputValues(const TQZBrowseViewRows& rows,
                                                     int64_t row) const {
  std::vector<Variant> values;
  values.reserve(fOutputColumns.size());
  for (int32_t c : fOutputColumns) values.push_back(CellValue(rows, row, c));
  return values;
}

namespace {

bool SameValue(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a == b;
}

}  // namespace

void TQZDuplicatesView::SelectRow(int64_t ARowIndex) {
  TQZBrowseViewDataSource* view = ViewDataSource();
  TQZBrowseViewRowsRef rows = view ? view->Snapshot() : nullptr;
  const int64_t count = rows ? rows->LiveCount() : 0;
  if (ARowIndex != kEmptySelectedRowIndex && (ARowIndex < 0 || ARowIndex >= count))
    CreateRangeError64(this, "ARowIndex", ARowIndex, 0, count)->Raise();
  Ref<IQZDuplicatesViewProvider> p = Provider();
  if (!p) return;
  int64_t group = 0;
  std::vector<Variant> values;
  if (ARowIndex != kEmptySelectedRowIndex) {
    const int64_t source = rows->SourceRow(ARowIndex);
    group = p->GetContradictionGroupIndex(source);
    if (group != 0) {
      std::lock_guard guard(fDuplicatesLock);
      values = OutputValues(*rows, source);
    }
  }
  std::lock_guard guard(fDuplicatesLock);
  fSelectedGroup = group;
  fSelectedValues = std::move(values);
}

std::vector<TQZDuplicatesRowInfo> TQZDuplicatesView::GetDuplicatesStatusRange(int64_t FirstRow,
                                                                              int64_t LastRow) {
  TQZBrowseViewDataSource* view = ViewDataSource();
  // One mapping for the whole answer.
  TQZBrowseViewRowsRef rows = view ? view->Snapshot() : nullptr;
  // Rows of an input that closed since they were taken are no longer its rows.
  if (!rows || !rows->Live()) CreateError(SDataSetNotOpened)->Raise();
  if (FirstRow < 0)
    CreateRangeError64(this, "FirstRow", FirstRow, 0, std::max<int64_t>(rows->Count - 1, 0))
        ->Raise();
  if (LastRow >= rows->Count) LastRow = rows->Count - 1;
  if (LastRow < FirstRow) return {};
  if (LastRow - FirstRow + 1 > kMaxCellsPerRequest)
    CreateRangeError64(this, "LastRow", LastRow, FirstRow, FirstRow + kMaxCellsPerRequest - 1)
        ->Raise();
  Ref<IQZDuplicatesViewProvider> p = Provider();
  if (!p) CreateError(SDataSetNotOpened)->Raise();
  int64_t selectedGroup;
  std::vector<Variant> selected;
  std::vector<int32_t> columns;
  {
    std::lock_guard guard(fDuplicatesLock);
    selectedGroup = fSelectedGroup;
    selected = fSelectedValues;
    columns = fOutputColumns;
  }
  std::vector<TQZDuplicatesRowInfo> out;
  out.reserve(static_cast<size_t>(LastRow - FirstRow + 1));
  // An input that closes under the read (a run of its node overtaking it) answers as a closed
  // input's page: empty; a failure of an input that stays open reaches the caller.
  try {
    ReadStatuses(*rows, *p, FirstRow, LastRow, selectedGroup, selected, columns, out);
  } catch (...) {
    if (rows->Live()) throw;
    return {};
  }
  return out;
}

void TQZDuplicatesView::ReadStatuses(const TQZBrowseViewRows& rows, IQZDuplicatesViewProvider& p,
                                     int64_t FirstRow, int64_t LastRow, int64_t selectedGroup,
                                     const std::vector<Variant>& selected,
                                     const std::vector<int32_t>& columns,
                                     std::vector<TQZDuplicatesRowInfo>& out) {
  for (int64_t r = FirstRow; r <= LastRow; ++r) {
    const int64_t d = rows.SourceRow(r);
    const int64_t c = p.GetContradictionGroupIndex(d);
    const int64_t u = p.GetDuplicateGroupIndex(d);
    TQZDuplicatesRowInfo info;
    info.Status = c < 1 ? (u > 0 ? drsDup : drsNone) : (u > 0 ? drsDupCon : drsCon);
    if (c > 0 && c == selectedGroup && selected.size() == columns.size()) {
      for (size_t k = 0; k < columns.size(); ++k) {
        if (SameValue(CellValue(rows, d, columns[k]), selected[k])) continue;
        info.ContradictionColIndex = columns[k];
        break;
      }
    }
    out.push_back(info);
  }
}

QZ_PUBLISHED_NO_PROPERTIES(TQZDuplicatesView)

// ---------------------------------------------------------------------------------------
// TQZDuplicatesViewEngineVendor

void TQZDuplicatesViewEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelViewVendorDefaultGroup>());
}

void TQZDuplicatesViewEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* /*outputs*/,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZModelInputSocketDefVendor> found;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZComponentInputReferenceSocketDefVendor::IID,
                                                 found);
  Ref<IQZComponentInputReferenceSocketDefBuilder> def =
      QueryInterfaceOrRaise<IQZComponentInputReferenceSocketDefVendor>(found)
          ->GetComponentInputReferenceSocketDefFactory()
          ->CreateComponentInputReferenceSocketDef();
  def->set_EngineGuid(IQZDuplicatesViewProvider::IID);
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
  item->set_Name(kDuplicatesViewPortName);
  item->set_DisplayName(kDuplicatesViewPortName);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

namespace {
TQZRegisteredSingletonRegistration gDuplicatesVendorReg;
constexpr std::string_view kStatusCaptions[] = {"none", "duplicate", "contradiction",
                                                "duplicate and contradiction"};
}  // namespace

void RegisterDuplicatesView() {
  RegisterEnumDescriptions(EnumInfoOf<TQZDuplicatesRowStatus>(), "Duplicates Row Status",
                           kStatusCaptions);
  RegisterPublishedClass<TQZDuplicatesView>();
  RegisterVendorClass<TQZDuplicatesViewEngineVendor>(ModelComponentEngineVendors(),
                                                     gDuplicatesVendorReg);
}

void FinalizeDuplicatesView() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gDuplicatesVendorReg});
  try {
    ReleasePublishedClassTypes<TQZDuplicatesView>();
  } catch (...) {
  }
  try {
    UnregisterEnumDescriptions(EnumInfoOf<TQZDuplicatesRowStatus>());
  } catch (...) {
  }
}

}  // namespace qz
