// The processing server's own settings (Settings.cfg, root "Settings"): the server's two
// folders, the security limits of sessions and logins, the stop time-out, the package-pool and
// thread-pool sizes, exception tracing, the locale, and a few values kept for server roles
// this system does not run. The object is passive: every change is reported to its owner,
// which decides what the change does.
//
//     TQZOrmelinServerSettingsOwner owner;
//     owner.Changed = [&](std::string_view caption, const Variant& value) { ... };
//     auto settings = Make<TQZOrmelinServerSettings>(std::move(owner));
//     settings->SetDefaults();               // or load Settings.cfg
//     settings->set_PackagePoolSize(20);     // reported as "Package pool size" = 20
//
// Stored form (values equal to their defaults are not written):
//     <Settings StopTimeout=".." RAMLimitKB=".." RAMLimitRatio=".." PackagePoolSize=".."
//               ThreadPoolSize=".." PublishedPackagesUpdatePeriod=".." TraceExceptions=".."
//               MaxSchedulerHistoryDays=".." MaxMessageSize=".." Locale="..">
//       <Directories UserStorage=".." SessionBackup=".."/>      only when not the defaults
//       <Security IdleLockTimeout=".." IdleDisconnectTimeout=".." FailedLoginCountLimit=".."
//                 FailedLoginTimeout=".."/>                      only when one is not -1
//     </Settings>
// A file without "Directories" resets every setting first (the keys present still win); a
// file without "Security" gives -1 for the four security values. A locale written with
// hyphens (en-US) is held with underscores (en_US); loading never checks the locale.
// MaxMessageSize (bytes, default 64 MiB) bounds what a client may send in one message (the
// desktop host's page): a longer one breaks the connection before anything is stored for it.
// It is read at start only and is not among the remote interface's settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/config_intf.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/text/format.h"
#include "core/text/locales.h"
#include "core/threads/atomics.h"
#include "core/values/variant.h"
#include "server/server_intf.h"

namespace qz {

inline constexpr std::string_view kServerSettingsFileName = "Settings.cfg";
inline constexpr std::string_view kServerSettingsRootName = "Settings";

inline constexpr std::string_view kDefaultUserStorageDirectory = "UserStorage";
inline constexpr std::string_view kDefaultSessionBackupDirectory = "SessionBackup";

// Captions of the settings, as the scheme declares them and the change reports carry them.
inline constexpr TQZMessage<0> SUserStorageCaption = "Users data";
inline constexpr TQZMessage<0> SSessionBackupCaption = "Session backups";
inline constexpr TQZMessage<0> SIdleLockTimeoutCaption = "Session lock timeout";
inline constexpr TQZMessage<0> SIdleDisconnectTimeoutCaption = "Session disconnection timeout";
inline constexpr TQZMessage<0> SFailedLoginCountLimitCaption = "Password entry attempts limit";
inline constexpr TQZMessage<0> SFailedLoginTimeoutCaption = "Password entry timeout";
inline constexpr TQZMessage<0> SStopTimeoutCaption = "Server stop timeout";
inline constexpr TQZMessage<0> SRAMLimitKBCaption = "Memory limit (KB)";
inline constexpr TQZMessage<0> SRAMLimitRatioCaption = "Memory usage ratio";
inline constexpr TQZMessage<0> SPackagePoolSizeCaption = "Package pool size";
inline constexpr TQZMessage<0> SThreadPoolSizeCaption = "Thread pool size";
inline constexpr TQZMessage<0> SPublishedPackagesUpdatePeriodCaption =
    "Web services change check period";
inline constexpr TQZMessage<0> STraceExceptionsCaption = "Trace exceptions";
inline constexpr TQZMessage<0> SMaxSchedulerHistoryDaysCaption = "Store scheduler history (days)";
inline constexpr TQZMessage<0> SLocaleCaption = "Locale";
inline constexpr TQZMessage<0> SMaxMessageSizeCaption = "Maximum message size (bytes)";
// The longest message the server takes from a client unless MaxMessageSize says otherwise.
inline constexpr int32_t kDefaultMaxMessageSize = 64 * 1024 * 1024;

// The owner's end of the settings (the server): each callback may be empty.
struct TQZOrmelinServerSettingsOwner {
  // A setting now holds a new value: its caption and the value (integer, Boolean or string).
  std::function<void(std::string_view caption, const Variant& value)> Changed;
  std::function<Ref<IQZLoggerConfigurator>()> GetLoggerConfigurator;
  std::function<Ref<IQZComponentSettingsItems>()> GetComponentSettings;
  std::function<std::string()> GetWorkFolder;
};

// The element "Directories" of the stored form.
class TQZOrmelinServerSettingsDirectories : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOrmelinServerSettingsDirectories, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOrmelinServerSettingsDirectories)

 public:
  TQZOrmelinServerSettingsDirectories() { InitPublishedDefaults(this); }
  std::string UserStorage;
  std::string SessionBackup;
};

