/*
 * Writes the rows of a data source to a native data file and publishes the export node with its
 * settings. WriteNativeRows does the writing on one of two paths: it hands over rows already in
 * serialized form when SerializedRowsOf finds them usable, and otherwise writes row by row from
 * the source. On both paths the order is header, preparation, structure, rows, Finish. Execute
 * wraps this in an output that is committed only after a complete run and aborted on cancellation
 * or an exception.
 */
#include "nodes/io/native_export_engine.h"

#include <algorithm>
#include <limits>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "model/ports/tune_data_source.h"
#include "model/vendors/model_vendors.h"
#include "nodes/io/native_import_engine.h"
#include "nodes/io/text_export_engine.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gVendorReg;

Ref<IQZDataSource> SourceOf(const Ref<IQZTuneDataSource>& tuned) {
  return tuned ? Ref<IQZDataSource>(static_cast<IQZDataSource*>(tuned.get())) : nullptr;
}

// A null source, or one without column definitions, gives an empty list.
std::vector<TQZOXDColumnInfo> ColumnsOf(IQZDataSource* source) {
  std::vector<TQZOXDColumnInfo> columns;
  Ref<IQZColumnInfos> infos = source ? source->get_ColumnDefs() : nullptr;
  const int32_t count = infos ? infos->get_Count() : 0;
  for (int32_t c = 0; c < count; ++c) {
    Ref<IQZColumnInfo> d = infos->ColumnInfoAt(c);
    columns.push_back({d->get_Name(), d->get_DisplayName(), d->get_DataType(), d->get_DataKind(),
                       d->get_DefaultUsageType()});
  }
  return columns;
}

}  // namespace

// Passes the largest possible row count, so the result does not depend on a particular source. It
// counts 16 bytes per entry and column: 1000 entries for 3 string columns give 48,000.
int64_t NativeStringCacheBytes(int64_t maxSize, int64_t stringColumns) noexcept {
  const int64_t entries = TQZNativeFileWriter::StringCacheEntries(
      maxSize, std::numeric_limits<int64_t>::max(), stringColumns);
  return entries * stringColumns * 16;
}

// Finds rows that can be written in their serialized form. Rows stays null if there are none, and
// that is what the caller tests; the other fields are filled only on success. Mapping has one
// entry per written column: its own index for a native source, the input's column for a tuned
// view.
TQZSerializedRows SerializedRowsOf(IQZDataSource* source, std::span<const TQZDataType> written) {
  TQZSerializedRows s;
  if (!source) return s;
  Ref<IQZNativeDataSource> native = Ref<IUnknown>(source).As<IQZNativeDataSource>();
  std::vector<int32_t> mapping;
  if (native) {
    for (size_t i = 0; i < written.size(); ++i) mapping.push_back(static_cast<int32_t>(i));
  } else {
    // A tuned view that reads its input's rows one to one (no row list, no node's readers):
    // each of its columns is its linked input column, read as the column's type.
    TQZObject* object = nullptr;
    auto* view =
        TryGetInterfaceObject(source, object) ? dynamic_cast<TQZTuneDataSource*>(object) : nullptr;
    IQZDataSource* input = view ? view->InputDataSource() : nullptr;
    // Row r of the view has to be row r of the input, because the writer will read the input
    // directly and bypass the view. Both must be active and have equal row counts.
    if (!input || !source->get_Active() || !input->get_Active() || view->DirectRows() ||
        view->DataEvents() || input->get_RowCount() != source->get_RowCount())
      return s;
    native = Ref<IUnknown>(input).As<IQZNativeDataSource>();
    mapping = view->ColumnMap();
  }
  if (!native) return s;
  TQZNativeRowLayout layout;
  native->GetRowLayout(layout);
  // The layout's types must fit the written types through the mapping; otherwise the caller falls
  // back to writing row by row.
  if (!TQZNativeFileWriter::ColumnTypesMatch(layout.Types, written, mapping)) return s;
  s.Rows = std::move(native);
  s.Types = std::move(layout.Types);
  s.Mapping = std::move(mapping);
  return s;
}

// Returns false when the process asks to stop, in which case Finish has not run and the caller
// must discard the stream. The source must not be null; process may be.
bool WriteNativeRows(IQZDataSource* source, TQZPlainStream& stream,
                     const TQZNativeExportSettings& s, IQZProgressTrackerProcess* process,
                     bool allowSerialized) {
  const std::vector<TQZOXDColumnInfo> columns = ColumnsOf(source);
  std::vector<TQZDataType> types;
  for (const auto& c : columns) types.push_back(c.DataType);
  // A negative row count is treated as no rows.
  const int64_t rows = std::max<int64_t>(source->get_RowCount(), 0);
  if (process) process->StartProcess(rows / NativeStepRows);

  TQZNativeFileWriter writer(stream, s.Compression, s.StringCacheMaxSize);
  const TQZSerializedRows serialized =
      allowSerialized ? SerializedRowsOf(source, types) : TQZSerializedRows{};
  // Borrowed pointer: serialized holds the reference and has to live until the last row is
  // written.
  IQZNativeDataSource* native = serialized.Rows.get();
  writer.WriteHeader();
  if (native) {
    writer.PrepareNative(native, serialized.Types, serialized.Mapping, rows);
    writer.WriteStructure(columns, rows);
  } else {
    writer.Prepare(source);
    writer.WriteStructureFor(source, rows);
  }
  if (native) {
    if (!writer.WriteNativeRows(0, rows, process)) return false;
  } else {
    // A step after each row whose index is a multiple of NativeStepRows, as the writer's.
    for (int64_t r = 0; r < rows; ++r) {
      writer.WriteRow(r);
      // Row 0 counts as a multiple too, so a cancellation can take effect right after the first
      // row.
      if (process && r % NativeStepRows == 0 && !process->Step(1)) return false;
    }
  }
  writer.Finish();
  return true;
}

