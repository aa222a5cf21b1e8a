/*
 * Shows the rows of a referenced node's duplicates result as a browse view, and tells for a range
 * of rows which groups each is in and where it contradicts the selected row. PrepareExecute
 * resolves the provider from the reference port, SyncViewColumns lays out its output columns,
 * SelectRow stores a row's values in that layout, and GetDuplicatesStatusRange compares rows
 * against them. The provider, layout and selection are shared state under fDuplicatesLock: methods
 * copy the reference under the lock and do the reading outside it.
 */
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
    : TQZForward(vendor, false), fComponentPort(NewPort<TQZComponentInputReferencePort>()) {
  // BuildSocketDefs names its socket with the same constant, so the port and the socket definition
  // stay in step.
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
  // The lookup is finished before the lock is taken, so the lock covers just the swap. A null
  // provider is stored too, which drops the one from an earlier run.
  std::lock_guard guard(fDuplicatesLock);
  fProvider = std::move(provider);
}

void TQZDuplicatesView::ReleaseResults() {
  {
    // The inner scope releases the lock before the base class runs its own release. Provider and
    // layout stay, so the column name getters still answer afterwards.
    std::lock_guard guard(fDuplicatesLock);
    fSelection = nullptr;
  }
  TQZBrowseView::ReleaseResults();
}

// Returns a counted reference, so the caller's provider stays alive even if PrepareExecute
// replaces fProvider during the call.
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

// Hides the two group columns themselves; their index columns are not in the list.
std::vector<std::string> TQZDuplicatesView::HiddenColumnNames() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  if (!p) return {};
  return {p->GetDuplicateColumnName(), p->GetContradictionColumnName()};
}

Ref<IQZDataSource> TQZDuplicatesView::GetInputDataSource() {
  Ref<IQZDuplicatesViewProvider> p = Provider();
  return p ? p->GetOutputDataSource() : nullptr;
}

// Turns the provider's output names into column positions. With input columns A, B, C, D and
// output names D, B, Columns becomes {3, 1} and types holds the types of D and B in that order. A
// name with no match is skipped in both lists, so they stay aligned.
void TQZDuplicatesView::SyncViewColumns() {
  TQZBrowseView::SyncViewColumns();
  Ref<IQZDuplicatesViewProvider> p = Provider();
  Ref<IQZDataSource> input = p ? p->GetOutputDataSource() : nullptr;
  Ref<IQZColumnInfos> defs = input ? input->get_ColumnDefs() : nullptr;
  std::shared_ptr<TOutputLayout> output;
  if (defs) {
    output = std::make_shared<TOutputLayout>();
    std::vector<TQZDataType> types;
    for (const std::string& name : p->GetOutputColumnNames()) {
      for (int32_t c = 0; c < defs->get_Count(); ++c) {
        Ref<IQZColumnInfo> info = defs->ColumnInfoAt(c);
        if (info->get_Name() != name) continue;
        output->Columns.push_back(c);
        types.push_back(info->get_DataType());
        break;
      }
    }
    // The settings are stored before the layout is built because the layout receives a pointer
    // into them; one object then owns both.
    output->FormatSettings = TakeFormatSettings();
    output->Layout = std::make_unique<TQZTupleMetaData>(
        types, output->FormatSettings ? &output->FormatSettings->Settings : nullptr);
  }
  // Layout and selection change under one lock, since the old selection's values were written for
  // the old columns. Without column definitions the layout becomes null and SelectRow can store no
  // selection.
  std::lock_guard guard(fDuplicatesLock);
  fOutput = std::move(output);
  fSelection = nullptr;
}

void TQZDuplicatesView::ReadOutputTuple(const TOutputLayout& output, const TQZBrowseViewRows& rows,
                                        int64_t row, TQZTuple& tuple) {
  // Tuple position k holds column Columns[k] of the source row. Nulls are written explicitly
  // because ReadStatuses reuses one tuple, and a skipped null would leave the previous row's value
  // there.
  for (size_t k = 0; k < output.Columns.size(); ++k) {
    const auto index = static_cast<int32_t>(k);
    IQZValuesReader* reader = rows.Reader(output.Columns[k]);
    if (reader->IsNull(row))
      output.Layout->SetNull(tuple.Data, index);
    else
      output.Layout->SetAsVariant(tuple.Data, index, reader->AsVariant(row));
  }
}

