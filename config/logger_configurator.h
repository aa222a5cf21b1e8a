// The logger configurator: the server's logging settings (minimum level, logger type, name
// resolution and package-name options, and the settings of the file logger). It saves and
// loads them as a configuration element (the root "Logging" of Log.cfg), reports every change
// to its owner and applies the settings to the process logger (core/log/log.h).
//
//     auto* cfg = New<TQZLoggerConfigurator>(server, onChanged, workFolder + "Logs/", false);
//     LoadConfigFileDefault(folder + kLogConfigFileName,
//                           [&](IQZConfigReaderElement* r) { cfg->Load(r); },
//                           TQZLoggerConfigurator::PublishedSchemeType().get(),
//                           kLogConfigRootName, true, llError);
//     cfg->set_MinLogLevel(llDebug);   // reported to the owner, then applied
//
// Stored form:
//     <Common MinLogLevel=".." LoggerType=".." NeedDN=".." NeedPackageName=".."/>
//     <File LogFileName=".." LogFileRewrite=".." LogFileMaxSize=".." LogFileMaxIndex=".."/>
// (values equal to their defaults are not stored).
//
// The file logger itself is TQZLoggerLog4D (core/log/logger_file.h): it keeps its minimum level,
// answers it as its level set and keeps the facade's mask in step with it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config_intf.h"
#include "config/logger_types.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "core/values/enum_registry.h"

namespace qz {

class TLogHierarchy;
class TQZLoggerLog4D;

// The system's levels as a described enumeration (captions "Logging Level").
QZ_ENUM_INFO_DECL(TQZLogLevel, uint8_t)

inline constexpr std::string_view kLogConfigFileName = "Log.cfg";
inline constexpr std::string_view kLogConfigRootName = "Logging";

inline constexpr TQZMessage<0> SFailedToUseLoggingParameters = "Failed to use logging parameters";

// Captions of the settings, as the change reports and the scheme carry them.
inline constexpr TQZMessage<0> SLoggingLevelCaption = "Logging level";
inline constexpr TQZMessage<0> SLoggingTypeCaption = "Logging type";
inline constexpr TQZMessage<0> SResolveDomainNamesCaption = "Resolve domain names";
inline constexpr TQZMessage<0> SLogPackageNameCaption = "Log the package name for the node";
inline constexpr TQZMessage<0> SLogFileNameCaption = "File name";
inline constexpr TQZMessage<0> SLogFileRewriteCaption = "Rewrite file";
inline constexpr TQZMessage<0> SLogFileMaxSizeCaption = "Maximum file size";
inline constexpr TQZMessage<0> SLogFileMaxIndexCaption = "Number of backup files";

inline constexpr std::string_view kDefaultLogFileName = "app.log";
inline constexpr int32_t kDefaultLogFileMaxSize = 10485760;
inline constexpr int32_t kDefaultLogFileMaxIndex = 10;

// A change of one logging setting: its caption, the new value (an enumeration as its value
// caption, e.g. "Info"; a Boolean as a Boolean) and the level at which to log the change.
using TQZLoggerSettingChanged =
    std::function<void(std::string_view caption, const TVarRec& value, TQZLogLevel level)>;

// ---------------------------------------------------------------------------------------
// The settings of one logger type, contained in their configurator.
class TQZLoggerConfig : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject> {
  QZ_CLASS(TQZLoggerConfig, TQZCustomConfigPersistHybridObject)

 public:
  // controller: the configurator (nil: interface-counted); reporter: told of every change
  // (may be empty).
  TQZLoggerConfig(IUnknown* controller, TQZLoggerSettingChanged reporter) noexcept
      : TQZConfigPersistImplements(controller), fReporter(std::move(reporter)) {}

  // Load and save the class's published table (nothing when it has none). Loading and
  // resetting store through the table's own accessors, which report nothing.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void SaveConfig(IQZConfigWriterElement* writer) override;
  virtual void ResetToDefaults();
  // Creates or reconfigures the process logger from the configurator's settings.
  virtual void Apply(IQZLoggerConfigurator* settings) = 0;

 protected:
  // Tells the reporter (when there is one) of a change, at llInfo.
  void ReportChange(std::string_view caption, const TVarRec& value) const;