// ---------------------------------------------------------------------------------------
// TQZExportNative

TQZExportNative::TQZExportNative(IQZModelComponentEngineVendor* vendor) : TQZForward(vendor) {}

// Returns a copy taken under the lock, so the caller works with one consistent set of values.
TQZNativeExportSettings TQZExportNative::Settings() const {
  std::lock_guard guard(fLock);
  return fSettings;
}

// Stores a setting and reports the change; an equal value does neither. Changed runs after the
// lock is released, so code it reaches can call the getters, which take the same lock.
template <class T, class V>
void TQZExportNative::SetValue(T TQZNativeExportSettings::*field, V value) {
  {
    std::lock_guard guard(fLock);
    if (fSettings.*field == value) return;
    fSettings.*field = T(value);
  }
  Changed();
}

TQZOXDCompression TQZExportNative::get_Compression() { return Settings().Compression; }
void TQZExportNative::set_Compression(TQZOXDCompression value) {
  SetValue(&TQZNativeExportSettings::Compression, value);
}
int32_t TQZExportNative::get_StringCacheMaxSize() { return Settings().StringCacheMaxSize; }
void TQZExportNative::set_StringCacheMaxSize(int32_t value) {
  // Any number of up to 9 digits.
  if (value < 0 || value > kMaxNativeStringCacheSize)
    CreateRangeError(this, "StringCacheMaxSize", value, 0, kMaxNativeStringCacheSize)->Raise();
  SetValue(&TQZNativeExportSettings::StringCacheMaxSize, value);
}
TQZOXDChecksum TQZExportNative::get_WriteChecksum() { return Settings().WriteChecksum; }
void TQZExportNative::set_WriteChecksum(TQZOXDChecksum value) {
  SetValue(&TQZNativeExportSettings::WriteChecksum, value);
}

std::vector<TQZOXDColumnInfo> TQZExportNative::get_ColumnInfos() {
  Ref<IQZDataSource> source = SourceOf(GetExportDataSource());
  return ColumnsOf(source.get());
}

// Fills rows with the first cells as Variants, then shortens the texts. A missing or inactive
// source leaves rows empty, and so does a negative count; asking for 100 of 30 rows gives 30.
void TQZExportNative::Preview(std::vector<std::vector<Variant>>& rows, int32_t count) {
  rows.clear();
  Ref<IQZDataSource> source = SourceOf(GetExportDataSource());
  if (!source || !source->get_Active()) return;
  const std::vector<TQZOXDColumnInfo> columns = ColumnsOf(source.get());
  std::vector<TQZDataType> types;
  for (const auto& c : columns) types.push_back(c.DataType);
  const int64_t n = std::min<int64_t>(std::max(count, 0), source->get_RowCount());
  for (int64_t r = 0; r < n; ++r) {
    rows.emplace_back();
    for (int32_t c = 0; c < static_cast<int32_t>(columns.size()); ++c)
      rows.back().push_back(source->AsVariant(r, c));
  }
  CutPreviewTexts(rows, types);
}

void TQZExportNative::Execute() {
  // One copy serves the whole run, so a setter called meanwhile affects only the next export.
  const TQZNativeExportSettings s = Settings();
  Ref<IQZDataSource> source = SourceOf(GetExportDataSource());
  if (!source) CreateSenderError(this, SNoDataToExport.Text())->Raise();
  // The target is written aside: only the commit below replaces the previous file.
  std::unique_ptr<TQZCustomStreamAdapter> out =
      CreateNativeFileOutput(OpenTargetStream(), s.Compression, s.WriteChecksum);
  bool completed = false;
  try {
    completed = WriteNativeRows(source.get(), *out, s, GetExecutionContext().get());
  } catch (...) {
    // The output is dropped before the same exception goes on to the caller, so a partly written
    // file never reaches Commit.
    out->Abort();
    throw;
  }
  if (!completed) {
    out->Abort();  // cancelled: the previous file stays
    return;
  }
  out->Commit();
}

QZ_PUBLISHED_PROPERTIES(
    TQZExportNative, QZ_PROP_INTF(Compression).Default(dcNone).Caption("Сжатие"),
    QZ_PROP_INTF(StringCacheMaxSize)
        .Default(static_cast<int32_t>(kDefaultNativeStringCacheMaxSize))
        .Caption("Максимальный размер кэша строк"),
    QZ_PROP_INTF(WriteChecksum).Default(wcsCompressedOnly).Caption("Контрольная сумма"))

void RegisterNativeExportNode() {
  RegisterPublishedClass<TQZExportNative>();
  RegisterVendorClass<TQZExportNativeEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

// Each risky step has its own try block, so a failure in one does not keep the later ones from
// running, and no exception leaves this noexcept function, which would end the program. The
// registration is removed from the registry before gVendorReg itself is finalized.
void FinalizeNativeExportNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZExportNative>();
  } catch (...) {
  }
}

}  // namespace qz
