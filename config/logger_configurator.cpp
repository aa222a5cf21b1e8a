#include "config/logger_configurator.h"

#include <exception>
#include <utility>

#include "config/scheme_builder.h"
#include "core/enum_description.h"
#include "core/except_utils.h"
#include "core/exceptions.h"
#include "core/logger_file.h"

namespace qz {

QZ_ENUM_INFO_DEF(QZ_LoggerIntf, TQZLogLevel, llTrace, llDebug, llInfo, llHint, llWarn, llError,
                 llFatal)

namespace {

constexpr std::string_view kCommon = "Common";
constexpr std::string_view kFile = "File";
constexpr std::string_view kMinLogLevel = "MinLogLevel";
constexpr std::string_view kLoggerType = "LoggerType";
constexpr std::string_view kNeedDN = "NeedDN";
constexpr std::string_view kNeedPackageName = "NeedPackageName";
constexpr std::string_view kLogFileName = "LogFileName";
constexpr std::string_view kLogFileRewrite = "LogFileRewrite";
constexpr std::string_view kLogFileMaxSize = "LogFileMaxSize";
constexpr std::string_view kLogFileMaxIndex = "LogFileMaxIndex";

constexpr std::string_view kCommonCaption = "Общие настройки логирования";
constexpr std::string_view kFileCaption = "Настройки логирования в файл";

constexpr std::string_view kLevelCaptions[] = {"Trace",   "Debug", "Info", "Event",
                                               "Warning", "Error", "Fatal"};
constexpr std::string_view kTypeCaptions[] = {"File", "journald"};

// An ordinal outside the enumeration (a damaged file, a caller's cast) never reaches the
// level mask or the engine's level table.
TQZLogLevel CheckedLevel(const TQZObject* sender, int32_t value) {
  if (value < llTrace || value > llFatal)
    CreateRangeError(sender, kMinLogLevel, value, llTrace, llFatal)->Raise();
  return static_cast<TQZLogLevel>(value);
}

TQZLogType CheckedType(const TQZObject* sender, int32_t value) {
  if (value < ltFile || value > ltJournald)
    CreateRangeError(sender, kLoggerType, value, ltFile, ltJournald)->Raise();
  return static_cast<TQZLogType>(value);
}

void DefineLoggerConfigurator(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZPublishedConfigSchemeTypeBuilder> common =
      builder->get_Elements()->AddInlineElement(kCommon, kCommonCaption);
  Ref<IQZPublishedConfigSchemeAttributesBuilder> a = common->get_PublishedAttributes();
  a->AddEnumEx(kMinLogLevel, EnumInfoOf<TQZLogLevel>(), llInfo, SLoggingLevelCaption);
  a->AddEnumEx(kLoggerType, EnumInfoOf<TQZLogType>(), ltFile, SLoggingTypeCaption);
  a->AddBooleanEx(kNeedDN, false, SResolveDomainNamesCaption);
  a->AddBooleanEx(kNeedPackageName, false, SLogPackageNameCaption);
  TQZLoggerConfiguratorLog4D::DefineFileScheme(builder);
}

}  // namespace

const TQZPublishedClass& TQZLoggerConfiguratorLog4D::PublishedClass() {
  static const TQZPublishedClass cls(&TQZLoggerConfiguratorLog4D::StaticClass, {},
                                     &TQZLoggerConfiguratorLog4D::DefineFileScheme);
  return cls;
}

const TQZPublishedClass& TQZLoggerConfigurator::PublishedClass() {
  static const TQZPublishedClass cls(&TQZLoggerConfigurator::StaticClass, {},
                                     &DefineLoggerConfigurator);
  return cls;
}

void RegisterLoggerConfigurator() {
  // The captions first: the scheme's enumeration attributes take their item captions.
  RegisterEnumDescriptions(EnumInfoOf<TQZLogLevel>(), "Logging Level", kLevelCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZLogType>(), "Logging Options", kTypeCaptions);
  RegisterPublishedClass<TQZLoggerConfiguratorLog4D>();
  RegisterPublishedClass<TQZLoggerConfigurator>();
}

// ---------------------------------------------------------------------------------------
// TQZLoggerConfig

void TQZLoggerConfig::ReportChange(std::string_view caption, const TVarRec& value) const {
  // A disposed shell no longer reaches its configurator, which may be gone.
  if (fReporter && !IsDisposed()) fReporter(caption, value, llInfo);
}

// ---------------------------------------------------------------------------------------
// TQZLoggerConfiguratorLog4D

TQZLoggerConfiguratorLog4D::TQZLoggerConfiguratorLog4D(IUnknown* controller,
                                                       TQZLoggerSettingChanged reporter,
                                                       std::string logFolder, bool exclusiveFile,
                                                       TLogHierarchy* hierarchy)
    : TQZImplements(controller, std::move(reporter)),
      fLogFolder(std::move(logFolder)),
      fExclusiveFile(exclusiveFile),
      fHierarchy(hierarchy) {}

void TQZLoggerConfiguratorLog4D::DefineFileScheme(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZPublishedConfigSchemeTypeBuilder> file =
      builder->get_Elements()->AddInlineElement(kFile, true, kFileCaption);
  Ref<IQZConfigSchemeAttributesBuilder> a = file->get_Attributes();
  a->AddStringEx(kLogFileName, kDefaultLogFileName, SLogFileNameCaption);
  a->AddBooleanEx(kLogFileRewrite, false, SLogFileRewriteCaption);
  a->AddIntegerEx(kLogFileMaxSize, kDefaultLogFileMaxSize, SLogFileMaxSizeCaption);
  a->AddIntegerEx(kLogFileMaxIndex, kDefaultLogFileMaxIndex, SLogFileMaxIndexCaption);
}

Ref<TQZLoggerLog4D> TQZLoggerConfiguratorLog4D::Logger() const {
  std::lock_guard lock(fLock);
  return fLogger;
}

std::string TQZLoggerConfiguratorLog4D::get_LogFileName() {
  std::lock_guard lock(fLock);
  return fLogFileName;
}

std::string TQZLoggerConfiguratorLog4D::GetLogFilePath() {
  return qz::GetLogFilePath(fLogFolder, get_LogFileName());
}

std::string TQZLoggerConfiguratorLog4D::get_LogFileLayout() { return std::string(kLogFileLayout); }

void TQZLoggerConfiguratorLog4D::StoreFileName(std::string_view value) {
  std::lock_guard lock(fLock);
  fLogFileName = value;
}

void TQZLoggerConfiguratorLog4D::set_LogFileName(std::string_view value) {
  {
    std::lock_guard lock(fLock);
    if (fLogFileName == value) return;
    fLogFileName = value;
  }
  ReportChange(SLogFileNameCaption, TVarRec(value));
}

void TQZLoggerConfiguratorLog4D::set_LogFileRewrite(bool value) {
  if (fLogFileRewrite.exchange(value, std::memory_order_acq_rel) != value)
    ReportChange(SLogFileRewriteCaption, TVarRec(value));
}

void TQZLoggerConfiguratorLog4D::set_LogFileMaxSize(int32_t value) {
  if (fLogFileMaxSize.exchange(value, std::memory_order_acq_rel) != value)
    ReportChange(SLogFileMaxSizeCaption, TVarRec(value));
}

void TQZLoggerConfiguratorLog4D::set_LogFileMaxIndex(int32_t value) {
  if (fLogFileMaxIndex.exchange(value, std::memory_order_acq_rel) != value)
    ReportChange(SLogFileMaxIndexCaption, TVarRec(value));
}

void TQZLoggerConfiguratorLog4D::LoadConfig(IQZConfigReaderElement* reader) {
  Ref<IQZConfigReaderElement> file = reader->get_Elements()->FindItem(kFile);
  if (!file) {
    ResetToDefaults();
    return;
  }
  // Everything is read before anything is stored, so a faulty element changes nothing.
  const std::string name = file->ReadString(kLogFileName);
  const bool rewrite = file->ReadBoolean(kLogFileRewrite);
  const int32_t maxSize = file->ReadInt32(kLogFileMaxSize);
  const int32_t maxIndex = file->ReadInt32(kLogFileMaxIndex);
  StoreFileName(name);
  fLogFileRewrite.store(rewrite, std::memory_order_release);
  fLogFileMaxSize.store(maxSize, std::memory_order_release);
  fLogFileMaxIndex.store(maxIndex, std::memory_order_release);
}

void TQZLoggerConfiguratorLog4D::SaveConfig(IQZConfigWriterElement* writer) {
  Ref<IQZConfigWriterElements> elements = writer->get_Elements();
  Ref<IQZConfigWriterElement> file = elements->FindItem(kFile);
  if (!file) file = elements->Add(kFile, nullptr);
  file->WriteString(kLogFileName, get_LogFileName());
  file->WriteBoolean(kLogFileRewrite, get_LogFileRewrite());
  file->WriteInt32(kLogFileMaxSize, get_LogFileMaxSize());
  file->WriteInt32(kLogFileMaxIndex, get_LogFileMaxIndex());
}

void TQZLoggerConfiguratorLog4D::ResetToDefaults() {
  StoreFileName(kDefaultLogFileName);
  fLogFileRewrite.store(false, std::memory_order_release);
  fLogFileMaxSize.store(kDefaultLogFileMaxSize, std::memory_order_release);
  fLogFileMaxIndex.store(kDefaultLogFileMaxIndex, std::memory_order_release);
}

void TQZLoggerConfiguratorLog4D::Apply(IQZLoggerConfigurator* settings) {
  const TQZLogLevel level = settings->get_MinLogLevel();
  Ref<TQZLoggerLog4D> logger;
  {
    std::lock_guard lock(fLock);
    if (!fLogger) fLogger = Make<TQZLoggerLog4D>(level, std::string_view{}, fHierarchy);
    logger = fLogger;
  }
  TQZLogFileConfig config;
  config.MinLogLevel = level;
  config.LogFolder = fLogFolder;
  config.LockingModel = LogLockingModelFor(fExclusiveFile);
  Ref<IQZLoggerConfiguratorFile> file;
  config.FileLogging = settings->get_LoggerType() == ltFile && (file = settings->get_FileConfig());
  if (config.FileLogging) {
    config.LogFileName = file->get_LogFileName();
    config.LogFileRewrite = file->get_LogFileRewrite();
    config.LogFileMaxSize = file->get_LogFileMaxSize();
    config.LogFileMaxIndex = file->get_LogFileMaxIndex();
  }
  logger->Configure(config);
  SetLogger(logger.get());
}

void TQZLoggerConfiguratorLog4D::DoDispose() {
  Ref<TQZLoggerLog4D> logger;
  {
    std::lock_guard lock(fLock);
    logger = std::move(fLogger);
  }
  logger.reset();  // the process logger keeps its own reference
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZLoggerConfigurator

TQZLoggerConfigurator::TQZLoggerConfigurator(IUnknown* owner, TQZLoggerSettingChanged onChanged,
                                             std::string logFolder, bool exclusiveFile,
                                             TLogHierarchy* hierarchy)
    : TQZConfigPersistImplements(owner), fOnChanged(std::move(onChanged)) {
  fFileSettings = New<TQZLoggerConfiguratorLog4D>(
      static_cast<IUnknown*>(static_cast<IQZLoggerConfigurator*>(this)),
      [this](std::string_view caption, const TVarRec& value, TQZLogLevel level) {
        FileSettingChanged(caption, value, level);
      },
      std::move(logFolder), exclusiveFile, hierarchy);
  ResetToDefaults();
}

Ref<IQZLoggerConfiguratorFile> TQZLoggerConfigurator::get_FileConfig() {
  if (!fFileSettings) return nullptr;
  return Ref<IQZLoggerConfiguratorFile>(static_cast<IQZLoggerConfiguratorFile*>(fFileSettings));
}

TQZLoggerConfig* TQZLoggerConfigurator::Config(TQZLogType type) const noexcept {
  return type == ltFile ? fFileSettings : nullptr;
}

void TQZLoggerConfigurator::Report(std::string_view caption, const TVarRec& value,
                                   TQZLogLevel level) const {
  if (fOnChanged) fOnChanged(caption, value, level);
}

void TQZLoggerConfigurator::FileSettingChanged(std::string_view caption, const TVarRec& value,
                                               TQZLogLevel level) {
  Report(caption, value, level);
  Apply();
}

void TQZLoggerConfigurator::set_MinLogLevel(TQZLogLevel value) {
  CheckedLevel(this, value);
  const TQZLogLevel old = fMinLogLevel.exchange(value, std::memory_order_acq_rel);
  if (old == value) return;
  Report(SLoggingLevelCaption, TVarRec(GetEnumValueCaption(EnumInfoOf<TQZLogLevel>(), value)), old);
  Apply();
}

void TQZLoggerConfigurator::set_LoggerType(TQZLogType value) {
  CheckedType(this, value);
  if (fLoggerType.exchange(value, std::memory_order_acq_rel) == value) return;
  Report(SLoggingTypeCaption, TVarRec(GetEnumValueCaption(EnumInfoOf<TQZLogType>(), value)),
         llInfo);
  Apply();
}

void TQZLoggerConfigurator::set_NeedDN(bool value) {
  if (fNeedDN.exchange(value, std::memory_order_acq_rel) == value) return;
  Report(SResolveDomainNamesCaption, TVarRec(value), llInfo);
  Apply();
}

void TQZLoggerConfigurator::set_NeedPackageName(bool value) {
  if (fNeedPackageName.exchange(value, std::memory_order_acq_rel) == value) return;
  Report(SLogPackageNameCaption, TVarRec(value), llInfo);
  Apply();
  SetLogPackageName(value);
}

void TQZLoggerConfigurator::ResetToDefaults() {
  fMinLogLevel.store(llInfo, std::memory_order_release);
  fLoggerType.store(ltFile, std::memory_order_release);
  fNeedDN.store(false, std::memory_order_release);
  fNeedPackageName.store(false, std::memory_order_release);
  if (fFileSettings) fFileSettings->ResetToDefaults();
  Apply();
}

void TQZLoggerConfigurator::Apply() {
  ExceptionPtr failure;
  {
    std::lock_guard lock(fApplyLock);
    if (TQZLoggerConfig* config = Config(get_LoggerType())) {
      try {
        config->Apply(this);
      } catch (...) {
        failure = AdoptException(std::current_exception());
      }
    }
  }
  if (!failure) return;
  // Logged outside the lock; the settings keep their new values.
  OwnedException e = CreateSenderInnerError(this, SFailedToUseLoggingParameters, failure);
  LogException(llError, *e);
}

void TQZLoggerConfigurator::LoadConfig(IQZConfigReaderElement* reader) {
  Ref<IQZConfigReaderElement> common = reader->get_Elements()->ItemByName(kCommon);
  const TQZLogLevel level = CheckedLevel(this, common->ReadEnum(kMinLogLevel));
  const TQZLogType type = CheckedType(this, common->ReadEnum(kLoggerType));
  const bool needDN = common->ReadBoolean(kNeedDN);
  const bool needPackageName = common->ReadBoolean(kNeedPackageName);
  fMinLogLevel.store(level, std::memory_order_release);
  fLoggerType.store(type, std::memory_order_release);
  fNeedDN.store(needDN, std::memory_order_release);
  fNeedPackageName.store(needPackageName, std::memory_order_release);
  SetLogPackageName(needPackageName);
  if (fFileSettings) fFileSettings->LoadConfig(reader);
  Apply();
}

void TQZLoggerConfigurator::SaveConfig(IQZConfigWriterElement* writer) {
  Ref<IQZConfigWriterElement> common = writer->get_Elements()->Add(kCommon, nullptr);
  common->WriteEnum(kMinLogLevel, get_MinLogLevel());
  common->WriteEnum(kLoggerType, get_LoggerType());
  common->WriteBoolean(kNeedDN, get_NeedDN());
  common->WriteBoolean(kNeedPackageName, get_NeedPackageName());
  if (fFileSettings) fFileSettings->SaveConfig(writer);
}

void TQZLoggerConfigurator::DoDispose() {
  if (TQZLoggerConfiguratorLog4D* file = std::exchange(fFileSettings, nullptr)) file->Free();
  TQZConfigPersistImplements::DoDispose();
}

}  // namespace qz
