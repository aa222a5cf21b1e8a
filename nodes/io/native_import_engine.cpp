#include "nodes/io/native_import_engine.h"

#include <algorithm>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "model/vendors/model_vendors.h"
#include "nodes/io/native/native_format.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gVendorReg;

// The rows of a step of the read process, and the rows handed to the table at once: enough
// for the table to read them on every core while the next batch is read, and for the set-up of
// that work to be small beside it (a batch takes some 10 milliseconds, after which the steps
// are taken and a cancel is answered; batches of 65,536 rows read a file a third slower).
constexpr int64_t kProgressRows = 128;
constexpr int64_t kBatchRows = kProgressRows * 2048;

bool IsStringValue(TVarType type) noexcept {
  return type == varOleStr || type == varString || type == varUString;
}

}  // namespace

std::string CutPreviewText(const std::string& text, int32_t limit) {
  // Cheap test first: a text of at most limit bytes has at most limit characters.
  if (static_cast<int64_t>(text.size()) <= limit) return text;
  int64_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const int64_t width = length == 4 ? 2 : 1;  // a pair of UTF-16 units
    if (units + width > limit) break;
    units += width;
    i += std::min(length, text.size() - i);
  }
  if (i >= text.size()) return text;
  return text.substr(0, i) + "\xE2\x80\xA6";
}

void CutPreviewTexts(std::vector<std::vector<Variant>>& rows, std::span<const TQZDataType> types) {
  for (auto& row : rows)
    for (size_t c = 0; c < row.size() && c < types.size(); ++c) {
      if (types[c] != dtString && types[c] != dtVariant) continue;
      const Variant& value = row[c].Deref();
      const TVarType type = value.ValueType();
      if (!IsStringValue(type)) continue;
      if (static_cast<int64_t>(value.RawString().size()) <= kNativePreviewTextLimit) continue;
      row[c] = Variant::String(CutPreviewText(value.RawString()), type);
    }
}

// ---------------------------------------------------------------------------------------
// TQZImportNative

TQZImportNative::TQZImportNative(IQZModelComponentEngineVendor* vendor) : TQZForward(vendor) {}

int32_t TQZImportNative::get_ReadBufferSize() {
  std::lock_guard guard(fLock);
  return fReaderBufferSize;
}

void TQZImportNative::set_ReadBufferSize(int32_t value) {
  {
    std::lock_guard guard(fLock);
    if (fReaderBufferSize == value) return;
    fReaderBufferSize = value;
  }
  Changed();
}

bool TQZImportNative::get_UseChecksum() {
  std::lock_guard guard(fLock);
  return fUseChecksum;
}

void TQZImportNative::set_UseChecksum(bool value) {
  {
    std::lock_guard guard(fLock);
    if (fUseChecksum == value) return;
    fUseChecksum = value;
  }
  Changed();
}

std::vector<TQZOXDColumnInfo> TQZImportNative::ColumnInfos() const {
  std::lock_guard guard(fLock);
  return fColumnInfos;
}

TQZOXDHeaderInformation TQZImportNative::HeaderInfo() const {
  std::lock_guard guard(fLock);
  return fHeaderInfo;
}

int32_t TQZImportNative::RunBufferSize() const noexcept {
  int32_t setting = 0;
  {
    std::lock_guard guard(fLock);
    setting = fReaderBufferSize;
  }
  return NativeReadBufferSize(setting, fFileSize.load());
}

void TQZImportNative::SyncPorts() {
  TQZImportFileModelComponentEngine::SyncPorts();
  fFileSize.store(-1);
  if (IsDisposed()) return;
  Ref<IQZDataSet> table = GetDataSet();
  if (Ref<IQZNativeDataSet> native = table ? Ref<IUnknown>(table).As<IQZNativeDataSet>() : nullptr)
    native->SetNativeSource();
}

std::unique_ptr<TQZNativeFileReader> TQZImportNative::OpenReader(bool forRun,
                                                                 std::vector<std::string>* hints,
                                                                 int32_t* buffer) {
  const std::string name = GetResolvedFileName();
  std::unique_ptr<TQZPlainStream> stream =
      OpenSourceStream(name, {osoBuffered}, forRun ? RunBufferSize() : kDefaultSourceBufferSize);
  if (buffer) {
    const auto* buffered = dynamic_cast<const TQZCustomBufferedStream*>(stream.get());
    *buffer = buffered ? buffered->BufferSize() : 0;
  }
  fFileSize.store(stream->GetSize());
  TQZNativeOpenOptions options;
  options.VerifyChecksum = get_UseChecksum();
  // A hint as the engines tell one: to the open block of queued exceptions (a verification,
  // an edit: the page is told), else to the log.
  options.Hint = [this, hints](const std::string& text) {
    if (hints) hints->push_back(text);
    if (IsQueueExceptionBlockOpen())
      QueueOrRaise(*CreateSenderError(this, text, etHint), false);
    else
      LogHint(text);
  };
  std::unique_ptr<TQZNativeFileReader> reader =
      TQZNativeFileReader::Open(std::move(stream), options);
  {
    std::lock_guard guard(fLock);
    fHeaderInfo = reader->HeaderInfo();
    fColumnInfos = reader->ColumnInfos();
  }
  return reader;
}

