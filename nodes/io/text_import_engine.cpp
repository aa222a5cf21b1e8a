#include "nodes/io/text_import_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/file_system.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "core/text/collation.h"
#include "core/text/locale_format.h"
#include "core/text/strutils.h"
#include "core/threads/thread_pool.h"
#include "data/extensions/display_format_extension.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/workflow_intf.h"
#include "nodes/io/http_send.h"
#include "nodes/io/matrix_data.h"
#include "nodes/io/native/streams.h"
#include "nodes/io/text_chunks.h"
#include "storage/file_storage_common.h"
#include "storage/local_files.h"
#include "storage/plain_stream.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gVendorReg;

constexpr int32_t kKeyToken = 1000000;
constexpr int32_t kInfoToken = 1000001;
constexpr std::string_view kRowErrorNames[] = {"LINE", "ERROR_MESSAGE", kLogNodeCaption,
                                               kLogNodeGuid};

TQZDataKind DefaultDataKind(TQZDataType type) {
  switch (type) {
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return dkContinuous;
    default:
      return dkDiscrete;
  }
}

void WriteValue(IQZDataSetWriter* writer, int32_t column, const Variant& v) {
  switch (v.ValueType()) {
    case varEmpty:
    case varNull:
      return;
    case varBoolean:
      writer->SetAsBoolean(column, v.RawBoolean());
      return;
    case varInt64:
      writer->SetAsInteger(column, v.RawInt64());
      return;
    case varDouble:
      writer->SetAsFloat(column, v.RawDouble());
      return;
    case varDate:
      writer->SetAsDateTime(column, v.RawDouble());
      return;
    case varString:
      writer->SetAsString(column, v.RawString());
      return;
    default:
      writer->SetAsVariant(column, v);
      return;
  }
}

size_t Utf8Length(uint8_t b) noexcept { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

}  // namespace

std::string TruncateUtf16Units(const std::string& text, int32_t maxUnits) {
  int64_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t len = Utf8Length(static_cast<uint8_t>(text[i]));
    units += len == 4 ? 2 : 1;
    i += len;
  }
  if (units <= maxUnits) return text;
  const int64_t keep = maxUnits - 1;
  int64_t taken = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = Utf8Length(static_cast<uint8_t>(text[i]));
    const int64_t u = len == 4 ? 2 : 1;
    if (taken + u > keep) break;
    taken += u;
    i += len;
  }
  return text.substr(0, i) + "\xE2\x80\xA6";
}

// ---------------------------------------------------------------------------------------
// Column definitions

void TQZTextFileColumnDef::SetFixedPos(int32_t value) {
  if (fFixedPos == value) return;
  fFixedPos = value;
  NotifyChanged();
}

void TQZTextFileColumnDef::SetFixedLen(int32_t value) {
  if (fFixedLen == value) return;
  fFixedLen = value;
  NotifyChanged();
}

bool TQZTextFileColumnDef::IsFixedStored() const {
  auto* defs = dynamic_cast<TQZTextFileColumnDefs*>(ColumnDefs());
  TQZImportTextFile* import = defs ? defs->Import() : nullptr;
  return import && import->Settings().FormatType == ftFixed &&
         const_cast<TQZTextFileColumnDef*>(this)->get_UsageType() != utKey;
}

void TQZTextFileColumnDef::Assign(TQZObject* source) {
  TQZColumnDef::Assign(source);
  if (auto* s = dynamic_cast<TQZTextFileColumnDef*>(source)) {
    fFixedPos = s->fFixedPos;
    fFixedLen = s->fFixedLen;
  }
}

TQZTextFileColumnDefs::TQZTextFileColumnDefs(TQZImportTextFile* import)
    : TQZForward(import, ItemClassOf<TQZTextFileColumnDef>()), fImport(import) {}

Ref<IQZTextFileColumnDef> TQZTextFileColumnDefs::AddTextColumnDef() {
  return Ref<IQZTextFileColumnDef>(static_cast<IQZTextFileColumnDef*>(AddDef()));
}

Ref<IQZTextFileColumnDef> TQZTextFileColumnDefs::TextColumnDefAt(int32_t index) {
  return Ref<IQZTextFileColumnDef>(static_cast<IQZTextFileColumnDef*>(Def(index)));
}

void TQZImportTextFileContext::Reset() {
  TQZImportContext::Reset();
  Reader.reset();
  Line.clear();
  Field.clear();
  Errors.clear();
  Opened = false;
  FilesOpened = 0;
}

// ---------------------------------------------------------------------------------------
// Locale and code page

namespace {

// The node's locale record; false without one.
bool FindEngineLocale(TQZModelComponentEngine& engine, TQZLocaleSettings& locale) {
  TQZInterfacesScope* scope = engine.IsDisposed() ? nullptr : engine.GetScope();
  Ref<IQZLocaleSettingsRef> shared;
  if (scope && ScopeFindObject(scope, shared)) {
    locale = GetFormatSettings(shared.get())->Settings;
    return true;
  }
  Ref<IQZLocaleSettings> settings;
  if (scope && ScopeFindObject(scope, settings)) {
    locale = GetFormatSettings(settings.get())->Settings;
    return true;
  }
  return false;
}

}  // namespace

TQZLocaleSettings EngineLocale(TQZModelComponentEngine& engine) {
  TQZLocaleSettings locale;
  return FindEngineLocale(engine, locale) ? locale : DefaultLocaleSettings();
}

uint16_t EngineDefaultCodePage(TQZModelComponentEngine& engine) {
  TQZLocaleSettings locale;
  return FindEngineLocale(engine, locale) ? LocaleDefaultCodePage(locale) : 1251;
}

uint16_t EngineEffectiveCodePage(TQZModelComponentEngine& engine, int32_t codePage) {
  if (codePage == 1) return 866;
  if (codePage == 0) return EngineDefaultCodePage(engine);
  return static_cast<uint16_t>(codePage);
}

uint16_t LocaleDefaultCodePage(const TQZLocaleSettings& locale) {
  const uint16_t ansi = locale.AnsiCodePage;
  if (ansi == 0) return 1251;
  if (ansi != 65001) return ansi;
  const std::string name = GetLocaleNameById(locale.LocaleId);
  if (name.rfind("ru", 0) == 0) return 1251;
  if (name.rfind("en", 0) == 0) return 1252;
  return 65001;
}

// ---------------------------------------------------------------------------------------
// TQZImportTextFile

TQZImportTextFile::TQZImportTextFile(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fColumnDefs(New<TQZTextFileColumnDefs>(this)),
      fTunning(New<TQZImportTextFileColumnDefsTunning>(this)),
      fFinder(std::make_unique<TQZFileNameFinding>(this)) {
  fColumnDefs->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) {
    if (!IsDisposed()) Changed();
  };
}

TQZImportTextFile::~TQZImportTextFile() {
  if (auto* tunning = std::exchange(fTunning, nullptr)) tunning->Free();
  if (fColumnDefs) fColumnDefs->Free();
}

HRESULT TQZImportTextFile::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZModelColumnDefsTunningEngine::IID && fTunning)
    return fTunning->QueryInterface(iid, obj);
  return TQZForward::DoQueryInterface(iid, obj);
}

TQZImportTextFileColumnDefsTunning::TQZImportTextFileColumnDefsTunning(TQZImportTextFile* engine)
    : TQZImplements(static_cast<IQZImportTextFile*>(engine)), fEngine(engine) {}

Ref<IQZColumnDefs> TQZImportTextFileColumnDefsTunning::get_ColumnDefs() {
  return Ref<IQZColumnDefs>(static_cast<IQZTextFileColumnDefs*>(fEngine->ColumnDefs()));
}

int32_t TQZImportTextFileColumnDefsTunning::get_RowsToScan() { return fEngine->get_RowsToScan(); }

void TQZImportTextFileColumnDefsTunning::set_RowsToScan(int32_t value) {
  fEngine->set_RowsToScan(value);
}

void TQZImportTextFileColumnDefsTunning::SuggestFormat(bool /*flag*/,
                                                       TQZFieldProperties properties) {
  constexpr TQZFieldProperties kAll = TQZFieldProperties::FromBits(1023);
  if ((properties & kAll) == kAll) {
    fEngine->SuggestFormat({});
    return;
  }
  IQZTextFileColumnDefs* defs = fEngine->ColumnDefs();
  TQZColumnDefsSnapshot kept;
  kept.Capture(defs, properties);
  fEngine->SuggestFormat({});
  kept.Restore(defs);
}

std::vector<Variant> TQZImportTextFileColumnDefsTunning::PreviewData(
    int32_t rowCount, bool allAsString, const std::vector<int32_t>& columns) {
  return fEngine->PreviewData(rowCount, allAsString, columns);
}