void TQZDuplicatesView::SelectRow(int64_t ARowIndex) {
  TQZBrowseViewDataSource* view = ViewDataSource();
  TQZBrowseViewRowsRef rows = view ? view->Snapshot() : nullptr;
  // With no live rows the count is 0, so any index except kEmptySelectedRowIndex raises.
  const int64_t count = rows ? rows->LiveCount() : 0;
  if (ARowIndex != kEmptySelectedRowIndex && (ARowIndex < 0 || ARowIndex >= count))
    CreateRangeError64(this, "ARowIndex", ARowIndex, 0, count)->Raise();
  Ref<IQZDuplicatesViewProvider> p = Provider();
  if (!p) return;
  std::shared_ptr<TSelection> selection;
  if (ARowIndex != kEmptySelectedRowIndex) {
    // The provider's group lookup and the readers take source row numbers, not positions in the
    // view.
    const int64_t source = rows->SourceRow(ARowIndex);
    const int64_t group = p->GetContradictionGroupIndex(source);
    std::shared_ptr<const TOutputLayout> output;
    {
      std::lock_guard guard(fDuplicatesLock);
      output = fOutput;
    }
    // Group 0 means the row contradicts nothing, so selection stays null and the assignment below
    // clears the previous one.
    if (group != 0 && output) {
      selection = std::make_shared<TSelection>();
      // The selection keeps its own layout, so its values remain readable after SyncViewColumns
      // installs another.
      selection->Output = output;
      selection->Group = group;
      selection->Values = TQZTuple(output->Layout.get());
      ReadOutputTuple(*output, *rows, source, selection->Values);
    }
  }
  std::lock_guard guard(fDuplicatesLock);
  fSelection = std::move(selection);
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
  // Clamping comes before the size check, so an oversized LastRow on a small view is accepted.
  // With 100 rows, 90 to 120 becomes 90 to 99; a FirstRow of 100 gives an empty answer.
  if (LastRow >= rows->Count) LastRow = rows->Count - 1;
  if (LastRow < FirstRow) return {};
  if (LastRow - FirstRow + 1 > kMaxCellsPerRequest)
    CreateRangeError64(this, "LastRow", LastRow, FirstRow, FirstRow + kMaxCellsPerRequest - 1)
        ->Raise();
  Ref<IQZDuplicatesViewProvider> p = Provider();
  if (!p) CreateError(SDataSetNotOpened)->Raise();
  // Taken once, so a SelectRow during the read cannot mix two selections in one answer.
  std::shared_ptr<const TSelection> selection;
  {
    std::lock_guard guard(fDuplicatesLock);
    selection = fSelection;
  }
  std::vector<TQZDuplicatesRowInfo> out;
  out.reserve(static_cast<size_t>(LastRow - FirstRow + 1));
  // An input that closes under the read (a run of its node overtaking it) answers as a closed
  // input's page: empty; a failure of an input that stays open reaches the caller.
  try {
    ReadStatuses(*rows, *p, FirstRow, LastRow, selection.get(), out);
  } catch (...) {
    if (rows->Live()) throw;
    return {};
  }
  return out;
}

void TQZDuplicatesView::ReadStatuses(const TQZBrowseViewRows& rows, IQZDuplicatesViewProvider& p,
                                     int64_t FirstRow, int64_t LastRow, const TSelection* selection,
                                     std::vector<TQZDuplicatesRowInfo>& out) {
  // The compared row's tuple, reused for every row of the selected group.
  TQZTuple row;
  if (selection) row = TQZTuple(selection->Output->Layout.get());
  for (int64_t r = FirstRow; r <= LastRow; ++r) {
    const int64_t d = rows.SourceRow(r);
    const int64_t c = p.GetContradictionGroupIndex(d);
    const int64_t u = p.GetDuplicateGroupIndex(d);
    TQZDuplicatesRowInfo info;
    // Groups count from 1. For example, c=0 and u=4 give drsDup, c=2 and u=0 give drsCon, c=2 and
    // u=4 give drsDupCon, and two zeros give drsNone.
    info.Status = c < 1 ? (u > 0 ? drsDup : drsNone) : (u > 0 ? drsDupCon : drsCon);
    // Values are read just for rows sharing the selected row's contradiction group; the others
    // keep column index -1.
    if (selection && c > 0 && c == selection->Group) {
      const TOutputLayout& output = *selection->Output;
      ReadOutputTuple(output, rows, d, row);
      int32_t column = -1;
      // The column returned is a tuple position and must be mapped back: with Columns {3, 1},
      // position 0 reports column 3. The selected row equals itself and keeps -1.
      if (output.Layout->CompareTuples(row.Data, selection->Values.Data, column) != 0)
        info.ContradictionColIndex = output.Columns[static_cast<size_t>(column)];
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
  // Names the same interface that PrepareExecute asks the referenced engine for.
  def->set_EngineGuid(IQZDuplicatesViewProvider::IID);
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
  item->set_Name(kDuplicatesViewPortName);
  item->set_DisplayName(kDuplicatesViewPortName);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

namespace {
TQZRegisteredSingletonRegistration gDuplicatesVendorReg;
// Captions are matched to the enum by position, so their order must follow TQZDuplicatesRowStatus
// and a new value needs its caption here.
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

// Undoes RegisterDuplicatesView in reverse order, so the vendor is withdrawn before the class
// types it relies on are released.
void FinalizeDuplicatesView() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gDuplicatesVendorReg});
  // Each release has its own try block: an exception leaving a noexcept function would end the
  // process, and a failure here must not skip the enum step.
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