bool TQZImportNative::OutputDiffers(const std::vector<TQZOXDColumnInfo>& columns) {
  Ref<IQZDataSet> table = GetDataSet();
  Ref<IQZProxyColumnInfos> proxies = table ? table->get_ProxyColumnInfos() : nullptr;
  const int32_t count = proxies ? proxies->get_Count() : 0;
  if (count != static_cast<int32_t>(columns.size())) return true;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZProxyColumnInfo> p = proxies->ProxyColumnInfoAt(i);
    const TQZOXDColumnInfo& c = columns[static_cast<size_t>(i)];
    if (!p || p->get_NameBase() != c.Name || p->get_DisplayName() != c.DisplayName ||
        p->get_DataType() != c.DataType || p->get_DataKind() != c.DataKind ||
        p->get_DefaultUsageType() != c.DefaultUsageType)
      return true;
  }
  // The mapping: each proxy column fills the table's column of its own type.
  Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
  const int32_t targets = defs ? defs->get_Count() : 0;
  for (int32_t i = 0; i < count && targets > 0; ++i) {
    const int32_t j = proxies->ProxyColumnInfoAt(i)->get_TargetColumnIndex();
    if (j >= targets) return true;
    if (j >= 0 && defs->ColumnInfoAt(j)->get_DataType() != columns[static_cast<size_t>(i)].DataType)
      return true;
  }
  return false;
}

void TQZImportNative::PortStateReached() {
  TQZImportFileModelComponentEngine::PortStateReached();
  if (IsDisposed()) return;
  const std::string name = GetResolvedFileName();
  if (name.empty() || !FileNamesExist(name)) return;
  try {
    ReadHeader();
  } catch (...) {
    // Not a file of ours now: the run and the editor report it.
  }
}

void TQZImportNative::ReadHeader() {
  const TQZOXDHeaderInformation before = HeaderInfo();
  std::unique_ptr<TQZNativeFileReader> reader = OpenReader(false);
  const TQZOXDHeaderInformation& now = reader->HeaderInfo();
  const bool headerChanged = now.Version != before.Version || now.System != before.System ||
                             now.Compression != before.Compression;
  reader.reset();
  if (headerChanged || OutputDiffers(ColumnInfos())) InvalidateDataSet();
}

void TQZImportNative::ReadPreviewRows(std::vector<std::vector<Variant>>& data, int32_t count) {
  data.clear();
  std::unique_ptr<TQZNativeFileReader> reader = OpenReader(false);
  reader->ReadStructure();
  reader->ReadRows(data, std::min<int64_t>(std::max(count, 0), reader->RowCount()));
}

TQZImportNativePreviewData TQZImportNative::PreviewData(int32_t count) {
  // Two steps: the header, then the rows (read at once: back-references resolve among the rows
  // read together). A cancel asked for stops at either.
  TQZImportNativePreviewData preview;
  std::vector<std::vector<Variant>> rows;
  TrackEditorCall(GetScope(), SPreviewProcess, static_cast<IQZImportNative*>(this), 2,
                  [&](TQZEditorSteps& steps) {
                    std::unique_ptr<TQZNativeFileReader> reader = OpenReader(false, &preview.Hints);
                    reader->ReadStructure();
                    preview.TotalRowCount = reader->RowCount();
                    preview.HeaderInfo = reader->HeaderInfo();
                    steps.Step();
                    reader->ReadRows(rows,
                                     std::min<int64_t>(std::max(count, 0), preview.TotalRowCount));
                    steps.Step();
                    CutPreviewTexts(rows, reader->ColumnTypes());
                    preview.ColumnCount = reader->ColumnCount();
                  });
  preview.Data.reserve(rows.size() * static_cast<size_t>(preview.ColumnCount));
  for (auto& row : rows)
    for (Variant& v : row) preview.Data.push_back(std::move(v));
  return preview;
}

void TQZImportNative::DoCreateContext(IQZProxyColumnInfosBuilder* columns,
                                      TQZGenerateProxyMode mode, IQZProgressTrackerProcess*,
                                      std::unique_ptr<TQZImportContext>& context, bool& result) {
  Ref<IQZDataSet> table = GetDataSet();
  auto c =
      std::make_unique<TQZImportNativeContext>(table ? table->get_ProxyColumnInfos() : nullptr);
  if (columns && mode != gpmReviveLinks) {
    const std::string name = GetResolvedFileName();
    if (!FileNamesExist(name)) {
      if (mode == gpmGenerate) VerifyFileNames(name);
    } else {
      // The reader the run goes on with: opened with the run's buffer.
      int32_t buffer = 0;
      std::unique_ptr<TQZNativeFileReader> reader = OpenReader(true, nullptr, &buffer);
      int32_t token = 0;
      for (const TQZOXDColumnInfo& info : reader->ColumnInfos())
        columns->AddColumnTypeKindUsage(++token, info.Name, info.DisplayName, info.DataType,
                                        info.DataKind, info.DefaultUsageType, prtOptional);
      result = false;
      // A pending change opens the file again at the run.
      if (!GetChangePending()) {
        c->Reader = std::move(reader);
        c->ReaderBuffer = buffer;
      }
    }
  }
  context = std::move(c);
}