void TQZImportTextFile::DoDispose() {
  if (fColumnDefs) fColumnDefs->OnUpdate = nullptr;
  TQZImplements::DoDispose();
}

TQZTextImportSettings TQZImportTextFile::Settings() const {
  std::lock_guard guard(fLock);
  return fSettings;
}

template <class T, class V>
void TQZImportTextFile::SetValue(T TQZTextImportSettings::*field, V value) {
  {
    std::lock_guard guard(fLock);
    if (fSettings.*field == value) return;
    fSettings.*field = T(value);
  }
  Changed();
}

#define QZ_TEXT_SETTING(Type, Name)                                \
  Type TQZImportTextFile::get_##Name() { return Settings().Name; } \
  void TQZImportTextFile::set_##Name(Type value) { SetValue(&TQZTextImportSettings::Name, value); }
#define QZ_TEXT_STRING_SETTING(Name)                                      \
  std::string TQZImportTextFile::get_##Name() { return Settings().Name; } \
  void TQZImportTextFile::set_##Name(std::string_view value) {            \
    SetValue(&TQZTextImportSettings::Name, std::string(value));           \
  }

QZ_TEXT_SETTING(TQZFileInfoColumnsType, FileInfoColumnsType)
QZ_TEXT_SETTING(TQZTextFileFormatType, FormatType)
QZ_TEXT_SETTING(bool, AddPrimaryKey)
QZ_TEXT_SETTING(char, DelimiterChar)
QZ_TEXT_SETTING(bool, MultipleDelimiters)
QZ_TEXT_SETTING(char, TextQualifier)
QZ_TEXT_SETTING(char, DecimalSeparator)
QZ_TEXT_STRING_SETTING(DateFormat)
QZ_TEXT_SETTING(char, DateSeparator)
QZ_TEXT_SETTING(char, TimeSeparator)
QZ_TEXT_SETTING(int32_t, RowsToSkip)
QZ_TEXT_SETTING(bool, FirstLineAsTitle)
QZ_TEXT_SETTING(bool, VariantAsGeneralType)
QZ_TEXT_STRING_SETTING(ValueFalse)
QZ_TEXT_STRING_SETTING(ValueTrue)
QZ_TEXT_STRING_SETTING(ValueNull)
QZ_TEXT_SETTING(int32_t, RowsToScan)

int32_t TQZImportTextFile::get_MaxMultilineLength() { return Settings().MaxMultilineLength; }
void TQZImportTextFile::set_MaxMultilineLength(int32_t value) {
  SetValue(&TQZTextImportSettings::MaxMultilineLength, value);
}

int32_t TQZImportTextFile::get_CodePage() { return Settings().CodePage; }

void TQZImportTextFile::set_CodePage(int32_t value) {
  if (value == 65000 || value == 12000 || value == 12001)
    CreatePropertyErrorFmt(this, "CodePage", Format(SCodePageNotSupported2, {TVarRec(value)}))
        ->Raise();
  SetValue(&TQZTextImportSettings::CodePage, static_cast<int32_t>(static_cast<uint16_t>(value)));
}

TQZTextFileDefaultFormatSettings TextFileDefaultFormatSettings(const TQZLocaleSettings& locale) {
  const TQZFormatSettings& fs = locale.FormatSettings;
  TQZTextFileDefaultFormatSettings r;
  r.TimeFormat = fs.LongTimeFormat;
  r.DateFormat = fs.ShortDateFormat;
  r.DateSeparator = fs.DateSeparator;
  r.TimeSeparator = fs.TimeSeparator;
  r.DecimalSeparator = fs.DecimalSeparator;
  return r;
}

TQZTextFileDefaultFormatSettings TQZImportTextFile::DefaultFormatSettings() {
  return TextFileDefaultFormatSettings(EngineLocale(*this));
}

uint16_t TQZImportTextFile::EffectiveCodePage() {
  return EngineEffectiveCodePage(*this, Settings().CodePage);
}

Ref<IQZTextFileColumnDefs> TQZImportTextFile::get_ColumnDefs() {
  return Ref<IQZTextFileColumnDefs>(static_cast<IQZTextFileColumnDefs*>(fColumnDefs));
}

TQZTextFormat TQZImportTextFile::PrepareFormat() {
  std::lock_guard guard(fFormatLock);
  const TQZTextImportSettings s = Settings();
  TQZTextFormat f;
  f.FormatType = s.FormatType;
  f.Delimiter = s.DelimiterChar;
  f.MultipleDelimiters = s.MultipleDelimiters;
  f.Qualifier = s.TextQualifier;
  f.ValueNull = s.ValueNull;
  f.Locale = EngineLocale(*this);
  TQZFormatSettings& fs = f.Locale.FormatSettings;
  if (s.DecimalSeparator != '\0') fs.DecimalSeparator = s.DecimalSeparator;
  if (s.DateSeparator != '\0') fs.DateSeparator = s.DateSeparator;
  if (s.TimeSeparator != '\0') fs.TimeSeparator = s.TimeSeparator;
  if (!s.DateFormat.empty()) fs.ShortDateFormat = s.DateFormat;
  if (!s.ValueFalse.empty()) fs.FalseStrings = {s.ValueFalse};
  if (!s.ValueTrue.empty()) fs.TrueStrings = {s.ValueTrue};
  return f;
}

void TQZImportTextFile::LoadColumnDefs(IQZConfigReaderElement* parent) {
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("ColumnDefs"))
    fColumnDefs->LoadConfig(child.get());
  else
    fColumnDefs->Clear();
}

void TQZImportTextFile::SaveColumnDefs(IQZConfigWriterElement* parent) {
  Ref<IQZConfigSchemeType> type = TQZTextFileColumnDefs::PublishedSchemeType();
  fColumnDefs->SaveConfig(parent->get_Elements()->Add("ColumnDefs", type.get()).get());
}

// ---------------------------------------------------------------------------------------
// Opening files

std::unique_ptr<TQZTextStreamReader> TQZImportTextFile::OpenReader(const std::string& name,
                                                                   bool limited) {
  std::unique_ptr<TQZPlainStream> stream =
      limited ? OpenSourceStream(name, {osoAllowURL}, 0)
              : OpenSourceStream(name, {osoAllowURL, osoBuffered}, kTextSourceBufferSize);
  // A limited reader goes back to the start of what it read (suggestion, preview).
  if (limited && !dynamic_cast<TQZMemoryStream*>(stream.get()))
    stream = std::make_unique<TQZCachedUnidirectStream>(std::move(stream));
  if (auto* ahead = dynamic_cast<TQZAsyncInputStream*>(stream.get()))
    ahead->SetFirstFill(kTextSourceFirstFill);
  auto reader = std::make_unique<TQZTextStreamReader>(stream.release(), EffectiveCodePage(), true,
                                                      kTextReaderBufferSize, true);
  if (limited)
    reader->ReadLimit = static_cast<int64_t>(Settings().RowsToScan) * kBytesPerScannedRow + 4;
  return reader;
}

bool TQZImportTextFile::OpenNextFile(TQZImportTextFileContext& c, bool first, bool limited) {
  const TQZTextImportSettings s = Settings();
  for (;;) {
    const bool found = first ? fFinder->FindNextFile(true) : fFinder->ContinueSearch();
    first = false;
    DropReader(c);
    if (!found) return false;
    fFinder->FileInfoColumns.SetValues(fFinder->FileInfo, s.FileInfoColumnsType);
    c.Reader = OpenReader(fFinder->CurrentFileName, limited);
    c.LineReader = nullptr;
    // An empty file is passed over: the next one takes its place (the first file's title is
    // then that one's).
    if (c.Reader->Eof()) continue;
    ++c.FilesOpened;
    // A further file's title line is no row.
    if (c.FilesOpened > 1 && s.FirstLineAsTitle) {
      c.Reader->ReadLine(c.Line);
      if (c.Reader->Eof()) continue;
    }
    return true;
  }
}

void TQZImportTextFile::DropReader(TQZImportTextFileContext& c) {
  if (c.Reader) c.FilesBytesDone += c.Reader->BytesConsumed() + c.ChunkedBytes;
  c.ChunkedBytes = 0;
  c.Reader.reset();
}

namespace {

// The size of a source before it is read: -1 for a download that states none.
int64_t KnownSourceSize(TQZPlainStream* stream) {
  while (auto* adapter = dynamic_cast<TQZCustomStreamAdapter*>(stream)) stream = adapter->Stream();
  if (!stream) return 0;
  if (auto* download = dynamic_cast<TQZCustomPullingStream*>(stream)) return download->KnownSize();
  return stream->GetSize();
}

}  // namespace

