/*
 * Writes the rows of a node's input data source as text, either to the target stream or to memory
 * for a preview. The settings live in one structure guarded by fLock: getters read from a copy,
 * setters store a value and then notify, and loading stores without notifying. Execute and Preview
 * both lay the settings over the engine's locale and hand the result to WriteTextRows, so the two
 * share their formatting. The end of the file ties the settings to their stored form and registers
 * the node with the component vendors; finalizing undoes that registration.
 */
#include "nodes/io/text_export_engine.h"

#include <algorithm>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "model/ports/tune_data_source.h"
#include "model/vendors/model_vendors.h"
#include "nodes/io/text_import_engine.h"
#include "nodes/io/text_stream.h"

namespace qz {

namespace {

// Filled in by RegisterTextExportNode and passed by address to RemoveRegistration, so it has to
// outlive its entry in the vendor registry.
TQZRegisteredSingletonRegistration gVendorReg;

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZExportTextFile

TQZExportTextFile::TQZExportTextFile(IQZModelComponentEngineVendor* vendor) : TQZForward(vendor) {}

// Returns a copy made under the lock, so callers can go on using the fields without holding fLock
// while another thread sets them.
TQZTextExportSettings TQZExportTextFile::Settings() const {
  std::lock_guard guard(fLock);
  return fSettings;
}

// Storing an equal value returns early and raises no change notification.
template <class T, class V>
void TQZExportTextFile::SetValue(T TQZTextExportSettings::*field, V value) {
  {
    std::lock_guard guard(fLock);
    if (fSettings.*field == value) return;
    fSettings.*field = T(value);
  }
  // Called after the inner block has released fLock, because code reacting to the change may call
  // getters, and those take the same lock.
  Changed();
}

template <class T, class V>
void TQZExportTextFile::LoadValue(T TQZTextExportSettings::*field, V value) {
  std::lock_guard guard(fLock);
  // The explicit T(...) is needed for the text fields: a std::string_view does not convert to
  // std::string implicitly.
  fSettings.*field = T(value);
}

// The five Load methods serve the properties declared with QZ_PROP_LOADED below; a new property
// declared that way needs its own Load method here.
void TQZExportTextFile::LoadDecimalSeparator(char value) {
  LoadValue(&TQZTextExportSettings::DecimalSeparator, value);
}
void TQZExportTextFile::LoadDateFormat(std::string_view value) {
  LoadValue(&TQZTextExportSettings::DateFormat, value);
}
void TQZExportTextFile::LoadDateSeparator(char value) {
  LoadValue(&TQZTextExportSettings::DateSeparator, value);
}
void TQZExportTextFile::LoadTimeFormat(std::string_view value) {
  LoadValue(&TQZTextExportSettings::TimeFormat, value);
}
void TQZExportTextFile::LoadTimeSeparator(char value) {
  LoadValue(&TQZTextExportSettings::TimeSeparator, value);
}

#define QZ_EXPORT_SETTING(Type, Name)                              \
  Type TQZExportTextFile::get_##Name() { return Settings().Name; } \
  void TQZExportTextFile::set_##Name(Type value) { SetValue(&TQZTextExportSettings::Name, value); }
// Text settings need their own macro because the setter takes a view: it is copied into a
// std::string first, so the field never refers to the caller's buffer.
#define QZ_EXPORT_STRING_SETTING(Name)                                    \
  std::string TQZExportTextFile::get_##Name() { return Settings().Name; } \
  void TQZExportTextFile::set_##Name(std::string_view value) {            \
    SetValue(&TQZTextExportSettings::Name, std::string(value));           \
  }

QZ_EXPORT_SETTING(TQZTextFileFormatType, FormatType)
QZ_EXPORT_SETTING(TQZTextFileCaptionType, CaptionType)
QZ_EXPORT_SETTING(char, DecimalSeparator)
QZ_EXPORT_SETTING(char, DateSeparator)
QZ_EXPORT_STRING_SETTING(DateFormat)
QZ_EXPORT_SETTING(char, TimeSeparator)
QZ_EXPORT_STRING_SETTING(TimeFormat)
QZ_EXPORT_SETTING(char, TextQualifier)
QZ_EXPORT_SETTING(char, DelimiterChar)
QZ_EXPORT_STRING_SETTING(ValueFalse)
QZ_EXPORT_STRING_SETTING(ValueTrue)
QZ_EXPORT_STRING_SETTING(ValueNull)
QZ_EXPORT_SETTING(bool, WriteBOM)
QZ_EXPORT_SETTING(TQZTextFileLineEnding, LineEnding)

int32_t TQZExportTextFile::get_CodePage() { return Settings().CodePage; }
// Only the low 16 bits are kept: 65001 stays 65001, while 65537 becomes 1 and -1 becomes 65535.
void TQZExportTextFile::set_CodePage(int32_t value) {
  SetValue(&TQZTextExportSettings::CodePage, static_cast<int32_t>(static_cast<uint16_t>(value)));
}

uint16_t TQZExportTextFile::EffectiveCodePage() {
  return EngineEffectiveCodePage(*this, Settings().CodePage);
}

namespace {

// Overlays the export settings on the engine's locale. A '\0' character or an empty string means
// "not set" and keeps the locale's value, so a DecimalSeparator of ',' replaces the locale's and
// '\0' leaves it alone. ValueNull is not handled here; it reaches the writer inside the settings.
TQZLocaleSettings ExportLocale(TQZExportTextFile& engine, const TQZTextExportSettings& s) {
  TQZLocaleSettings locale = EngineLocale(engine);
  TQZFormatSettings& fs = locale.FormatSettings;
  if (s.DecimalSeparator != '\0') fs.DecimalSeparator = s.DecimalSeparator;
  if (s.DateSeparator != '\0') fs.DateSeparator = s.DateSeparator;
  if (s.TimeSeparator != '\0') fs.TimeSeparator = s.TimeSeparator;
  if (!s.DateFormat.empty()) fs.ShortDateFormat = s.DateFormat;
  if (!s.TimeFormat.empty()) fs.LongTimeFormat = s.TimeFormat;
  if (!s.ValueFalse.empty()) fs.FalseStrings = {s.ValueFalse};
  // The whole list is replaced, leaving the configured text as its single entry.
  if (!s.ValueTrue.empty()) fs.TrueStrings = {s.ValueTrue};
  return locale;
}

Ref<IQZDataSource> SourceOf(const Ref<IQZTuneDataSource>& tuned) {
  return tuned ? Ref<IQZDataSource>(static_cast<IQZDataSource*>(tuned.get())) : nullptr;
}

}  // namespace

void TQZExportTextFile::Execute() {
  const TQZTextExportSettings s = Settings();
  Ref<IQZDataSource> source = SourceOf(GetExportDataSource());
  if (!source) CreateSenderError(this, SNoDataToExport.Text())->Raise();
  const TQZLocaleSettings locale = ExportLocale(*this, s);
  const uint16_t codePage = EffectiveCodePage();
  // Opened only once the source, locale and code page are at hand, so a failure in getting those
  // leaves the target untouched.
  std::unique_ptr<TQZPlainStream> target = OpenTargetStream();
  bool completed = false;
  try {
    completed = WriteTextRows(source.get(), *target, s, locale, codePage, s.WriteBOM,
                              GetExecutionContext().get(), -1);
  } catch (...) {
    target->Abort();  // the old file stays
    throw;
  }
  // A false result ends the run without an error but still discards the output; only a complete
  // write reaches Commit.
  if (!completed) {
    target->Abort();
    return;
  }
  target->Commit();
}

// Uses the engine's locale without the overrides, so it gives the formats that apply while the
// matching settings are unset.
TQZTextFileDefaultFormatSettings TQZExportTextFile::DefaultFormatSettings() {
  return TextFileDefaultFormatSettings(EngineLocale(*this));
}

std::vector<std::string> TQZExportTextFile::Preview(int32_t rowCount) {
  const TQZTextExportSettings s = Settings();
  Ref<IQZTuneDataSource> tuned = GetExportDataSource();
  Ref<IQZDataSource> source = SourceOf(tuned);
  // A missing source yields an empty preview, where Execute raises an error.
  if (!source) return {};
  if (!source->get_Active()) {
    // Before the node's own run (its editor's preview once the input's source ran): the
    // port's view of the active input is opened, as the run opens it.
    TQZObject* object = nullptr;
    auto* view = TryGetInterfaceObject(tuned.get(), object)
                     ? dynamic_cast<TQZTuneDataSource*>(object)
                     : nullptr;
    if (!view || !view->IsInputActive()) return {};
    view->Open();
  }
  TQZMemoryStream memory;
  // The text is always UTF-8 (65001) with a mark, whatever CodePage and WriteBOM say, since it is
  // read back just below and not kept. No execution context is passed, and rowCount takes the
  // place of Execute's -1.
  WriteTextRows(source.get(), memory, s, ExportLocale(*this, s), 65001, true, nullptr, rowCount);
  // The mark alone (no header and no rows): nothing would be written but the mark, which the
  // reader does not take for one in so short a text.
  if (memory.Data().size() <= 3) return {};
  // Writing leaves the position at the end, so the stream is rewound before the reader starts.
  memory.Seek(0, soBeginning);
  TQZTextStreamReader reader(&memory, 0, false, 4096, false);
  std::vector<std::string> lines;
  while (!reader.Eof()) lines.push_back(reader.ReadLine());
  return lines;
}

// A setting loaded into its field (no change notification), read through its getter.
#define QZ_PROP_LOADED(Name) \
  ::qz::Prop<&QzPublishedSelf::get_##Name, &QzPublishedSelf::Load##Name>(#Name)

// Changing a Default changes what existing stored nodes mean, because a value equal to it is left
// out when storing. The '\0' and "" defaults match what ExportLocale treats as unset, whereas
// "False" and "True" are real texts that replace the locale's. DelimiterChar is stored only for
// the delimited format.
QZ_PUBLISHED_PROPERTIES(
    TQZExportTextFile,
    // A new engine writes UTF-8 with CR LF; the stored form's defaults are 0 (the locale's code
    // page) and LF, not written and loaded where absent.
    QZ_PROP_INTF(CodePage).Default(0).Caption("Кодовая страница"),
    QZ_PROP_INTF(WriteBOM).Default(false).Caption("Добавить BOM"),
    QZ_PROP_INTF(LineEnding).Default(leLF).Caption("Перевод строк"),
    QZ_PROP_INTF(FormatType).Default(ftDelimited).Caption("Формат данных"),
    QZ_PROP_INTF(CaptionType).Default(ctUseColumnDisplayNames).Caption("Строка заголовка"),
    QZ_PROP_LOADED(DecimalSeparator).Default('\0').Caption("Десятичный разделитель"),
    QZ_PROP_LOADED(DateFormat).Default("").Caption("Формат даты"),
    QZ_PROP_LOADED(DateSeparator).Default('\0').Caption("Разделитель компонентов даты"),
    QZ_PROP_LOADED(TimeFormat).Default("").Caption("Формат времени"),
    QZ_PROP_LOADED(TimeSeparator).Default('\0').Caption("Разделитель компонентов времени"),
    QZ_PROP_INTF(TextQualifier).Default('"').Caption("Ограничитель строк"),
    QZ_PROP_INTF(ValueFalse).Default("False").Caption("Ложь"),
    QZ_PROP_INTF(ValueTrue).Default("True").Caption("Истина"),
    QZ_PROP_INTF(ValueNull).Default("?").Caption("Пусто"),
    QZ_PROP_INTF(DelimiterChar)
        .Default('\t')
        .Caption("Символ разделителя столбцов")
        .StoredIf<&TQZExportTextFile::IsDelimitedFormat>())

#undef QZ_PROP_LOADED

constexpr std::string_view kLineEndingCaptions[] = {"Unix (LF)", "Windows (CRLF)"};

void RegisterTextExportNode() {
  // The captions carry no enum names, so their order must follow the order of the enum's values.
  RegisterEnumDescriptions(EnumInfoOf<TQZTextFileLineEnding>(), "Line Ending",
                           TQZCaptionTable(kLineEndingCaptions));
  RegisterPublishedClass<TQZExportTextFile>();
  RegisterVendorClass<TQZExportTextFileEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

// An exception leaving a noexcept function would terminate the program, so these are swallowed.
// The separate try blocks let the later steps run even if an earlier one throws. The registry
// entry is removed before gVendorReg itself is finalized.
void FinalizeTextExportNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZExportTextFile>();
  } catch (...) {
  }
}

}  // namespace qz
