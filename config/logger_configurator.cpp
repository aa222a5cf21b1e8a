/*
 * Keeps the logging settings, stores them through published property tables and applies them to
 * the process logger. A setter swaps in the new value, reports it if it differs and then applies;
 * loads and resets go through the quiet store accessors and apply once at the end. The file
 * settings are an owned child object whose reports lead back to the configurator, which passes
 * them to its owner and applies. Applying pulls the current values through the getters, so a value
 * has to be stored before Apply is called.
 */
#include "config/logger_configurator.h"

#include <exception>
#include <utility>

#include "config/scheme_builder.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/logger_file.h"
#include "core/values/enum_description.h"

namespace qz {

QZ_ENUM_INFO_DEF(QZ_LoggerIntf, TQZLogLevel, llTrace, llDebug, llInfo, llHint, llWarn, llError,
                 llFatal)

namespace {

constexpr std::string_view kCommon = "Common";
constexpr std::string_view kFile = "File";
// This name and kLoggerType serve the range errors; the property table takes its names from the
// accessors instead.
constexpr std::string_view kMinLogLevel = "MinLogLevel";
constexpr std::string_view kLoggerType = "LoggerType";

// The two group captions are Russian for "General logging settings" and "File logging settings".
constexpr std::string_view kCommonCaption = "Общие настройки логирования";
constexpr std::string_view kFileCaption = "Настройки логирования в файл";

// Paired with the levels by position, so the order has to follow the enumeration: the fourth
// entry, "Event", belongs to llHint and the fifth, "Warning", to llWarn.
constexpr std::string_view kLevelCaptions[] = {"Trace",   "Debug", "Info", "Event",
                                               "Warning", "Error", "Fatal"};
constexpr std::string_view kTypeCaptions[] = {"File", "journald"};

// An ordinal outside the enumeration (a damaged file, a caller's cast) never reaches the
// level mask or the engine's level table.
TQZLogLevel CheckedLevel(const TQZObject* sender, int32_t value) {
  // The comparison is made on the int32_t, before the cast: 256 narrowed to the one-byte
  // enumeration first would become 0.
  if (value < llTrace || value > llFatal)
    CreateRangeError(sender, kMinLogLevel, value, llTrace, llFatal)->Raise();
  return static_cast<TQZLogLevel>(value);
}

TQZLogType CheckedType(const TQZObject* sender, int32_t value) {
  if (value < ltFile || value > ltJournald)
    CreateRangeError(sender, kLoggerType, value, ltFile, ltJournald)->Raise();
  return static_cast<TQZLogType>(value);
}

// Fits the checker to the signature that the property table calls. The converted value is dropped,
// since a refusal is signalled by raising.
void CheckLevelValue(const TQZObject* sender, int64_t value) {
  CheckedLevel(sender, static_cast<int32_t>(value));
}
void CheckTypeValue(const TQZObject* sender, int64_t value) {
  CheckedType(sender, static_cast<int32_t>(value));
}

}  // namespace

// The settings are read through the interface getters and stored through the classes' own
// store accessors, which neither report nor apply.
#define QZ_LOGGER_PROP(Name) \
  ::qz::Prop<&QzPublishedSelf::get_##Name, &QzPublishedSelf::Store##Name>(#Name)

// The macro turns the accessor's suffix into the property name, so renaming get_LogFileName and
// its store accessor also renames what is stored. The defaults here give a new object its initial
// values. As values equal to their default are not stored, changing a default also changes what
// existing files without that value mean.
QZ_PUBLISHED_PROPERTIES(
    TQZLoggerConfiguratorLog4D, Group(kFile, true).Caption(kFileCaption),
    QZ_LOGGER_PROP(LogFileName).Default(kDefaultLogFileName).In(kFile).Caption(SLogFileNameCaption),
    QZ_LOGGER_PROP(LogFileRewrite).Default(false).In(kFile).Caption(SLogFileRewriteCaption),
    QZ_LOGGER_PROP(LogFileMaxSize)
        .Default(kDefaultLogFileMaxSize)
        .In(kFile)
        .Caption(SLogFileMaxSizeCaption),
    QZ_LOGGER_PROP(LogFileMaxIndex)
        .Default(kDefaultLogFileMaxIndex)
        .In(kFile)
        .Caption(SLogFileMaxIndexCaption))

QZ_PUBLISHED_PROPERTIES(
    TQZLoggerConfigurator, Group(kCommon).Caption(kCommonCaption),
    QZ_LOGGER_PROP(MinLogLevel)
        .Default(llInfo)
        .In(kCommon)
        .Check(&CheckLevelValue)
        .Caption(SLoggingLevelCaption),
    QZ_LOGGER_PROP(LoggerType)
        .Default(ltFile)
        .In(kCommon)
        .Check(&CheckTypeValue)
        .Caption(SLoggingTypeCaption),
    QZ_LOGGER_PROP(NeedDN).Default(false).In(kCommon).Caption(SResolveDomainNamesCaption),
    QZ_LOGGER_PROP(NeedPackageName).Default(false).In(kCommon).Caption(SLogPackageNameCaption),
    Part<&TQZLoggerConfigurator::FileSettings>(kFile))

#undef QZ_LOGGER_PROP

void RegisterLoggerConfigurator() {
  // The captions first: the scheme's enumeration attributes take their item captions.
  RegisterEnumDescriptions(EnumInfoOf<TQZLogLevel>(), "Logging Level", kLevelCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZLogType>(), "Logging Options", kTypeCaptions);
  // The file settings are registered ahead of the configurator, whose table includes them as its
  // "File" part.
  RegisterPublishedClass<TQZLoggerConfiguratorLog4D>();
  RegisterPublishedClass<TQZLoggerConfigurator>();
}

// ---------------------------------------------------------------------------------------
// TQZLoggerConfig

void TQZLoggerConfig::ReportChange(std::string_view caption, const TVarRec& value) const {
  // A disposed shell no longer reaches its configurator, which may be gone.
  if (fReporter && !IsDisposed()) fReporter(caption, value, llInfo);
}

void TQZLoggerConfig::LoadConfig(IQZConfigReaderElement* reader) { LoadPublishedConfig(reader); }

void TQZLoggerConfig::SaveConfig(IQZConfigWriterElement* writer) { SavePublishedConfig(writer); }

// Looks the table up by the object's runtime class, so a descendant resets its own properties; a
// class without a table is left unchanged.
void TQZLoggerConfig::ResetToDefaults() {
  if (const TQZPublishedClass* cls = FindPublishedClass(ClassType()))
    ResetPublishedProperties(this, *cls);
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
      fHierarchy(hierarchy) {
  // The fields start out empty or zero; this fills them from the table before anything can apply
  // them.
  InitPublishedDefaults(this);
}

// The reference is copied under the lock, so the caller's logger stays alive even if DoDispose
// lets go of the member meanwhile.
Ref<TQZLoggerLog4D> TQZLoggerConfiguratorLog4D::Logger() const {
  std::lock_guard lock(fLock);
  return fLogger;
}

// A string cannot be swapped atomically like the other settings, so it is copied out under the
// lock.
std::string TQZLoggerConfiguratorLog4D::get_LogFileName() {
  std::lock_guard lock(fLock);
  return fLogFileName;
}

void TQZLoggerConfiguratorLog4D::StoreLogFileName(std::string_view value) {
  std::lock_guard lock(fLock);
  fLogFileName = value;
}

// The qualified call is needed because this method hides the free function of the same name. fLock
// must not be held here, as get_LogFileName takes it.
std::string TQZLoggerConfiguratorLog4D::GetLogFilePath() {
  return qz::GetLogFilePath(fLogFolder, get_LogFileName());
}

std::string TQZLoggerConfiguratorLog4D::get_LogFileLayout() { return std::string(kLogFileLayout); }

void TQZLoggerConfiguratorLog4D::set_LogFileName(std::string_view value) {
  {
    // The lock has to end before the report: reporting leads through FileSettingChanged to Apply,
    // which calls get_LogFileName on this object, and a std::mutex locked twice by one thread can
    // deadlock.
    std::lock_guard lock(fLock);
    if (fLogFileName == value) return;
    fLogFileName = value;
  }
  ReportChange(SLogFileNameCaption, TVarRec(value));
}

void TQZLoggerConfiguratorLog4D::set_LogFileRewrite(bool value) {
  // Exchange stores and compares in one step. If two threads both turn false into true, one gets
  // false back and reports, while the other gets true and stays quiet.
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

void TQZLoggerConfiguratorLog4D::Apply(IQZLoggerConfigurator* settings) {
  const TQZLogLevel level = settings->get_MinLogLevel();
  Ref<TQZLoggerLog4D> logger;
  {
    // Guards just the creation and the copy of the reference. The settings are read after the lock
    // is released, because the file getter below takes the same lock.
    std::lock_guard lock(fLock);
    // Created once; later calls reconfigure the same object, so holders of the logger see the new
    // settings.
    if (!fLogger) fLogger = Make<TQZLoggerLog4D>(level, std::string_view{}, fHierarchy);
    logger = fLogger;
  }
  TQZLogFileConfig config;
  config.MinLogLevel = level;
  config.LogFolder = fLogFolder;
  config.LockingModel = LogLockingModelFor(fExclusiveFile);
  Ref<IQZLoggerConfiguratorFile> file;
  // The assignment inside the condition is intended: the file settings are fetched for ltFile
  // alone, and a nil result, as after the configurator's disposal, turns file logging off and
  // leaves the file fields of config untouched.
  config.FileLogging = settings->get_LoggerType() == ltFile && (file = settings->get_FileConfig());
  if (config.FileLogging) {
    config.LogFileName = file->get_LogFileName();
    config.LogFileRewrite = file->get_LogFileRewrite();
    config.LogFileMaxSize = file->get_LogFileMaxSize();
    config.LogFileMaxIndex = file->get_LogFileMaxIndex();
  }
  // Configured before it is installed, so a new logger does not become the process logger half set
  // up. If Configure raises, SetLogger is not reached.
  logger->Configure(config);
  SetLogger(logger.get());
}

void TQZLoggerConfiguratorLog4D::DoDispose() {
  Ref<TQZLoggerLog4D> logger;
  {
    std::lock_guard lock(fLock);
    // Moved out under the lock and released after it, so a logger that dies here is not destroyed
    // while fLock is held.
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
  // The inner cast picks the IUnknown that belongs to IQZLoggerConfigurator as the child's
  // controller.
  fFileSettings = New<TQZLoggerConfiguratorLog4D>(
      static_cast<IUnknown*>(static_cast<IQZLoggerConfigurator*>(this)),
      [this](std::string_view caption, const TVarRec& value, TQZLogLevel level) {
        // The lambda holds a plain this. That works because the configurator owns the child and
        // frees it in DoDispose, and a disposed child no longer reports.
        FileSettingChanged(caption, value, level);
      },
      std::move(logFolder), exclusiveFile, hierarchy);
  // Comes after the child is created, since the reset also covers the file settings and ends in
  // Apply. With the default type ltFile, constructing a configurator therefore already tries to
  // install the file logger.
  ResetToDefaults();
}

Ref<IQZLoggerConfiguratorFile> TQZLoggerConfigurator::get_FileConfig() {
  // The child is nil once DoDispose has run.
  if (!fFileSettings) return nullptr;
  return Ref<IQZLoggerConfiguratorFile>(static_cast<IQZLoggerConfiguratorFile*>(fFileSettings));
}

// For ltJournald there is no settings object, so Apply leaves the current logger as it is.
TQZLoggerConfig* TQZLoggerConfigurator::Config(TQZLogType type) const noexcept {
  return type == ltFile ? fFileSettings : nullptr;
}

void TQZLoggerConfigurator::Report(std::string_view caption, const TVarRec& value,
                                   TQZLogLevel level) const {
  if (fOnChanged) fOnChanged(caption, value, level);
}

void TQZLoggerConfigurator::FileSettingChanged(std::string_view caption, const TVarRec& value,
                                               TQZLogLevel level) {
  // By now the file setter has stored its value and released its lock, so Apply reads the new
  // setting.
  Report(caption, value, level);
  Apply();
}

void TQZLoggerConfigurator::set_MinLogLevel(TQZLogLevel value) {
  CheckedLevel(this, value);
  const TQZLogLevel old = fMinLogLevel.exchange(value, std::memory_order_acq_rel);
  if (old == value) return;
  // Reported at the old level and before Apply, while the old minimum still holds. Going from
  // llInfo to llError, the change is reported at llInfo with the value "Error"; at that level it
  // would fall below the new minimum once applied.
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
  // Set last, so the report of the change itself still goes out under the previous flag.
  SetLogPackageName(value);
}

void TQZLoggerConfigurator::ResetToDefaults() {
  // Remembered for the comparison after the reset. In the constructor the field is false and so is
  // the default, so the flag is not touched; if the option was on, the two differ and the flag is
  // cleared.
  const bool packageName = get_NeedPackageName();
  ResetPublished(*this);  // the file settings' part too
  // The process-wide flag follows a setting that the reset changed (a new configurator leaves
  // it alone).
  if (get_NeedPackageName() != packageName) SetLogPackageName(get_NeedPackageName());
  Apply();
}

void TQZLoggerConfigurator::Apply() {
  ExceptionPtr failure;
  {
    // Serialises whole applications. The values are read inside the lock, so when two setters
    // race, the later application sees what both have stored.
    std::lock_guard lock(fApplyLock);
    if (TQZLoggerConfig* config = Config(get_LoggerType())) {
      try {
        config->Apply(this);
      } catch (...) {
        // Kept for after the block, because fApplyLock is not recursive and logging under it could
        // deadlock if it led back to Apply.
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
  // If reading raises, neither the package-name flag nor the logger is touched.
  TQZConfigPersistImplements::LoadConfig(reader);
  // Set without comparing, unlike in ResetToDefaults, so the process-wide flag matches the loaded
  // setting even when the setting did not change.
  SetLogPackageName(get_NeedPackageName());
  Apply();
}

void TQZLoggerConfigurator::DoDispose() {
  // The member is cleared before the child is freed, so get_FileConfig and Config answer nil
  // during the teardown, and a repeated call finds nothing left to free.
  if (TQZLoggerConfiguratorLog4D* file = std::exchange(fFileSettings, nullptr)) file->Free();
  TQZConfigPersistImplements::DoDispose();
}

}  // namespace qz