int64_t TQZImportTextFile::SourceBytes(TQZImportTextFileContext& c) {
  if (!HasFileList()) return c.Reader ? KnownSourceSize(c.Reader->Stream()) : 0;
  // A finder of its own: the run's stays at its file.
  TQZFileNameFinding files(this);
  int64_t total = 0;
  for (bool found = files.FindNextFile(true); found; found = files.ContinueSearch()) {
    const std::unique_ptr<TQZPlainStream> stream =
        OpenSourceStream(files.CurrentFileName, {osoAllowURL}, 0);
    const int64_t size = KnownSourceSize(stream.get());
    if (size < 0) return -1;
    total += size;
  }
  return total;
}

void TQZImportTextFile::StepReadBytes(TQZImportTextFileContext& c,
                                      IQZProgressTrackerProcess* process) {
  if (!process) return;
  const int64_t now =
      c.FilesBytesDone + (c.Reader ? c.Reader->BytesConsumed() + c.ChunkedBytes : 0);
  for (int64_t delta = now - c.ProgressPosition; delta > 0;) {
    const auto step = static_cast<int32_t>(std::min<int64_t>(delta, INT32_MAX));
    process->Step(step);
    delta -= step;
  }
  c.ProgressPosition = std::max(c.ProgressPosition, now);
}

void TQZImportTextFile::BeginReadProgress(TQZImportContext& context,
                                          IQZProgressTrackerProcess* process) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  // Started with its steps first; the base's open-ended start then leaves it so.
  if (process) {
    const int64_t total = SourceBytes(c);
    process->StartProcess(total < 0 ? 1000 : total);
  }
  TQZImportFileModelComponentEngine::BeginReadProgress(context, process);
  SetReadProgressSteppedByKind();
  c.ProgressRows = 0;
}

bool TQZImportTextFile::StepReadProgress(TQZImportContext& context,
                                         IQZProgressTrackerProcess* process) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  if (++c.ProgressRows == kReadProgressStride) {
    c.ProgressRows = 0;
    StepReadBytes(c, process);
  }
  return TQZImportFileModelComponentEngine::StepReadProgress(context, process);
}

bool TQZImportTextFile::HasLine(TQZImportTextFileContext& c, bool limited) {
  if (!c.Opened) return false;
  while (!c.Reader || c.Reader->Eof()) {
    if (!OpenNextFile(c, false, limited)) {
      c.Opened = false;
      return false;
    }
  }
  return true;
}

void TQZImportTextFile::CheckReadLimit(TQZImportTextFileContext& c) {
  if (c.Reader && c.Reader->ReadLimitReached())
    CreateSenderError(this, Format(SReadingLimitReached, {TVarRec(c.Reader->ReadLimit)}))->Raise();
}

// ---------------------------------------------------------------------------------------
// The run

void TQZImportTextFile::DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode,
                                        IQZProgressTrackerProcess*,
                                        std::unique_ptr<TQZImportContext>& context, bool& result) {
  const TQZTextImportSettings s = Settings();
  if (columns) {
    for (int32_t i = 0; i < fColumnDefs->GetCount(); ++i) {
      TQZTextFileColumnDef* def = fColumnDefs->Def(i);
      const TQZUsageType usage = def->get_UsageType();
      if (usage == utUnspecified) continue;
      Ref<IQZProxyColumnDef> column =
          columns->AddColumnTypeKindUsage(i + 1, def->Name(), def->GetDisplayName(),
                                          def->DataType(), def->DataKind(), usage, prtOptional);
      // The display format the user gave the definition goes with its output column.
      if (const std::string format = DisplayFormatOf(def->GetExtensions().get());
          column && !format.empty())
        SetDisplayFormatOf(column->get_Extensions().get(), format);
    }
    if (s.AddPrimaryKey) {
      Ref<IQZProxyColumnDef> key = columns->AddColumnTypeKindUsage(
          kKeyToken, "PRIMARYKEY", "<Key>", dtInteger, dkContinuous, utKey, prtRequired);
      key->set_Required(true);
    }
    TQZFileInfoColumns info;
    info.Init(s.FileInfoColumnsType);
    for (int32_t k = 0; k < info.Count; ++k)
      columns->AddColumnTypeKindUsage(kInfoToken + k, info.Names[k], info.Captions[k],
                                      info.DataTypes[k], DefaultDataKind(info.DataTypes[k]),
                                      utActive, prtRequired);
    result = true;
  }
  Ref<IQZDataSet> table = GetDataSet();
  // Every run gives the output's columns the definitions' display formats as they are now: a
  // format set, changed or cleared after the columns were built reaches them too.
  if (Ref<IQZColumnInfos> outputs = table ? table->get_ColumnDefs() : nullptr) {
    for (int32_t i = 0; i < fColumnDefs->GetCount(); ++i) {
      TQZTextFileColumnDef* def = fColumnDefs->Def(i);
      if (def->get_UsageType() == utUnspecified) continue;
      if (Ref<IQZColumnInfo> output = outputs->FindColumnInfo(def->Name()))
        SetDisplayFormatOf(output->get_Extensions().get(),
                           DisplayFormatOf(def->GetExtensions().get()));
    }
  }
  context =
      std::make_unique<TQZImportTextFileContext>(table ? table->get_ProxyColumnInfos() : nullptr);
}

void TQZImportTextFile::MapColumns(TQZImportTextFileContext& c) {
  const TQZTextImportSettings s = Settings();
  const int32_t n = fColumnDefs->GetCount();
  c.Columns.assign(n, -1);
  c.Types.assign(n, dtNone);
  c.Captions.assign(n, std::string());
  c.FixedPos.assign(n, 0);
  c.FixedLen.assign(n, 0);
  c.Failures.assign(n, 0);
  c.KeyColumn = -1;
  c.InfoColumns.clear();
  const int32_t proxies = c.Preview || !c.ProxyColumns() ? 0 : c.GetProxyColumnCount();
  int32_t proxy = 0;
  auto next = [&]() -> int32_t {
    const int32_t p = proxy++;
    return p < proxies ? c.GetColumnIndex(p) : -1;
  };
  for (int32_t i = 0; i < n; ++i) {
    TQZTextFileColumnDef* def = fColumnDefs->Def(i);
    c.Types[i] = c.AllAsString ? dtString : def->DataType();
    c.Captions[i] = def->GetDisplayName().empty() ? def->Name() : def->GetDisplayName();
    c.FixedPos[i] = def->GetFixedPos();
    c.FixedLen[i] = def->GetFixedLen();
    if (def->get_UsageType() == utUnspecified) continue;
    c.Columns[i] = c.Preview ? i : next();
  }
  if (c.Preview) return;
  if (s.AddPrimaryKey) c.KeyColumn = next();
  fFinder->FileInfoColumns.Init(s.FileInfoColumnsType);
  for (int32_t k = 0; k < fFinder->FileInfoColumns.Count; ++k) c.InfoColumns.push_back(next());
}

void TQZImportTextFile::BeginImport(TQZImportTextFileContext& c) {
  const TQZTextImportSettings s = Settings();
  if (!c.Preview) {
    bool any = false;
    for (int32_t i = 0; i < fColumnDefs->GetCount() && !any; ++i)
      any = fColumnDefs->Def(i)->get_UsageType() == utActive;
    if (!any) CreateSenderError(this, SImportedFieldsNotSpecified.Text())->Raise();
  }
  c.Format = PrepareFormat();
  c.MaxMultilineLength = s.MaxMultilineLength;
  MapColumns(c);
  c.FilesOpened = 0;
  c.ErrorRows = 0;
  c.FilesBytesDone = 0;
  c.ChunkedBytes = 0;
  c.ProgressPosition = 0;
  c.Opened = OpenNextFile(c, true, c.Limited);
  for (int32_t k = 0; k < s.RowsToSkip && HasLine(c, c.Limited); ++k) c.Reader->ReadLine(c.Line);
  // The first file's title; when the skipped lines took the whole first file, the file that
  // follows skipped its own title as it opened.
  if (s.FirstLineAsTitle && HasLine(c, c.Limited) && c.FilesOpened == 1) c.Reader->ReadLine(c.Line);
  c.LineOffset = 1 + s.RowsToSkip + (s.FirstLineAsTitle ? 1 : 0);
  c.RowNumber = 1;
}

void TQZImportTextFile::OpenContext(TQZImportContext& context, IQZProgressTrackerProcess* process) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  c.NodeCaption.clear();
  c.NodeGuid.clear();
  {
    TQZRunNode run = FindRunNode(process ? process : GetExecutionContext().get());
    c.NodeCaption = std::move(run.Caption);
    c.NodeGuid = std::move(run.Guid);
  }
  BeginImport(c);
}

bool TQZImportTextFile::Eof(TQZImportContext& context) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  if (c.RowLimit >= 0 && c.RowCount >= c.RowLimit) return true;
  return !HasLine(c, c.Limited);
}