void TQZImportNative::AdjustAutoStringCache(bool& enabled, int64_t& maxSize) {
  // Strings arrive in the file's own form; a cache of the table's would only cost time.
  enabled = false;
  maxSize = 0;
}

void TQZImportNative::OpenContext(TQZImportContext& context, IQZProgressTrackerProcess*) {
  auto& c = static_cast<TQZImportNativeContext&>(context);
  if (!c.Reader) c.Reader = OpenReader(true, nullptr, &c.ReaderBuffer);
  fLastRunReaderBuffer.store(c.ReaderBuffer);
  c.Reader->ReadStructure();
}

bool TQZImportNative::Eof(TQZImportContext& context) {
  auto& c = static_cast<TQZImportNativeContext&>(context);
  return !c.Reader || c.Reader->Eof();
}

void TQZImportNative::ReadData(IQZDataSet* dataSet, TQZImportContext& context,
                               IQZProgressTrackerProcess* process) {
  auto& c = static_cast<TQZImportNativeContext&>(context);
  if (!c.Reader || !dataSet) return;
  TQZNativeFileReader& reader = *c.Reader;
  const int64_t rows = reader.RowCount();
  if (rows == 0) return;  // no binding, so no type check
  Ref<IQZNativeDataSet> native = Ref<IUnknown>(dataSet).As<IQZNativeDataSet>();
  if (!native) CreateError(SMetadataMismatch)->Raise();
  dataSet->PrepareRowsCapacity(reader.CapacityHint());
  // Target column j is filled from the file column of the proxy column mapped to it.
  Ref<IQZColumnInfos> defs = dataSet->get_ColumnDefs();
  const int32_t count = defs ? defs->get_Count() : 0;
  std::vector<TQZDataType> types(static_cast<size_t>(count));
  for (int32_t j = 0; j < count; ++j) types[j] = defs->ColumnInfoAt(j)->get_DataType();
  std::vector<int32_t> mapping(static_cast<size_t>(count), -1);
  const int32_t proxies = c.ProxyColumns() ? c.GetProxyColumnCount() : 0;
  const std::vector<TQZOXDColumnInfo>& file = reader.ColumnInfos();
  for (int32_t p = 0; p < proxies; ++p) {
    const int32_t j = c.GetColumnIndex(p);
    if (j < 0 || j >= count) continue;
    mapping[static_cast<size_t>(j)] = p;
    // The output columns were made from the file as it was then: a mapped column that the
    // file now holds under another name (renamed, moved) would be filled from that one.
    Ref<IQZProxyColumnInfo> info = c.ProxyColumns()->ProxyColumnInfoAt(p);
    if (info && p < static_cast<int32_t>(file.size()) &&
        info->get_NameBase() != file[static_cast<size_t>(p)].Name)
      CreateErrorFmt(SColumnMappingMismatch,
                     {info->get_NameBase(), file[static_cast<size_t>(p)].Name})
          ->Raise();
  }
  reader.BindTarget(native.get(), types, mapping);
  // One step after every 128th row, taken as the rows reach the table (also inside a batch,
  // whose hand-over a cancellation stops).
  int64_t stepped = reader.RowIndex();
  bool going = true;
  auto step = [&](int64_t rowIndex) {
    const auto steps = static_cast<int32_t>(rowIndex / kProgressRows - stepped / kProgressRows);
    stepped = rowIndex;
    going = !process || process->Step(steps);
    return going;
  };
  while (!reader.Eof()) {
    const int64_t before = reader.RowIndex();
    reader.ReadRows(native.get(), kBatchRows, step);
    c.RowCount += reader.RowIndex() - before;
    if (going) step(reader.RowIndex());
    if (!going) {
      process->CancelProcess(kNoStatuses);
      break;
    }
  }
}

void TQZImportNative::BeginReadProgress(TQZImportContext& context,
                                        IQZProgressTrackerProcess* process) {
  auto& c = static_cast<TQZImportNativeContext&>(context);
  // Started with its steps first; the base's open-ended start then leaves it so.
  if (process && c.Reader) process->StartProcess(c.Reader->RowCount() / kProgressRows);
  TQZImportFileModelComponentEngine::BeginReadProgress(context, process);
}

QZ_PUBLISHED_PROPERTIES(
    TQZImportNative,
    Prop<&TQZImportNative::ReaderBufferSize, &TQZImportNative::set_ReadBufferSize>(
        "ReaderBufferSize")
        .Default(0)
        .Caption("Размер буфера чтения"),
    QZ_PROP_INTF(UseChecksum).Default(true).Caption("Проверять контрольную сумму"))

void RegisterNativeImportNode() {
  RegisterPublishedClass<TQZImportNative>();
  RegisterVendorClass<TQZImportNativeEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

void FinalizeNativeImportNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZImportNative>();
  } catch (...) {
  }
}

}  // namespace qz