 private:
  friend class TQZLoggerConfigurator;
  const TQZLoggerSettingChanged fReporter;
};

// The file logger's settings, offered remotely as IQZLoggerConfiguratorFile.
class TQZLoggerConfiguratorLog4D
    : public TQZImplements<TQZLoggerConfig, IQZLoggerConfiguratorFile> {
  QZ_CLASS(TQZLoggerConfiguratorLog4D, TQZLoggerConfig)
  QZ_PUBLISHED(TQZLoggerConfiguratorLog4D)

 public:
  // logFolder: the folder of the log files; exclusiveFile selects the exclusive locking
  // model; hierarchy: the log engine's hierarchy (nil: the process's one).
  TQZLoggerConfiguratorLog4D(IUnknown* controller, TQZLoggerSettingChanged reporter,
                             std::string logFolder, bool exclusiveFile,
                             TLogHierarchy* hierarchy = nullptr);

  const std::string& LogFolder() const noexcept { return fLogFolder; }
  bool ExclusiveFile() const noexcept { return fExclusiveFile; }
  // The logger created by the first Apply; nil before.
  Ref<TQZLoggerLog4D> Logger() const;

  std::string get_LogFileName() override;
  bool get_LogFileRewrite() override { return fLogFileRewrite.load(std::memory_order_acquire); }
  int32_t get_LogFileMaxSize() override { return fLogFileMaxSize.load(std::memory_order_acquire); }
  int32_t get_LogFileMaxIndex() override {
    return fLogFileMaxIndex.load(std::memory_order_acquire);
  }
  std::string GetLogFilePath() override;
  std::string get_LogFileLayout() override;
  // Each setter reports a change ("File name", "Rewrite file", "Maximum file size",
  // "Number of backup files") only when the value changed.
  void set_LogFileName(std::string_view value) override;
  void set_LogFileRewrite(bool value) override;
  void set_LogFileMaxSize(int32_t value) override;
  void set_LogFileMaxIndex(int32_t value) override;

  // Stored in the element "File" (a missing one loads the defaults: "app.log", no rewrite,
  // 10485760 bytes, 10 backups).
  // Creates the file logger once (at the configured level), configures it and installs it
  // as the process logger.
  void Apply(IQZLoggerConfigurator* settings) override;

 protected:
  void DoDispose() override;

 private:
  // The table's accessors: a loaded or default value is stored without a report, and a
  // setter running meanwhile on another thread still reports its own change.
  void StoreLogFileName(std::string_view value);
  void StoreLogFileRewrite(bool value) { fLogFileRewrite.store(value, std::memory_order_release); }
  void StoreLogFileMaxSize(int32_t value) {
    fLogFileMaxSize.store(value, std::memory_order_release);
  }
  void StoreLogFileMaxIndex(int32_t value) {
    fLogFileMaxIndex.store(value, std::memory_order_release);
  }

  const std::string fLogFolder;
  const bool fExclusiveFile;
  TLogHierarchy* const fHierarchy;
  mutable std::mutex fLock;  // the file name and the logger
  // Defaults from the table.
  std::string fLogFileName;
  std::atomic<bool> fLogFileRewrite{};
  std::atomic<int32_t> fLogFileMaxSize{};
  std::atomic<int32_t> fLogFileMaxIndex{};
  Ref<TQZLoggerLog4D> fLogger;
};

// ---------------------------------------------------------------------------------------
// The configurator.
class TQZLoggerConfigurator
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject, IQZLoggerConfigurator> {
  QZ_CLASS(TQZLoggerConfigurator, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZLoggerConfigurator)

 public:
  // owner: the controller the configurator is contained in (nil: interface-counted);
  // onChanged: the owner's end of the change reports (may be empty). Creates the file
  // settings with logFolder and exclusiveFile, then resets to the defaults (and applies).
  TQZLoggerConfigurator(IUnknown* owner, TQZLoggerSettingChanged onChanged, std::string logFolder,
                        bool exclusiveFile, TLogHierarchy* hierarchy = nullptr);

  TQZLogLevel get_MinLogLevel() override { return fMinLogLevel.load(std::memory_order_acquire); }
  TQZLogTypes get_AvailableTypes() override { return TQZLogTypes{ltFile}; }
  TQZLogType get_LoggerType() override { return fLoggerType.load(std::memory_order_acquire); }
  Ref<IQZLoggerConfiguratorFile> get_FileConfig() override;
  bool get_NeedDN() override { return fNeedDN.load(std::memory_order_acquire); }
  bool get_NeedPackageName() override { return fNeedPackageName.load(std::memory_order_acquire); }
  // A changed value is reported to the owner, then applied. A level or type outside its
  // enumeration raises the range error and changes nothing.
  void set_MinLogLevel(TQZLogLevel value) override;
  void set_LoggerType(TQZLogType value) override;
  void set_NeedDN(bool value) override;
  // Also sets the process-wide "log the package name" flag, last.
  void set_NeedPackageName(bool value) override;

  // The settings object of a logger type; nil when the type has none.
  TQZLoggerConfig* Config(TQZLogType type) const noexcept;
  TQZLoggerConfiguratorLog4D* FileSettings() const noexcept { return fFileSettings; }

  // Level llInfo, type ltFile, both options off (the process-wide package-name flag too, when
  // the option was on), the file defaults; then applies. Nothing is reported.
  void ResetToDefaults();
  // Applies the current settings under the configurator's lock; a failure is logged at
  // llError as "Failed to use logging parameters" (with the failure inside) and not raised.
  void Apply();

  // The table: the element "Common" (which must exist), then the file settings' element.
  // Loading reads every value first (a level or type outside its enumeration raises the
  // range error and changes nothing), then sets them without reports, sets the package-name
  // flag and applies.
  void LoadConfig(IQZConfigReaderElement* reader) override;

 protected:
  void DoDispose() override;

 private:
  void Report(std::string_view caption, const TVarRec& value, TQZLogLevel level) const;
  // The change reporter handed to the file settings: reports, then applies.
  void FileSettingChanged(std::string_view caption, const TVarRec& value, TQZLogLevel level);

  // The table's accessors: loads and resets store without reports or applying (they apply
  // once, at their end), so a setter running meanwhile on another thread still reports and
  // applies its own change.
  void StoreMinLogLevel(TQZLogLevel value) { fMinLogLevel.store(value, std::memory_order_release); }
  void StoreLoggerType(TQZLogType value) { fLoggerType.store(value, std::memory_order_release); }
  void StoreNeedDN(bool value) { fNeedDN.store(value, std::memory_order_release); }
  void StoreNeedPackageName(bool value) {
    fNeedPackageName.store(value, std::memory_order_release);
  }

  // Settings from the table's defaults.
  const TQZLoggerSettingChanged fOnChanged;
  std::atomic<TQZLogLevel> fMinLogLevel{};
  std::atomic<TQZLogType> fLoggerType{};
  std::atomic<bool> fNeedDN{};
  std::atomic<bool> fNeedPackageName{};
  TQZLoggerConfiguratorLog4D* fFileSettings = nullptr;  // owned
  std::mutex fApplyLock;
};

// Module initialisation: the captions of the two logging enumerations and the scheme types
// of the configurator and of the file settings.
void RegisterLoggerConfigurator();

}  // namespace qz