bool TQZImportTextFile::ReadLogicalLine(TQZImportTextFileContext& c, std::string& text, bool warn,
                                        int64_t budget) {
  c.Reader->ReadLine(text);
  const TQZTextFormat& f = c.Format;
  if (!LineOpensMultiline(f, text)) return true;
  const int64_t start = c.Reader->LinesRead();
  int64_t parity = QualifierParity(text, f.Qualifier, f.Delimiter, 0);
  std::string next;
  while ((parity & 1) != 0) {
    if (static_cast<int64_t>(text.size()) > c.MaxMultilineLength) {
      if (warn)
        LogWarningFmt(SMultilineTooLong.Text(), c.MaxMultilineLength, start, c.Reader->LinesRead());
      return false;
    }
    if (budget == 0) return false;
    if (c.Reader->Eof()) {
      if (!warn) CheckReadLimit(c);
      // The file's end left the value open; a reading limit that cut it (a preview's) did not.
      if (warn && !c.Reader->ReadLimitReached()) LogWarningFmt(SMultilineNotClosed.Text(), start);
      return false;
    }
    if (budget > 0) --budget;
    text += c.Reader->GetLastLineBreak();
    c.Reader->ReadLine(next);
    text += next;
    parity = QualifierParity(next, f.Qualifier, f.Delimiter, parity);
  }
  return true;
}

void TQZImportTextFile::LogRowErrors(TQZImportTextFileContext& c, int64_t line) {
  ++c.ErrorRows;
  if (c.ErrorRows > kLoggedErrorRows || !IsLogLevelEnabled(llWarn)) return;
  const std::string message = c.Errors.substr(2);  // without the leading CR LF
  const TVarRec args[] = {TVarRec(line), TVarRec(message), TVarRec(c.NodeCaption),
                          TVarRec(c.NodeGuid)};
  LogWarningFmtEx(SRowParseError.Text(), kRowErrorNames, args);
}

void TQZImportTextFile::ReadRow(IQZDataSetWriter* writer, TQZImportContext& context) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  const TQZTextFormat& f = c.Format;
  const int64_t fileLine = c.Reader->LinesRead() + 1;
  ReadLogicalLine(c, c.Line, true, -1);
  if (c.KeyColumn >= 0) writer->SetAsInteger(c.KeyColumn, c.RowNumber);
  c.Errors.clear();
  const TQZFileInfoColumns& info = fFinder->FileInfoColumns;
  for (size_t k = 0; k < c.InfoColumns.size(); ++k) {
    if (c.InfoColumns[k] < 0) continue;
    if (info.DataTypes[k] == dtDateTime)
      writer->SetAsDateTime(c.InfoColumns[k], info.TimeValues[k]);
    else
      writer->SetAsString(c.InfoColumns[k], info.StringValues[k]);
  }
  TQZLineParser parser(c.Line);
  bool qualified = false;
  const size_t n = c.Columns.size();
  for (size_t i = 0; i < n; ++i) {
    const int32_t column = c.Columns[i];
    const TQZDataType type = c.Types[i];
    if (f.FormatType == ftDelimited) {
      NextField(f, parser, column < 0, qualified, c.Field);
      if (column < 0) continue;
    } else {
      if (column < 0) continue;
      const std::string_view slice = FixedSlice(c.Line, c.FixedPos[i], c.FixedLen[i]);
      qualified = false;
      if (type == dtString && f.Qualifier != '\0' && slice.size() >= 2 &&
          slice.front() == f.Qualifier && slice.back() == f.Qualifier) {
        c.Field = DequoteQualified(slice, f.Qualifier);
        qualified = true;
      } else {
        c.Field.assign(slice);
      }
    }
    if (type == dtString && !c.Field.empty() && !IsNullText(f, c.Field)) {
      writer->SetAsString(column, c.Field);
      continue;
    }
    bool failed = false;
    const Variant value = ConvertFieldValue(f, type, c.Field, qualified, failed);
    if (failed) {
      ++c.Failures[i];
      const std::string fmt = "Failed to convert \"%1:s\" value in \"%0:s\" column to " +
                              std::string(ConversionTarget(type));
      const TVarRec args[] = {TVarRec(c.Captions[i]), TVarRec(c.Field)};
      c.Errors += "\r\n";
      c.Errors += Format(fmt, std::span<const TVarRec>(args));
      continue;
    }
    WriteValue(writer, column, value);
  }
  if (!c.Errors.empty()) LogRowErrors(c, fileLine);
  ++c.RowNumber;
}

void TQZImportTextFile::ReadRows(IQZDataSetWriter* writer, TQZImportContext& context,
                                 IQZProgressTrackerProcess* process) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  while (!Eof(c)) {
    if (CanReadInChunks(c)) {
      if (!ReadChunks(writer, c, process)) return;
      continue;
    }
    if (writer) writer->Append();
    ReadRow(writer, c);
    if (writer) writer->Post();
    ++c.RowCount;
    if (!StepReadProgress(c, process)) {
      if (process) process->CancelProcess(kNoStatuses);
      return;
    }
  }
  StepReadBytes(c, process);
}

void TQZImportTextFile::SetParallelRead(bool enabled, int64_t chunkBytes, bool images) {
  fParallel.store(enabled);
  fImages.store(images);
  fChunkBytes.store(std::max<int64_t>(chunkBytes, 1));
}

bool TQZImportTextFile::CanReadInChunks(TQZImportTextFileContext& c) {
  if (!fParallel.load() || c.Limited || !c.Reader || c.Format.FormatType != ftDelimited)
    return false;
  if (c.LineReader == c.Reader.get()) return false;
  const TQZCustomTextStreamReader& r = *c.Reader;
  const uint16_t cp = r.CodePage();
  const auto d = static_cast<uint8_t>(c.Format.Delimiter);
  const auto q = static_cast<uint8_t>(c.Format.Qualifier);
  const bool ok =
      r.ReadLimit < 0 && cp != 1200 && cp != 1201 &&
      (cp == 65001 || (CodePageMaxCharSize(cp) == 1 && CodePageIsAsciiCompatible(cp))) &&
      d < 0x80 && q < 0x80 && d != 10 && d != 13 && q != 10 && q != 13 && (q == 0 || q != d);
  if (!ok) c.LineReader = c.Reader.get();
  return ok;
}

namespace {

// The text of a one-byte code page as UTF-8, converted as the line reader converts its lines.
void ChunkToUtf8(uint16_t codePage, std::string& text) {
  if (std::none_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) != 0; })) return;
  std::u16string wide(text.size() + 16, u'\0');
  const int32_t n = CodePageToUtf16(codePage, wide.data(), static_cast<int32_t>(wide.size()),
                                    text.data(), static_cast<int32_t>(text.size()));
  text = Utf16ToUtf8(std::u16string_view(wide.data(), static_cast<size_t>(std::max(n, 0))));
}