// The element "Security" of the stored form.
class TQZOrmelinServerSettingsSecurity : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOrmelinServerSettingsSecurity, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOrmelinServerSettingsSecurity)

 public:
  TQZOrmelinServerSettingsSecurity() { InitPublishedDefaults(this); }
  int32_t IdleLockTimeout = -1;
  int32_t IdleDisconnectTimeout = -1;
  int32_t FailedLoginCountLimit = -1;
  int32_t FailedLoginTimeout = -1;
};

class TQZOrmelinServerSettings;

// The server's locale configurator: reports a changed locale ("Locale", the name) to its
// settings.
class TQZOrmelinServerLocaleSettingsConfigurator : public TQZLocaleSettingsConfigurator {
  QZ_CLASS(TQZOrmelinServerLocaleSettingsConfigurator, TQZLocaleSettingsConfigurator)

 public:
  explicit TQZOrmelinServerLocaleSettingsConfigurator(TQZOrmelinServerSettings* settings);

 protected:
  void SettingChanged(std::string_view caption, const Variant& value) override;

 private:
  friend class TQZOrmelinServerSettings;
  TQZOrmelinServerSettings* const fSettings;
};

class TQZOrmelinServerSettings
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject, IQZLocaleSettingsInfo,
                                        IQZOrmelinServerSettings> {
  QZ_CLASS(TQZOrmelinServerSettings, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZOrmelinServerSettings)

 public:
  // The settings start with zero, empty and false values until SetDefaults or a load runs.
  explicit TQZOrmelinServerSettings(TQZOrmelinServerSettingsOwner owner = {});

  // Every setting takes its default, the locale the process's default locale; nothing is
  // reported.
  virtual void SetDefaults();

  // A change of a setting: to the owner's Changed (also the locale configurator's reports).
  void NotifyChange(std::string_view caption, const Variant& value);

  // IQZLocaleSettingsInfo: the locale in force (read at load or the default at reset), not
  // the configurator's current choice.
  std::string get_LocaleName() override;
  std::string get_LocaleFullName() override;

  // IQZOrmelinServerSettings. A setter reports (caption, new value) only when the value
  // changed (strings compare exactly).
  std::string get_UserStorageDirectory() override;
  void set_UserStorageDirectory(std::string_view value) override;
  std::string get_SessionBackupDirectory() override;
  void set_SessionBackupDirectory(std::string_view value) override;
  int32_t get_StopTimeout() override { return fStopTimeout.load(); }
  void set_StopTimeout(int32_t value) override;
  int64_t get_RAMLimitKB() override { return fRAMLimitKB.load(); }
  void set_RAMLimitKB(int64_t) override {}
  double get_RAMLimitRatio() override { return fRAMLimitRatio.load(); }
  void set_RAMLimitRatio(double) override {}
  TQZMemoryInfo get_MemoryInfo() override;
  int32_t get_PackagePoolSize() override { return fPackagePoolSize.load(); }
  void set_PackagePoolSize(int32_t value) override;
  int32_t get_ThreadPoolSize() override { return fThreadPoolSize.load(); }
  void set_ThreadPoolSize(int32_t value) override;
  int32_t get_PublishedPackagesUpdatePeriod() override {
    return fPublishedPackagesUpdatePeriod.load();
  }
  void set_PublishedPackagesUpdatePeriod(int32_t value) override;
  bool get_TraceExceptions() override { return fTraceExceptions.load(); }
  void set_TraceExceptions(bool value) override;
  int32_t get_MaxSchedulerHistoryDays() override { return fMaxSchedulerHistoryDays.load(); }
  void set_MaxSchedulerHistoryDays(int32_t value) override;
  int32_t get_IdleLockTimeout() override { return fIdleLockTimeout.load(); }
  void set_IdleLockTimeout(int32_t value) override;
  int32_t get_IdleDisconnectTimeout() override { return fIdleDisconnectTimeout.load(); }
  void set_IdleDisconnectTimeout(int32_t value) override;
  int32_t get_FailedLoginCountLimit() override { return fFailedLoginCountLimit.load(); }
  void set_FailedLoginCountLimit(int32_t value) override;
  int32_t get_FailedLoginTimeout() override { return fFailedLoginTimeout.load(); }
  void set_FailedLoginTimeout(int32_t value) override;
  Ref<IQZLocaleSettingsConfigurator> get_Locale() override;
  Ref<IQZLoggerConfigurator> get_LoggerConfigurator() override;
  Ref<IQZComponentSettingsItems> get_ComponentSettings() override;
  bool IsMemLimitSupported() override { return false; }

  // The longest message a client may send: MaxMessageSize, the default when it is not positive.
  int32_t MaxMessageSize() const {
    const int32_t value = fMaxMessageSize.load();
    return value > 0 ? value : kDefaultMaxMessageSize;
  }

  // The owner's work folder (empty without one).
  std::string GetWorkFolder() const;
  TQZOrmelinServerLocaleSettingsConfigurator* LocaleConfigurator() const noexcept {
    return fLocale;
  }

 protected:
  void DoDispose() override;

 private:
  // The table's accessors: loading and resetting store without a report.
  int32_t GetStopTimeout() const { return fStopTimeout.load(); }
  void StoreStopTimeout(int32_t v) { fStopTimeout.store(v); }
  int64_t GetRAMLimitKB() const { return fRAMLimitKB.load(); }
  void StoreRAMLimitKB(int64_t v) { fRAMLimitKB.store(v); }
  double GetRAMLimitRatio() const { return fRAMLimitRatio.load(); }
  void StoreRAMLimitRatio(double v) { fRAMLimitRatio.store(v); }
  int32_t GetPackagePoolSize() const { return fPackagePoolSize.load(); }
  void StorePackagePoolSize(int32_t v) { fPackagePoolSize.store(v); }
  int32_t GetThreadPoolSize() const { return fThreadPoolSize.load(); }
  void StoreThreadPoolSize(int32_t v) { fThreadPoolSize.store(v); }
  int32_t GetPublishedPackagesUpdatePeriod() const { return fPublishedPackagesUpdatePeriod.load(); }
  void StorePublishedPackagesUpdatePeriod(int32_t v) { fPublishedPackagesUpdatePeriod.store(v); }
  bool GetTraceExceptions() const { return fTraceExceptions.load(); }
  void StoreTraceExceptions(bool v) { fTraceExceptions.store(v); }
  int32_t GetMaxSchedulerHistoryDays() const { return fMaxSchedulerHistoryDays.load(); }
  void StoreMaxSchedulerHistoryDays(int32_t v) { fMaxSchedulerHistoryDays.store(v); }
  int32_t GetMaxMessageSize() const { return fMaxMessageSize.load(); }
  void StoreMaxMessageSize(int32_t v) { fMaxMessageSize.store(v); }
  // Saved: the configurator's current choice; loaded: taken as the locale in force and as
  // the configurator's choice, hyphens turned into underscores, without a check.
  std::string GetStoredLocale() const;
  void StoreLoadedLocale(std::string_view name);
  // Before a load: a file without "Directories" starts from the defaults.
  void PrepareLoad(IQZConfigReaderElement* element);
  void LoadDirectories(IQZConfigReaderElement* parent);
  void SaveDirectories(IQZConfigWriterElement* parent);
  void LoadSecurity(IQZConfigReaderElement* parent);
  void SaveSecurity(IQZConfigWriterElement* parent);

  void SetInt(std::atomic<int32_t>& field, int32_t value, std::string_view caption);
  void SetFolder(TQZLockedString& field, std::string_view value, std::string_view caption);

  const TQZOrmelinServerSettingsOwner fOwner;
  TQZLockedString fUserStorage;
  TQZLockedString fSessionBackup;
  std::atomic<int32_t> fStopTimeout{0};
  std::atomic<int64_t> fRAMLimitKB{0};
  std::atomic<double> fRAMLimitRatio{0};
  std::atomic<int32_t> fPackagePoolSize{0};
  std::atomic<int32_t> fThreadPoolSize{0};
  std::atomic<int32_t> fPublishedPackagesUpdatePeriod{0};
  std::atomic<bool> fTraceExceptions{false};
  std::atomic<int32_t> fMaxSchedulerHistoryDays{0};
  std::atomic<int32_t> fMaxMessageSize{kDefaultMaxMessageSize};
  std::atomic<int32_t> fIdleLockTimeout{0};
  std::atomic<int32_t> fIdleDisconnectTimeout{0};
  std::atomic<int32_t> fFailedLoginCountLimit{0};
  std::atomic<int32_t> fFailedLoginTimeout{0};
  TQZOrmelinServerLocaleSettingsConfigurator* fLocale = nullptr;  // contained
  TQZLockedString fLocaleName;
};