// A local file read positionally on the parse threads, its data [Begin, End) cut without a
// look at it first: the chunk of nominal start N reads the rows that start from the first
// complete line break at or after N (its guess) up to the next chunk's guess, the last one to
// its end. As the rows are handed on in order, a chunk whose guess is not where the rows before
// it ended is read again from there, so that every chunk starts at a row the line reader would
// start (a cut inside a qualified value over several lines is found so).
class TPositionalFile {
 public:
  TPositionalFile() = default;
  TPositionalFile(const TPositionalFile&) = delete;
  TPositionalFile& operator=(const TPositionalFile&) = delete;
  ~TPositionalFile() {
    if (fHandle >= 0) FileSystem().Close(fHandle);
  }
  // Takes a descriptor of the stream's own open file (the same file, whatever its name names
  // by now) for reads at offsets, which leave the stream's position as it is; false when it
  // cannot.
  bool Open(const TQZFileStream& file) noexcept {
    fHandle = file.Handle() < 0 ? -1 : ::fcntl(file.Handle(), F_DUPFD_CLOEXEC, 0);
    struct stat st {};
    // A regular file of a known size only (a pipe, or a file of the kernel's that tells no
    // size, is read by the stream).
    if (fHandle >= 0 && ::fstat(fHandle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      End = st.st_size;
      return true;
    }
    if (fHandle >= 0) FileSystem().Close(fHandle);
    fHandle = -1;
    return false;
  }
  bool IsOpen() const noexcept { return fHandle >= 0; }
  // count bytes at offset, fewer only at the end of the file; several threads read at once.
  int64_t ReadAt(int64_t offset, char* buffer, int64_t count) const {
    int64_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pread(fHandle, buffer + done, static_cast<size_t>(count - done), offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseOSError(errno);
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }
  // The data from Begin; End: the file's size at the start (the chunks' nominal starts lie
  // before it).
  int64_t Begin = 0;
  int64_t End = 0;
  int64_t ChunkBytes = 0;
  bool DropEofMarker = false;

 private:
  int fHandle = -1;
};

// Bytes read behind a chunk's nominal end at first (its last row and the next chunk's guess):
// a 32nd of the chunk, at most 64 KiB; more when they do not hold them.
constexpr int64_t kChunkMargin = 64 << 10;
// How far past its size at the start a file that grows while it is read is read.
constexpr int64_t kGrowthRead = int64_t{64} << 20;
constexpr size_t kNoBreak = std::string_view::npos;
constexpr size_t kMoreBytes = kNoBreak - 1;

// Behind the first complete line break in bytes[at, to) whose line looks like a row's start:
// kNoBreak when there is none, kMoreBytes when the bytes end before that is known (a CR at
// their end, which an LF may follow; the line behind a break). A line whose first qualifier
// stands inside a field (q set) more likely goes on with a qualified value of the line before:
// the guess passes over up to 8 such lines.
size_t RowStartGuess(std::string_view bytes, size_t at, size_t to, bool atEnd, char q,
                     char d) noexcept {
  const char* p = bytes.data();
  const size_t size = bytes.size();
  int passed = 0;
  for (size_t i = at; i < to; ++i) {
    if (p[i] != '\n' && p[i] != '\r') continue;
    size_t start = i + 1;
    if (p[i] == '\r') {
      if (i + 1 >= size) return atEnd ? i + 1 : kMoreBytes;
      if (p[i + 1] == '\n') start = i + 2;
    }
    if (q == '\0' || passed == 8) return start;
    size_t j = start;
    while (j < size && p[j] != q && p[j] != '\n' && p[j] != '\r') ++j;
    if (j >= size && !atEnd) return kMoreBytes;
    if (j >= size || p[j] != q || j == start || p[j - 1] == d) return start;
    ++passed;
    i = start - 1;
  }
  return kNoBreak;
}

// The rows of the chunk of nominal start nominal: from its guess, or with start >= 0 from
// start (a row start proven by the rows before it).
void ReadChunkAt(const TPositionalFile& d, const TQZTextChunkSetup& setup, TQZTextChunkRows& rows,
                 int64_t nominal, int64_t start) {
  const int64_t next = nominal + d.ChunkBytes;
  const int64_t from = start >= 0 ? std::min(start, next) : nominal;
  const int64_t margin = std::clamp<int64_t>(d.ChunkBytes / 32, 1, kChunkMargin);
  // The reads go on past the size the file had at the start: only a short read ends the data,
  // so that a file that grew meanwhile is read to its end as the stream would read it. But a
  // chunk reads no more than kGrowthRead (or 8 chunks) past that size: a file that keeps
  // growing ends there, as it then was, rather than in one chunk as large as all it grew by,
  // read without a step or a cancel.
  const int64_t cap = d.End + std::max<int64_t>(8 * d.ChunkBytes, kGrowthRead);
  int64_t to = std::min(std::max(std::min(next, d.End), start) + margin, cap);
  int64_t have = 0;
  rows.Offset = from;
  rows.Passed = false;
  for (;;) {
    const auto want = static_cast<size_t>(to - from);
    if (rows.Text.size() < want) rows.Text.resize(want);
    const int64_t n = d.ReadAt(from + have, rows.Text.data() + have, to - from - have);
    const bool atEnd = have + n < to - from || to == cap;
    have += n;
    // Only a last end-of-file marker is no text.
    if (atEnd && d.DropEofMarker && have > 0 && rows.Text[static_cast<size_t>(have - 1)] == '\x1A')
      --have;
    const std::string_view bytes(rows.Text.data(), static_cast<size_t>(have));
    auto grow = [&] { to = std::min(to + std::max(to - from, margin), cap); };
    size_t begin = 0;
    if (start >= 0) {
      begin = static_cast<size_t>(start - from);
    } else {
      begin = RowStartGuess(bytes, 0, std::min(static_cast<size_t>(next - from), bytes.size()),
                            atEnd, setup.Format->Qualifier, setup.Format->Delimiter);
      if (begin == kMoreBytes) {
        grow();
        continue;
      }
      if (begin == kNoBreak) {
        rows.Passed = true;
        return;
      }
    }
    size_t limit = kNoBreak;
    if (next < d.End) {
      limit = RowStartGuess(bytes, static_cast<size_t>(next - from), bytes.size(), atEnd,
                            setup.Format->Qualifier, setup.Format->Delimiter);
      if (limit == kMoreBytes || (limit == kNoBreak && !atEnd)) {
        grow();
        continue;
      }
      if (limit == kNoBreak) limit = bytes.size();
    }
    rows.Extra.clear();
    rows.Cells.clear();
    rows.Events.clear();
    rows.Begin = begin;
    rows.Limit = limit;
    rows.Size = bytes.size();
    rows.AtEnd = atEnd;
    ParseTextChunk(setup, rows);
    if (!rows.Short || (setup.Stop && setup.Stop->load())) return;
    grow();
  }
}

// The text buffers of the chunks in flight that lend theirs back once read.
class TChunkTextBuffers {
 public:
  std::string Take() {
    std::lock_guard guard(fLock);
    if (fFree.empty()) return std::string();
    std::string text = std::move(fFree.back());
    fFree.pop_back();
    return text;
  }
  void Give(std::string&& text) {
    std::lock_guard guard(fLock);
    fFree.push_back(std::move(text));
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fFree;
};

// glibc's malloc maps every block above its threshold on its own until it frees such a mapped
// block; then it raises the threshold to that block's size and takes such blocks from its heaps
// (as it does after the first table is freed). One block of 4 MiB taken and given back raises
// it before the chunks' threads start: else each of them maps and faults fresh MiB blocks for
// its rows under the process' memory lock, which a first run into a fresh process paid for
// with a third of its time.
void LetMallocKeepBlocksOfAFewMiB() noexcept {
#if defined(__GLIBC__)
  static const bool done = [] {
    void* volatile block = std::malloc(size_t{4} << 20);
    std::free(block);
    return true;
  }();
  (void)done;
#endif
}

// The local file under the reader's read-ahead, nil for any other source.
const TQZFileStream* LocalFileOf(const TQZTextStreamReader& reader) {
  const auto* adapter = dynamic_cast<const TQZCustomStreamAdapter*>(reader.Stream());
  return adapter ? dynamic_cast<const TQZFileStream*>(adapter->Stream()) : nullptr;
}

}  // namespace

Ref<IQZNativeDataSet> TQZImportTextFile::BatchTarget(IQZDataSetWriter* writer,
                                                     TQZImportTextFileContext& c,
                                                     const TQZTupleMetaData*& layout) {
  if (!writer || !fImages.load()) return nullptr;
  Ref<IQZNativeDataSet> native = Ref<IUnknown>(writer).As<IQZNativeDataSet>();
  Ref<IQZDataSet> table = Ref<IUnknown>(writer).As<IQZDataSet>();
  if (!native || !table) return nullptr;
  Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
  const int32_t count = defs ? defs->get_Count() : 0;
  auto typeOf = [&](int32_t column) {
    return column >= 0 && column < count ? defs->ColumnInfoAt(column)->get_DataType() : dtNone;
  };
  // Every written column of its own type, none a Variant.
  for (size_t i = 0; i < c.Columns.size(); ++i) {
    if (c.Columns[i] < 0) continue;
    const TQZDataType t = c.Types[i];
    if (t == dtVariant || t == dtNone || typeOf(c.Columns[i]) != t) return nullptr;
  }
  if (c.KeyColumn >= 0 && typeOf(c.KeyColumn) != dtInteger) return nullptr;
  const TQZFileInfoColumns& info = fFinder->FileInfoColumns;
  for (size_t k = 0; k < c.InfoColumns.size(); ++k)
    if (c.InfoColumns[k] >= 0 &&
        (typeOf(c.InfoColumns[k]) != info.DataTypes[k] ||
         (info.DataTypes[k] != dtDateTime && info.DataTypes[k] != dtString)))
      return nullptr;
  try {
    // An empty batch sets the rows up, and a read of no images gives their layout.
    native->AppendRawRows(TQZConstByteSpan(), std::span<const int64_t>());
    TQZRowBatch probe;
    native->ReadRawRowsApart(TQZConstByteSpan(), std::span<const int64_t>(), probe);
    layout = probe.Layout;
  } catch (...) {
    return nullptr;
  }
  if (!layout || layout->ColumnCount() != count) return nullptr;
  return native;
}

void TQZImportTextFile::WriteChunkRow(IQZDataSetWriter* writer, TQZImportTextFileContext& c,
                                      const TQZTextChunkRows& rows, int64_t row) {
  if (writer) {
    writer->Append();
    if (c.KeyColumn >= 0) writer->SetAsInteger(c.KeyColumn, c.RowNumber);
    const TQZFileInfoColumns& info = fFinder->FileInfoColumns;
    for (size_t k = 0; k < c.InfoColumns.size(); ++k) {
      if (c.InfoColumns[k] < 0) continue;
      if (info.DataTypes[k] == dtDateTime)
        writer->SetAsDateTime(c.InfoColumns[k], info.TimeValues[k]);
      else
        writer->SetAsString(c.InfoColumns[k], info.StringValues[k]);
    }
    const TQZTextCell* cell = rows.Cells.data() + row * rows.Width;
    for (const int32_t column : c.Columns) {
      if (column < 0) continue;
      switch (cell->Kind) {
        case TQZTextCell::ckString:
          writer->SetAsString(column, cell->View());
          break;
        case TQZTextCell::ckInteger:
          writer->SetAsInteger(column, cell->Integer);
          break;
        case TQZTextCell::ckFloat:
          writer->SetAsFloat(column, cell->Real);
          break;
        case TQZTextCell::ckDateTime:
          writer->SetAsDateTime(column, cell->Real);
          break;
        case TQZTextCell::ckBoolean:
          writer->SetAsBoolean(column, cell->Integer != 0);
          break;
        default:
          break;
      }
      ++cell;
    }
    writer->Post();
  }
  ++c.RowNumber;
}

int64_t LocalTextChunkBytes(int64_t fileBytes, int64_t chunkBytes, int64_t threads) noexcept {
  return std::min(chunkBytes, std::max<int64_t>(kMinTextChunkBytes,
                                                fileBytes / (8 * std::max<int64_t>(threads, 1))));
}

int64_t EstimatedTextRows(int64_t rows, int64_t bytesLeft, int64_t sampleBytes, int64_t sampleRows,
                          int64_t rowLimit) noexcept {
  if (sampleBytes <= 0 || sampleRows <= 0 || bytesLeft <= 0) return rows;
  // A 32nd more than the sample's rows a byte: a little spare is cheaper than one growth.
  // But no more than a row for every 32 bytes left: a sample of short rows before long ones
  // must not make the table take room (8 bytes a row) for far more rows than the file holds,
  // more than a quarter of its bytes; where the rows are that short the rows grow as before.
  const double left = static_cast<double>(bytesLeft);
  const double more = std::min(
      left * static_cast<double>(sampleRows) / static_cast<double>(sampleBytes) * (1.0 + 1.0 / 32) +
          16,
      left / 32);
  const double limit = rowLimit >= 0 ? static_cast<double>(rowLimit) : 9.0e18;
  return std::max(rows, static_cast<int64_t>(std::min(static_cast<double>(rows) + more, limit)));
}

bool TQZImportTextFile::ReadChunks(IQZDataSetWriter* writer, TQZImportTextFileContext& c,
                                   IQZProgressTrackerProcess* process) {
  TQZTextStreamReader& reader = *c.Reader;
  const uint16_t codePage = reader.CodePage();
  const bool convert = codePage != 65001;
  const auto chunkBytes = static_cast<size_t>(std::max<int64_t>(fChunkBytes.load(), 1));
  // A local UTF-8 file is read on the parse threads, the rest of it from the reader's place.
  const auto threads = static_cast<size_t>(
      std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kTextChunkThreads));
  TPositionalFile positional;
  const TQZFileStream* local = convert || !fPositional.load() ? nullptr : LocalFileOf(reader);
  if (local && positional.Open(*local)) {
    positional.Begin = reader.BytesConsumed();
    positional.DropEofMarker = reader.CheckEofMarker();
    positional.ChunkBytes =
        LocalTextChunkBytes(positional.End - positional.Begin, static_cast<int64_t>(chunkBytes),
                            static_cast<int64_t>(threads));
  }
  std::atomic<bool> stop{false};
  TQZTextChunkSetup setup;
  setup.Format = &c.Format;
  setup.Columns = &c.Columns;
  setup.Types = &c.Types;
  setup.Captions = &c.Captions;
  setup.MaxMultilineLength = c.MaxMultilineLength;
  setup.Stop = &stop;
  // A table that takes rows made apart gets them, made on the threads as well.
  const TQZTupleMetaData* layout = nullptr;
  Ref<IQZNativeDataSet> native = BatchTarget(writer, c, layout);
  if (native) {
    setup.RowLayout = layout;
    setup.KeyColumn = c.KeyColumn;
    const TQZFileInfoColumns& info = fFinder->FileInfoColumns;
    for (size_t k = 0; k < c.InfoColumns.size(); ++k) {
      if (c.InfoColumns[k] < 0) continue;
      TQZTextChunkSetup::TFixedCell cell;
      cell.Column = c.InfoColumns[k];
      cell.Type = info.DataTypes[k];
      if (cell.Type == dtDateTime)
        cell.Real = info.TimeValues[k];
      else
        cell.Text = info.StringValues[k];
      setup.Fixed.push_back(std::move(cell));
    }
  }
  struct TFlight {
    std::unique_ptr<TQZTextChunkRows> Rows;
    Ref<IQZWorkItem> Item;
    int64_t Nominal = -1;  // read positionally: the chunk's nominal start
  };
  std::vector<std::string> spareTexts;
  std::vector<std::unique_ptr<TQZTextChunkRows>> spareRows;
  // Chunks whose rows hold their own texts (made apart, read positionally) lend their text
  // buffers back once read: more of them may be in flight, so that a chunk that takes long
  // does not leave the threads idle behind it. (Before the chunks in flight, which are waited
  // for on the way out.)
  TChunkTextBuffers buffers;
  std::deque<TFlight> flight;
  // Every chunk still running is waited for on the way out, also when raising.
  struct TDrain {
    std::deque<TFlight>& Flight;
    std::atomic<bool>& Stop;
    ~TDrain() {
      Stop.store(true);
      for (TFlight& f : Flight)
        if (f.Item) f.Item->WaitFor(kWaitInfinite);
    }
  } drain{flight, stop};
  const bool lend = native && positional.IsOpen();
  const size_t maxFlight = lend ? 8 * threads : threads + 2;
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  LetMallocKeepBlocksOfAFewMiB();
  int64_t lineBase = reader.LinesRead();
  bool cancelled = false, limited = false;
  // Read positionally: where the rows handed on so far end, and where a read came short of
  // the file's size at the start (it was cut meanwhile): the chunks past that are not read.
  int64_t rowsEnd = positional.Begin;
  int64_t cutAt = std::numeric_limits<int64_t>::max();
  bool reserved = false;

  // The oldest chunk's rows into the table, its warnings to the log; false to stop.
  auto consume = [&]() -> bool {
    TFlight f = std::move(flight.front());
    flight.pop_front();
    f.Item->WaitForAndRaise(kWaitInfinite);
    TQZTextChunkRows& rows = *f.Rows;
    if (positional.IsOpen()) {
      // The rows before it ended at or past its end: the rows from there are the next chunk's
      // (checked in turn), none is this one's. The last chunk ends where the data ends (the
      // file may have grown).
      const int64_t chunkEnd = f.Nominal + positional.ChunkBytes;
      if ((chunkEnd < positional.End && rowsEnd >= chunkEnd) || rowsEnd >= cutAt) {
        spareRows.push_back(std::move(f.Rows));
        return true;
      }
      // A chunk in which its own guess found no row start may still hold rows from where the
      // rows before it end (the limit they were cut at passed over lines that its guess did
      // not); a chunk whose guess is not where they end is read from there.
      if (rows.Passed || rows.Offset + static_cast<int64_t>(rows.Begin) != rowsEnd)
        ReadChunkAt(positional, setup, rows, f.Nominal, rowsEnd);
      rowsEnd = rows.Offset + static_cast<int64_t>(rows.End);
      const int64_t readEnd = rows.Offset + static_cast<int64_t>(rows.Size);
      if (rows.AtEnd && readEnd < positional.End) cutAt = std::min(cutAt, readEnd);
      // The first chunk's rows tell how many the file holds: the table takes room for them at
      // once, while the threads read on, rather than growing (and moving) its rows again and
      // again while they wait to be handed on.
      if (writer && !reserved && rows.RowCount > 0) {
        reserved = true;
        const int64_t count = EstimatedTextRows(
            c.RowCount + rows.RowCount, positional.End - rowsEnd,
            static_cast<int64_t>(rows.End - rows.Begin), rows.RowCount, c.RowLimit);
        if (count > c.RowCount + rows.RowCount) writer->PrepareRowsCapacity(count);
      }
    }
    size_t ev = 0;
    // Rows made apart: those up to the one the run stops after go in as one batch.
    int64_t taken = 0;
    const int64_t firstKey = c.RowNumber;
    auto appendBatch = [&] {
      if (native) native->AppendRowBatch(rows.Batch, taken, c.KeyColumn, firstKey);
    };
    for (int64_t r = 0; r < rows.RowCount; ++r) {
      if (c.RowLimit >= 0 && c.RowCount >= c.RowLimit) {
        limited = true;
        appendBatch();
        return false;
      }
      for (; ev < rows.Events.size() && rows.Events[ev].Row == r &&
             rows.Events[ev].Kind != TQZTextChunkEvent::ekRowErrors;
           ++ev) {
        const TQZTextChunkEvent& e = rows.Events[ev];
        if (e.Kind == TQZTextChunkEvent::ekMultilineTooLong)
          LogWarningFmt(SMultilineTooLong.Text(), c.MaxMultilineLength, lineBase + e.Line,
                        lineBase + e.LastLine);
        else
          LogWarningFmt(SMultilineNotClosed.Text(), lineBase + e.Line);
      }
      if (native && (ev >= rows.Events.size() || rows.Events[ev].Row != r)) {
        // Rows made apart up to the next one with an event or the row limit: counted at once.
        int64_t run = (ev < rows.Events.size() ? rows.Events[ev].Row : rows.RowCount) - r;
        if (c.RowLimit >= 0) run = std::min(run, c.RowLimit - c.RowCount);
        int64_t stepped = 0;
        const bool going = StepReadProgressRows(process, run, stepped);
        c.RowNumber += stepped;
        c.RowCount += stepped;
        r += stepped - 1;
        taken = r + 1;
        if (!going) {
          if (process) process->CancelProcess(kNoStatuses);
          cancelled = true;
          appendBatch();
          return false;
        }
        continue;
      }
      if (native) {
        ++c.RowNumber;
        taken = r + 1;
      } else {
        WriteChunkRow(writer, c, rows, r);
      }
      if (ev < rows.Events.size() && rows.Events[ev].Row == r) {
        c.Errors = rows.Events[ev].Message;
        LogRowErrors(c, lineBase + rows.Events[ev].Line);
        ++ev;
      }
      ++c.RowCount;
      if (!StepReadProgress(c, process)) {
        if (process) process->CancelProcess(kNoStatuses);
        cancelled = true;
        appendBatch();
        return false;
      }
    }
    appendBatch();
    for (size_t i = 0; i < rows.Failures.size() && i < c.Failures.size(); ++i)
      c.Failures[i] += rows.Failures[i];
    lineBase += rows.Lines;
    // The chunk's buffers serve again (fresh memory costs a page fault a page); a chunk read
    // positionally keeps its text buffer.
    if (!positional.IsOpen()) spareTexts.push_back(std::move(rows.Text));
    spareRows.push_back(std::move(f.Rows));
    if (positional.IsOpen()) c.ChunkedBytes = rowsEnd - positional.Begin;
    StepReadBytes(c, process);
    return true;
  };
  auto spare = [&] {
    std::unique_ptr<TQZTextChunkRows> rows;
    if (spareRows.empty()) {
      rows = std::make_unique<TQZTextChunkRows>();
    } else {
      rows = std::move(spareRows.back());
      spareRows.pop_back();
      rows->Batch.Free();
    }
    return rows;
  };
  auto dispatchAt = [&](int64_t nominal) -> bool {
    while (flight.size() >= maxFlight)
      if (!consume()) return false;
    std::unique_ptr<TQZTextChunkRows> rows = spare();
    TQZTextChunkRows* chunk = rows.get();
    const int64_t start = nominal == positional.Begin ? nominal : -1;
    TChunkTextBuffers* lent = lend ? &buffers : nullptr;
    // A chunk that starts after the run stopped (a cancel, an error, the row limit) is not
    // read: the drain on the way out waits only for the chunks under way.
    Ref<IQZWorkItem> item =
        pool->QueueExecutable([chunk, &setup, &positional, nominal, start, lent, this] {
          if (setup.Stop->load(std::memory_order_relaxed)) {
            fChunksUnread.fetch_add(1, std::memory_order_relaxed);
            return;
          }
          fChunksConverted.fetch_add(1, std::memory_order_relaxed);
          if (lent) chunk->Text = lent->Take();
          ReadChunkAt(positional, setup, *chunk, nominal, start);
          if (lent) lent->Give(std::move(chunk->Text));
        });
    flight.push_back(TFlight{std::move(rows), std::move(item), nominal});
    return true;
  };
  auto dispatch = [&](std::string&& text) -> bool {
    while (flight.size() >= maxFlight)
      if (!consume()) return false;
    std::unique_ptr<TQZTextChunkRows> rows = spare();
    rows->Extra.clear();
    rows->Cells.clear();
    rows->Events.clear();
    rows->Text = std::move(text);
    TQZTextChunkRows* chunk = rows.get();
    Ref<IQZWorkItem> item = pool->QueueExecutable([chunk, &setup, convert, codePage, this] {
      if (setup.Stop->load(std::memory_order_relaxed)) {
        fChunksUnread.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      fChunksConverted.fetch_add(1, std::memory_order_relaxed);
      if (convert) ChunkToUtf8(codePage, chunk->Text);
      ParseTextChunk(setup, *chunk);
    });
    flight.push_back(TFlight{std::move(rows), std::move(item)});
    return true;
  };

  // The bytes read and not yet handed on are pending[0, filled): the buffer keeps its size
  // (growing it would clear the bytes it adds, only to read over them).
  bool going = true;
  if (positional.IsOpen()) {
    for (int64_t nominal = positional.Begin; going && nominal < positional.End;
         nominal += positional.ChunkBytes)
      going = dispatchAt(nominal);
    while (going && !flight.empty()) going = consume();
    // The file is read to its end: the run goes on with the next one.
    if (going) {
      c.ChunkedBytes = positional.End - positional.Begin;
      DropReader(c);
    }
    return !cancelled || limited;
  }
  std::string pending;
  size_t filled = 0;
  TQZTextChunkSplitter splitter(c.Format, c.MaxMultilineLength);
  size_t want = chunkBytes;
  bool eof = false;
  while (going && !eof) {
    while (!eof && filled < want) {
      const size_t piece = std::min<size_t>(want - filled, 1 << 20);
      if (pending.size() < filled + piece) pending.resize(filled + piece);
      const int32_t n = reader.ReadBytes(reinterpret_cast<uint8_t*>(pending.data() + filled),
                                         static_cast<int32_t>(piece));
      filled += static_cast<size_t>(std::max(n, 0));
      if (n <= 0) eof = true;
    }
    if (eof) break;
    // Past a value the cut cannot be proven behind, the rest is one chunk.
    const size_t cut =
        splitter.Unsafe ? 0 : splitter.FindCut(std::string_view(pending.data(), filled));
    if (cut == 0) {
      want = filled + chunkBytes;
      continue;
    }
    // The chunk keeps the buffer; the rest behind the cut begins the next one.
    std::string text = std::move(pending);
    if (spareTexts.empty()) {
      pending = std::string();
    } else {
      pending = std::move(spareTexts.back());
      spareTexts.pop_back();
    }
    const size_t rest = filled - cut;
    if (pending.size() < rest) pending.resize(rest);
    if (rest > 0) std::memcpy(pending.data(), text.data() + cut, rest);
    filled = rest;
    text.resize(cut);
    want = chunkBytes;
    going = dispatch(std::move(text));
  }
  if (going) {
    pending.resize(filled);
    // Only a last end-of-file marker is no text.
    if (!pending.empty() && reader.CheckEofMarker() && pending.back() == '\x1A') pending.pop_back();
    if (!pending.empty()) going = dispatch(std::move(pending));
  }
  while (going && !flight.empty()) going = consume();
  return !cancelled || limited;
}

void TQZImportTextFile::ReadRunRows(IQZDataSetWriter* writer, IQZProgressTrackerProcess* process) {
  TQZImportTextFileContext c;
  c.Preview = true;
  try {
    BeginImport(c);
    BeginReadProgress(c, process);
    ReadRows(writer, c, process);
    FinishImport(c);
  } catch (...) {
    CloseContext(c);
    throw;
  }
  CloseContext(c);
}

void TQZImportTextFile::FinishImport(TQZImportContext& context) {
  auto& c = static_cast<TQZImportTextFileContext&>(context);
  for (size_t i = 0; i < c.Failures.size(); ++i)
    if (c.Failures[i] > 0) LogWarningFmt(SColumnFailures.Text(), c.Failures[i], c.Captions[i]);
  c.Errors.clear();
}

void TQZImportTextFile::CloseContext(TQZImportContext& context) {
  TQZImportFileModelComponentEngine::CloseContext(context);
  fFinder->Reset(true);
}

void TQZImportTextFile::AdjustAutoStringCache(bool& /*enabled*/, int64_t& maxSize) {
  maxSize = 8192;
}

// ---------------------------------------------------------------------------------------
// Previews and presets

int32_t TQZImportTextFile::ScannedLines() const {
  const TQZTextImportSettings s = Settings();
  const int64_t lines = static_cast<int64_t>(std::max(s.RowsToSkip, 0)) + std::max(s.RowsToScan, 0);
  return static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX));
}

std::vector<std::string> TQZImportTextFile::Preview(int32_t /*rowCount*/, int32_t maxLineLength) {
  return TrackEditorCall(GetScope(), SPreviewProcess, static_cast<IQZImportTextFile*>(this),
                         ScannedLines(),
                         [&](TQZEditorSteps& steps) { return Preview(maxLineLength, steps); });
}

std::vector<std::string> TQZImportTextFile::Preview(int32_t maxLineLength, TQZEditorSteps& steps) {
  const TQZTextImportSettings s = Settings();
  if (maxLineLength < 3) maxLineLength = 2;
  TQZImportTextFileContext c;
  c.Limited = true;
  std::vector<std::string> lines;
  try {
    c.Opened = OpenNextFile(c, true, true);
    for (int32_t k = 0; k < s.RowsToSkip && HasLine(c, true); ++k) {
      steps.Step();
      c.Reader->ReadLine(c.Line);
    }
    while (static_cast<int32_t>(lines.size()) < s.RowsToScan && HasLine(c, true)) {
      steps.Step();
      c.Reader->ReadLine(c.Line);
      lines.push_back(TruncateUtf16Units(c.Line, maxLineLength));
    }
  } catch (...) {
    c.Reset();
    fFinder->Reset(true);
    throw;
  }
  c.Reset();
  fFinder->Reset(true);
  return lines;
}