// The session's view of the server settings: every call first asks the controller's
// CheckAdministrator ("Access denied" unless the caller is an active administrator), then
// forwards to the settings the controller gives. The memory-limit setters only check.
struct TQZServerSettingsController {
  std::function<void()> CheckAdministrator;
  std::function<Ref<IQZOrmelinServerSettings>()> GetServerSettings;
};

class TQZOrmelinServerSettingsWrapper
    : public TQZImplements<TQZInterfacedObject, IQZLocaleSettingsInfo, IQZOrmelinServerSettings> {
  QZ_CLASS(TQZOrmelinServerSettingsWrapper, TQZInterfacedObject)

 public:
  explicit TQZOrmelinServerSettingsWrapper(TQZServerSettingsController controller)
      : fController(std::move(controller)) {}

  std::string get_LocaleName() override;
  std::string get_LocaleFullName() override;
  std::string get_UserStorageDirectory() override;
  void set_UserStorageDirectory(std::string_view value) override;
  std::string get_SessionBackupDirectory() override;
  void set_SessionBackupDirectory(std::string_view value) override;
  int32_t get_StopTimeout() override;
  void set_StopTimeout(int32_t value) override;
  int64_t get_RAMLimitKB() override;
  void set_RAMLimitKB(int64_t value) override;
  double get_RAMLimitRatio() override;
  void set_RAMLimitRatio(double value) override;
  TQZMemoryInfo get_MemoryInfo() override;
  int32_t get_PackagePoolSize() override;
  void set_PackagePoolSize(int32_t value) override;
  int32_t get_ThreadPoolSize() override;
  void set_ThreadPoolSize(int32_t value) override;
  int32_t get_PublishedPackagesUpdatePeriod() override;
  void set_PublishedPackagesUpdatePeriod(int32_t value) override;
  bool get_TraceExceptions() override;
  void set_TraceExceptions(bool value) override;
  int32_t get_MaxSchedulerHistoryDays() override;
  void set_MaxSchedulerHistoryDays(int32_t value) override;
  int32_t get_IdleLockTimeout() override;
  void set_IdleLockTimeout(int32_t value) override;
  int32_t get_IdleDisconnectTimeout() override;
  void set_IdleDisconnectTimeout(int32_t value) override;
  int32_t get_FailedLoginCountLimit() override;
  void set_FailedLoginCountLimit(int32_t value) override;
  int32_t get_FailedLoginTimeout() override;
  void set_FailedLoginTimeout(int32_t value) override;
  Ref<IQZLocaleSettingsConfigurator> get_Locale() override;
  Ref<IQZLoggerConfigurator> get_LoggerConfigurator() override;
  Ref<IQZComponentSettingsItems> get_ComponentSettings() override;
  bool IsMemLimitSupported() override;

 private:
  Ref<IQZOrmelinServerSettings> Target();
  const TQZServerSettingsController fController;
};

void RegisterServerSettings();

}  // namespace qz