std::vector<std::vector<Variant>> TQZImportTextFile::PreviewRows(
    int32_t rowCount, bool allAsString, const std::vector<int32_t>& columns) {
  Ref<TQZMatrixDataWriter> matrix = Make<TQZMatrixDataWriter>(128);
  matrix->SetColumnCount(fColumnDefs->GetCount());
  matrix->PrepareRowsCapacity(rowCount);
  TQZImportTextFileContext c;
  c.RowLimit = rowCount;
  c.Preview = true;
  c.AllAsString = allAsString;
  c.Limited = true;
  try {
    BeginImport(c);
    while (!Eof(c)) {
      matrix->Append();
      ReadRow(matrix.get(), c);
      matrix->Post();
      ++c.RowCount;
    }
    FinishImport(c);
  } catch (...) {
    CloseContext(c);
    throw;
  }
  CloseContext(c);
  matrix->Finish();
  std::vector<std::vector<Variant>> rows = matrix->TakeRows();
  if (!columns.empty()) {
    for (auto& row : rows) {
      std::vector<Variant> picked;
      picked.reserve(columns.size());
      for (int32_t k : columns)
        picked.push_back(k >= 0 && k < static_cast<int32_t>(row.size()) ? row[k] : Variant());
      row = std::move(picked);
    }
  }
  for (auto& row : rows)
    for (Variant& cell : row)
      if (cell.ValueType() == varString && cell.RawString().size() > 5000)
        cell = Variant(TruncateUtf16Units(cell.RawString(), 5000));
  return rows;
}

std::vector<Variant> TQZImportTextFile::PreviewData(int32_t rowCount, bool allAsString,
                                                    const std::vector<int32_t>& columns) {
  std::vector<Variant> result;
  for (auto& row : PreviewRows(rowCount, allAsString, columns))
    result.push_back(Variant::Array(varVariant, std::move(row)));
  return result;
}

std::vector<Variant> TQZImportTextFile::PreviewCells(int32_t rowCount, bool allAsString,
                                                     const std::vector<int32_t>& columns) {
  std::vector<Variant> cells;
  for (auto& row : PreviewRows(rowCount, allAsString, columns))
    for (Variant& cell : row) cells.push_back(std::move(cell));
  return cells;
}

void TQZImportTextFile::PresetFormatFromFileExt() {
  const bool found = fFinder->FindNextFile(true);
  const std::string name = fFinder->CurrentFileName;
  fFinder->Reset(true);
  if (!found) return;
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (ext == ".csv") {
    set_DelimiterChar(EngineLocale(*this).FormatSettings.ListSeparator);
    set_TextQualifier('"');
  } else if (ext == ".tsv" || ext == ".tab") {
    set_DelimiterChar('\t');
  }
}

// ---------------------------------------------------------------------------------------
// Persistence and registration

QZ_PUBLISHED_PROPERTIES(
    TQZTextFileColumnDef,
    Prop<&TQZTextFileColumnDef::GetFixedPos, &TQZTextFileColumnDef::SetFixedPos>("FixedPos")
        .Default(0)
        .Caption("Позиция начала столбца")
        .StoredIf<&TQZTextFileColumnDef::IsFixedStored>()
        .AbsentMeansDefault(),
    Prop<&TQZTextFileColumnDef::GetFixedLen, &TQZTextFileColumnDef::SetFixedLen>("FixedLen")
        .Default(0)
        .Caption("Длина данных столбца")
        .StoredIf<&TQZTextFileColumnDef::IsFixedStored>()
        .AbsentMeansDefault())

namespace {
void DefineTextColumnDefs(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZTextFileColumnDef::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZTextFileColumnDefs::PublishedClass() {
  static const TQZPublishedClass cls(&TQZTextFileColumnDefs::StaticClass, {},
                                     &DefineTextColumnDefs);
  return cls;
}

QZ_PUBLISHED_PROPERTIES(
    TQZImportTextFile,
    QZ_PROP_INTF(FileInfoColumnsType).Default(cntNone).Caption("Информация о файле"),
    // A new engine reads UTF-8; the stored form's default is 0 (the locale's code page), so 0
    // is not written and an absent key loads it.
    QZ_PROP_INTF(CodePage).Default(0).Caption("Кодовая страница"),
    QZ_PROP_INTF(FormatType).Default(ftDelimited).Caption("Формат данных"),
    QZ_PROP_INTF(AddPrimaryKey).Default(false).Caption("Добавить первичным ключ"),
    QZ_PROP_INTF(DelimiterChar)
        .Default('\t')
        .Caption("Символ разделителя столбцов")
        .StoredIf<&TQZImportTextFile::IsDelimitedFormat>(),
    QZ_PROP_INTF(MultipleDelimiters)
        .Default(false)
        .Caption("Несколько разделителей как один")
        .StoredIf<&TQZImportTextFile::IsDelimitedFormat>(),
    QZ_PROP_INTF(TextQualifier).Default('"').Caption("Ограничитель строк"),
    QZ_PROP_INTF(DecimalSeparator).Default('\0').Caption("Десятичный разделитель"),
    QZ_PROP_INTF(DateFormat).Default("").Caption("Формат даты"),
    QZ_PROP_INTF(DateSeparator).Default('\0').Caption("Разделитель компонент даты"),
    QZ_PROP_INTF(TimeSeparator).Default('\0').Caption("Разделитель компонент времени"),
    QZ_PROP_INTF(RowsToSkip).Default(0).Caption("Кол-во пропускаемых строк"),
    QZ_PROP_INTF(FirstLineAsTitle).Default(true).Caption("Первая строка содержит заголовки"),
    QZ_PROP_INTF(VariantAsGeneralType).Default(false).Caption("Переменный тип"),
    QZ_PROP_INTF(ValueFalse).Default("False").Caption("Строковое значение Ложь"),
    QZ_PROP_INTF(ValueTrue).Default("True").Caption("Строковое значение Истина"),
    QZ_PROP_INTF(ValueNull).Default("?").Caption("Строковое значение <Пусто>"),
    QZ_PROP_INTF(RowsToScan)
        .Default(25)
        .Caption("Кол-во сканируемых строк для определения типов столбцов"),
    ChildElement<&TQZImportTextFile::LoadColumnDefs, &TQZImportTextFile::SaveColumnDefs>(
        "ColumnDefs", &TQZTextFileColumnDefs::PublishedSchemeType, false, true)
        .Caption("Описание столбцов"))

void RegisterTextImportNode() {
  RegisterPublishedClasses<TQZTextFileColumnDef, TQZTextFileColumnDefs, TQZImportTextFile>();
  RegisterVendorClass<TQZImportTextFileEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

void FinalizeTextImportNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZTextFileColumnDef, TQZTextFileColumnDefs, TQZImportTextFile>();
  } catch (...) {
  }
}

}  // namespace qz
