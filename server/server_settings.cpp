/*
 * Keeps the server's settings in atomics and locked strings, and moves them to and from a
 * configuration tree through tables of published properties. Loading and resetting write the
 * fields directly, while the public setters compare old and new values and pass real changes
 * through NotifyChange to the owner's callback. The two nested elements are handled by load and
 * save methods that go through short-lived helper objects. The locale is held twice: the name in
 * force here, and the current choice in the configurator. The wrapper at the end keeps no settings
 * itself; its getters and forwarding setters fetch the target through the controller anew on each
 * call.
 */
#include "server/server_settings.h"

#include <algorithm>
#include <utility>

#include "config/config_tree.h"
#include "config/published_class_options.h"
#include "core/errors/except_utils.h"
#include "core/platform/process_utils.h"
#include "core/text/collation.h"

namespace qz {

namespace {

// These names are part of the stored form and are shared by the table, the load methods and the
// save methods. Renaming "Directories" would make existing files look as if they lacked that
// element, and PrepareLoad would then reset the settings.
constexpr std::string_view kDirectories = "Directories";
constexpr std::string_view kSecurity = "Security";
constexpr std::string_view kDirectoriesCaption = "Директории";
constexpr std::string_view kSecurityCaption = "Безопасность";

// Name serves both as the stored key and as the suffix of two accessors:
// QZ_SETTINGS_PROP(StopTimeout) needs GetStopTimeout and StoreStopTimeout and uses the key
// "StopTimeout". It binds Store, not the public set_ method, because the latter would report each
// loaded value to the owner as a change.
#define QZ_SETTINGS_PROP(Name) \
  ::qz::Prop<&QzPublishedSelf::Get##Name, &QzPublishedSelf::Store##Name>(#Name)
// As above, but with the property kind spelled out; used for the 64-bit and the floating-point
// setting.
#define QZ_SETTINGS_PROP_AS(Name, Kind) \
  ::qz::Prop<&QzPublishedSelf::Get##Name, &QzPublishedSelf::Store##Name, ::qz::pk::Kind>(#Name)

}  // namespace

// The helper's string fields have no initializers of their own, so these defaults are what its
// constructor fills in. They are the same constants that SetDefaults stores and SaveDirectories
// compares with; the three must stay in step.
QZ_PUBLISHED_PROPERTIES(TQZOrmelinServerSettingsDirectories,
                        QZ_PROP_FIELD(UserStorage, UserStorage)
                            .Default(kDefaultUserStorageDirectory)
                            .Caption(SUserStorageCaption),
                        QZ_PROP_FIELD(SessionBackup, SessionBackup)
                            .Default(kDefaultSessionBackupDirectory)
                            .Caption(SSessionBackupCaption))

QZ_PUBLISHED_PROPERTIES(
    TQZOrmelinServerSettingsSecurity,
    QZ_PROP_FIELD(IdleLockTimeout, IdleLockTimeout).Default(-1).Caption(SIdleLockTimeoutCaption),
    QZ_PROP_FIELD(IdleDisconnectTimeout, IdleDisconnectTimeout)
        .Default(-1)
        .Caption(SIdleDisconnectTimeoutCaption),
    QZ_PROP_FIELD(FailedLoginCountLimit, FailedLoginCountLimit)
        .Default(-1)
        .Caption(SFailedLoginCountLimitCaption),
    QZ_PROP_FIELD(FailedLoginTimeout, FailedLoginTimeout)
        .Default(-1)
        .Caption(SFailedLoginTimeoutCaption))

QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOrmelinServerSettings,
    PublishedClassOptions().BeforeLoad<&TQZOrmelinServerSettings::PrepareLoad>(),
    ChildElement<&TQZOrmelinServerSettings::LoadDirectories,
                 &TQZOrmelinServerSettings::SaveDirectories>(
        kDirectories, &TQZOrmelinServerSettingsDirectories::PublishedSchemeType, false, true)
        .Caption(kDirectoriesCaption),
    ChildElement<&TQZOrmelinServerSettings::LoadSecurity, &TQZOrmelinServerSettings::SaveSecurity>(
        kSecurity, &TQZOrmelinServerSettingsSecurity::PublishedSchemeType, false, true)
        .Caption(kSecurityCaption),
    QZ_SETTINGS_PROP(StopTimeout).Default(10000).Caption(SStopTimeoutCaption),
    QZ_SETTINGS_PROP_AS(RAMLimitKB, Int64).Default(0).Caption(SRAMLimitKBCaption),
    QZ_SETTINGS_PROP_AS(RAMLimitRatio, Float).Caption(SRAMLimitRatioCaption),
    QZ_SETTINGS_PROP(PackagePoolSize).Default(10).Caption(SPackagePoolSizeCaption),
    QZ_SETTINGS_PROP(ThreadPoolSize).Default(-1).Caption(SThreadPoolSizeCaption),
    QZ_SETTINGS_PROP(PublishedPackagesUpdatePeriod)
        .Default(60000)
        .Caption(SPublishedPackagesUpdatePeriodCaption),
    QZ_SETTINGS_PROP(TraceExceptions).Default(false).Caption(STraceExceptionsCaption),
    QZ_SETTINGS_PROP(MaxSchedulerHistoryDays).Default(-1).Caption(SMaxSchedulerHistoryDaysCaption),
    QZ_SETTINGS_PROP(MaxMessageSize)
        .Default(kDefaultMaxMessageSize)
        .Caption(SMaxMessageSizeCaption),
    Prop<&TQZOrmelinServerSettings::GetStoredLocale, &TQZOrmelinServerSettings::StoreLoadedLocale>(
        "Locale")
        .Default("")
        .Caption(SLocaleCaption))

#undef QZ_SETTINGS_PROP
#undef QZ_SETTINGS_PROP_AS

// ---------------------------------------------------------------------------------------

TQZOrmelinServerLocaleSettingsConfigurator::TQZOrmelinServerLocaleSettingsConfigurator(
    TQZOrmelinServerSettings* settings)
    : TQZLocaleSettingsConfigurator(
          static_cast<IUnknown*>(static_cast<IQZOrmelinServerSettings*>(settings)), true),
      fSettings(settings) {}

// Passes the configurator's report on to the owner. fLocaleName is not touched, so get_LocaleName
// keeps returning the old name after a new choice, until a load or a reset replaces it.
void TQZOrmelinServerLocaleSettingsConfigurator::SettingChanged(std::string_view caption,
                                                                const Variant& value) {
  fSettings->NotifyChange(caption, value);
}

// ---------------------------------------------------------------------------------------

TQZOrmelinServerSettings::TQZOrmelinServerSettings(TQZOrmelinServerSettingsOwner owner)
    : fOwner(std::move(owner)) {
  // The configurator keeps a plain pointer back to this object, so it must not outlive it;
  // DoDispose releases it.
  fLocale = New<TQZOrmelinServerLocaleSettingsConfigurator>(this);
  // Gives get_LocaleName a value even when neither a load nor SetDefaults has run yet.
  LockedSetString(fLocaleName, fLocale->get_LocaleName(), true);
}

void TQZOrmelinServerSettings::DoDispose() {
  // The field is cleared before the object is freed, so the methods that test fLocale find null
  // rather than a dead pointer, and a repeated call frees nothing twice.
  if (TQZOrmelinServerLocaleSettingsConfigurator* locale = std::exchange(fLocale, nullptr))
    locale->Free();
  TQZConfigPersistImplements::DoDispose();
}

// Writes the fields directly rather than through SetInt and SetFolder, so the owner hears nothing.
// The numbers repeat the Default values of the property table: 10000 for StopTimeout, for example,
// stands in both places. Change them together, because a value equal to its table default is left
// out of the saved file.
void TQZOrmelinServerSettings::SetDefaults() {
  LockedSetString(fUserStorage, kDefaultUserStorageDirectory, true);
  LockedSetString(fSessionBackup, kDefaultSessionBackupDirectory, true);
  fStopTimeout.store(10000);
  fRAMLimitKB.store(0);
  fRAMLimitRatio.store(0);
  fPackagePoolSize.store(10);
  fThreadPoolSize.store(-1);
  fPublishedPackagesUpdatePeriod.store(60000);
  fTraceExceptions.store(false);
  fMaxSchedulerHistoryDays.store(-1);
  fMaxMessageSize.store(kDefaultMaxMessageSize);
  fIdleLockTimeout.store(-1);
  fIdleDisconnectTimeout.store(-1);
  fFailedLoginCountLimit.store(-1);
  fFailedLoginTimeout.store(-1);
  // If the configurator says its default locale was modified, both copies of the locale name stay
  // as they are. The null test covers a call after disposal.
  if (fLocale && !fLocale->IsDefaultLocaleModified()) {
    const std::string name = fLocale->get_LocaleNameDefault();
    LockedSetString(fLocaleName, name, true);
    // Both copies must get the name: fLocaleName answers get_LocaleName, while the configurator's
    // copy is what GetStoredLocale saves.
    fLocale->StoreLocaleName(name);
  }
}

// Runs as the table's BeforeLoad hook, ahead of the properties; run after them, the reset would
// wipe out the values just read. With a null element, or with "Directories" present, nothing is
// reset here.
void TQZOrmelinServerSettings::PrepareLoad(IQZConfigReaderElement* element) {
  // A file without its folders is a file of defaults: what it holds still wins.
  if (element && !element->get_Elements()->FindItem(kDirectories)) SetDefaults();
}

// Reads into a helper that already holds the defaults, then copies both folders over. An element
// with only UserStorage="Data" therefore gives "Data" and "SessionBackup", whatever the backup
// folder was before.
void TQZOrmelinServerSettings::LoadDirectories(IQZConfigReaderElement* parent) {
  Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindItem(kDirectories);
  if (!element) return;  // the defaults were set before the load
  auto directories = Make<TQZOrmelinServerSettingsDirectories>();
  LoadPublished(element.get(), *directories);
  LockedSetString(fUserStorage, directories->UserStorage, true);
  LockedSetString(fSessionBackup, directories->SessionBackup, true);
}

void TQZOrmelinServerSettings::SaveDirectories(IQZConfigWriterElement* parent) {
  auto directories = Make<TQZOrmelinServerSettingsDirectories>();
  directories->UserStorage = get_UserStorageDirectory();
  directories->SessionBackup = get_SessionBackupDirectory();
  // The element is left out only when both folders match exactly; one changed folder is enough to
  // write it. PrepareLoad reads the missing element as a sign to start from the defaults, which
  // restores these same two folders.
  if (directories->UserStorage == kDefaultUserStorageDirectory &&
      directories->SessionBackup == kDefaultSessionBackupDirectory)
    return;
  // Added only after the test above, so that no empty element is left in the tree.
  Ref<IQZConfigWriterElement> element = parent->get_Elements()->Add(kDirectories, nullptr);
  SavePublished(element.get(), *directories);
}

// Unlike LoadDirectories, this does not return early when the element is missing: the fresh helper
// holds -1 in its four fields, and storing them clears the earlier limits. An element with only
// IdleLockTimeout="15" gives 15, -1, -1, -1.
void TQZOrmelinServerSettings::LoadSecurity(IQZConfigReaderElement* parent) {
  auto security = Make<TQZOrmelinServerSettingsSecurity>();
  if (Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindItem(kSecurity))
    LoadPublished(element.get(), *security);
  fIdleLockTimeout.store(security->IdleLockTimeout);
  fIdleDisconnectTimeout.store(security->IdleDisconnectTimeout);
  fFailedLoginCountLimit.store(security->FailedLoginCountLimit);
  fFailedLoginTimeout.store(security->FailedLoginTimeout);
}

void TQZOrmelinServerSettings::SaveSecurity(IQZConfigWriterElement* parent) {
  auto security = Make<TQZOrmelinServerSettingsSecurity>();
  security->IdleLockTimeout = get_IdleLockTimeout();
  security->IdleDisconnectTimeout = get_IdleDisconnectTimeout();
  security->FailedLoginCountLimit = get_FailedLoginCountLimit();
  security->FailedLoginTimeout = get_FailedLoginTimeout();
  // Only -1 counts as unset here. A 0 is a value of its own, so settings still holding their
  // initial zeros, with no reset or load yet, do get the element written.
  if (security->IdleLockTimeout == -1 && security->IdleDisconnectTimeout == -1 &&
      security->FailedLoginCountLimit == -1 && security->FailedLoginTimeout == -1)
    return;
  Ref<IQZConfigWriterElement> element = parent->get_Elements()->Add(kSecurity, nullptr);
  SavePublished(element.get(), *security);
}

// Saves the configurator's choice, not fLocaleName, so a locale picked while running is written
// out and comes into force at the next load. After disposal the result is empty, which equals the
// table's default.
std::string TQZOrmelinServerSettings::GetStoredLocale() const {
  return fLocale ? fLocale->get_LocaleName() : std::string();
}

void TQZOrmelinServerSettings::StoreLoadedLocale(std::string_view name) {
  std::string held(name);
  // Replaces every hyphen, not just the first: "sr-Latn-RS" becomes "sr_Latn_RS".
  std::replace(held.begin(), held.end(), '-', '_');
  LockedSetString(fLocaleName, held, true);
  if (fLocale) fLocale->StoreLocaleName(held);
}

// Calls the owner directly on the caller's thread. The setters store first and report afterwards,
// so an exception from the callback reaches the setter's caller with the new value already in
// place. The test is needed because calling an empty std::function throws.
void TQZOrmelinServerSettings::NotifyChange(std::string_view caption, const Variant& value) {
  if (fOwner.Changed) fOwner.Changed(caption, value);
}

std::string TQZOrmelinServerSettings::get_LocaleName() {
  // The string is copied out through the locked helper, since another thread may replace the field
  // meanwhile; the folder getters do the same.
  std::string name;
  LockedAssignString(name, fLocaleName);
  return name;
}

std::string TQZOrmelinServerSettings::get_LocaleFullName() {
  return GetLocaleNameDisplayName(get_LocaleName());
}

std::string TQZOrmelinServerSettings::get_UserStorageDirectory() {
  std::string value;
  LockedAssignString(value, fUserStorage);
  return value;
}

std::string TQZOrmelinServerSettings::get_SessionBackupDirectory() {
  std::string value;
  LockedAssignString(value, fSessionBackup);
  return value;
}

void TQZOrmelinServerSettings::SetFolder(TQZLockedString& field, std::string_view value,
                                         std::string_view caption) {
  // LockedSetString compares and stores in one call and tells whether the value changed. The
  // report gets its own std::string, so it does not depend on the caller's view.
  if (LockedSetString(field, value, true)) NotifyChange(caption, Variant(std::string(value)));
}

void TQZOrmelinServerSettings::SetInt(std::atomic<int32_t>& field, int32_t value,
                                      std::string_view caption) {
  // The exchange stores the value and returns the previous one in a single atomic step. Going from
  // 10 to 20 is reported once; if two threads both set 20, only the one that got 10 back reports
  // it.
  if (field.exchange(value) != value) NotifyChange(caption, Variant(value));
}

void TQZOrmelinServerSettings::set_UserStorageDirectory(std::string_view value) {
  SetFolder(fUserStorage, value, SUserStorageCaption);
}
void TQZOrmelinServerSettings::set_SessionBackupDirectory(std::string_view value) {
  SetFolder(fSessionBackup, value, SSessionBackupCaption);
}
void TQZOrmelinServerSettings::set_StopTimeout(int32_t value) {
  SetInt(fStopTimeout, value, SStopTimeoutCaption);
}
void TQZOrmelinServerSettings::set_PackagePoolSize(int32_t value) {
  SetInt(fPackagePoolSize, value, SPackagePoolSizeCaption);
}
void TQZOrmelinServerSettings::set_ThreadPoolSize(int32_t value) {
  SetInt(fThreadPoolSize, value, SThreadPoolSizeCaption);
}
void TQZOrmelinServerSettings::set_PublishedPackagesUpdatePeriod(int32_t value) {
  SetInt(fPublishedPackagesUpdatePeriod, value, SPublishedPackagesUpdatePeriodCaption);
}
void TQZOrmelinServerSettings::set_TraceExceptions(bool value) {
  // Same pattern as SetInt, written out because the field is an atomic bool and the report should
  // carry a Boolean.
  if (fTraceExceptions.exchange(value) != value)
    NotifyChange(STraceExceptionsCaption, Variant(value));
}
void TQZOrmelinServerSettings::set_MaxSchedulerHistoryDays(int32_t value) {
  SetInt(fMaxSchedulerHistoryDays, value, SMaxSchedulerHistoryDaysCaption);
}
void TQZOrmelinServerSettings::set_IdleLockTimeout(int32_t value) {
  SetInt(fIdleLockTimeout, value, SIdleLockTimeoutCaption);
}
void TQZOrmelinServerSettings::set_IdleDisconnectTimeout(int32_t value) {
  SetInt(fIdleDisconnectTimeout, value, SIdleDisconnectTimeoutCaption);
}
void TQZOrmelinServerSettings::set_FailedLoginCountLimit(int32_t value) {
  SetInt(fFailedLoginCountLimit, value, SFailedLoginCountLimitCaption);
}
void TQZOrmelinServerSettings::set_FailedLoginTimeout(int32_t value) {
  SetInt(fFailedLoginTimeout, value, SFailedLoginTimeoutCaption);
}

// Asks the system on each call and caches nothing. If the query fails, the structure is returned
// as it was constructed.
TQZMemoryInfo TQZOrmelinServerSettings::get_MemoryInfo() {
  TQZMemoryInfo info;
  uint64_t physical = 0, pageFile = 0;
  if (GetPhysicalMemory(physical, pageFile)) {
    info.RAM = static_cast<int64_t>(physical);
    info.Swap = static_cast<int64_t>(pageFile);
  }
  return info;
}

Ref<IQZLocaleSettingsConfigurator> TQZOrmelinServerSettings::get_Locale() {
  if (!fLocale) return nullptr;
  return Ref<IQZLocaleSettingsConfigurator>(static_cast<IQZLocaleSettingsConfigurator*>(fLocale));
}

Ref<IQZLoggerConfigurator> TQZOrmelinServerSettings::get_LoggerConfigurator() {
  // The owner is asked each time, so the result follows whatever it currently provides; without a
  // callback the reference is null.
  return fOwner.GetLoggerConfigurator ? fOwner.GetLoggerConfigurator() : nullptr;
}

Ref<IQZComponentSettingsItems> TQZOrmelinServerSettings::get_ComponentSettings() {
  return fOwner.GetComponentSettings ? fOwner.GetComponentSettings() : nullptr;
}

std::string TQZOrmelinServerSettings::GetWorkFolder() const {
  return fOwner.GetWorkFolder ? fOwner.GetWorkFolder() : std::string();
}

// ---------------------------------------------------------------------------------------

Ref<IQZOrmelinServerSettings> TQZOrmelinServerSettingsWrapper::Target() {
  // The check comes first, so an exception from it ends the call before the settings are fetched.
  // It is repeated on every call, so a caller who loses the right is refused the next time.
  if (fController.CheckAdministrator) fController.CheckAdministrator();
  Ref<IQZOrmelinServerSettings> settings =
      fController.GetServerSettings ? fController.GetServerSettings() : nullptr;
  // Raising here lets the forwarding methods use the result without testing it for null.
  if (!settings) CreateError("Tavrelo server session not initialized")->Raise();
  return settings;
}

std::string TQZOrmelinServerSettingsWrapper::get_LocaleName() {
  // Target gives the settings interface, so the locale names are reached by asking the same object
  // for its other interface.
  return Target().As<IQZLocaleSettingsInfo>()->get_LocaleName();
}
std::string TQZOrmelinServerSettingsWrapper::get_LocaleFullName() {
  return Target().As<IQZLocaleSettingsInfo>()->get_LocaleFullName();
}

// The temporary reference from Target lives until the end of the full expression, which keeps the
// settings object alive during the forwarded call.
#define QZ_WRAP_GET(Type, Name) \
  Type TQZOrmelinServerSettingsWrapper::get_##Name() { return Target()->get_##Name(); }
#define QZ_WRAP_SET(Type, Name) \
  void TQZOrmelinServerSettingsWrapper::set_##Name(Type value) { Target()->set_##Name(value); }

// RAMLimitKB and RAMLimitRatio get only a getter here, because their setters are written by hand
// below.
QZ_WRAP_GET(std::string, UserStorageDirectory)
QZ_WRAP_SET(std::string_view, UserStorageDirectory)
QZ_WRAP_GET(std::string, SessionBackupDirectory)
QZ_WRAP_SET(std::string_view, SessionBackupDirectory)
QZ_WRAP_GET(int32_t, StopTimeout)
QZ_WRAP_SET(int32_t, StopTimeout)
QZ_WRAP_GET(int64_t, RAMLimitKB)
QZ_WRAP_GET(double, RAMLimitRatio)
QZ_WRAP_GET(TQZMemoryInfo, MemoryInfo)
QZ_WRAP_GET(int32_t, PackagePoolSize)
QZ_WRAP_SET(int32_t, PackagePoolSize)
QZ_WRAP_GET(int32_t, ThreadPoolSize)
QZ_WRAP_SET(int32_t, ThreadPoolSize)
QZ_WRAP_GET(int32_t, PublishedPackagesUpdatePeriod)
QZ_WRAP_SET(int32_t, PublishedPackagesUpdatePeriod)
QZ_WRAP_GET(bool, TraceExceptions)
QZ_WRAP_SET(bool, TraceExceptions)
QZ_WRAP_GET(int32_t, MaxSchedulerHistoryDays)
QZ_WRAP_SET(int32_t, MaxSchedulerHistoryDays)
QZ_WRAP_GET(int32_t, IdleLockTimeout)
QZ_WRAP_SET(int32_t, IdleLockTimeout)
QZ_WRAP_GET(int32_t, IdleDisconnectTimeout)
QZ_WRAP_SET(int32_t, IdleDisconnectTimeout)
QZ_WRAP_GET(int32_t, FailedLoginCountLimit)
QZ_WRAP_SET(int32_t, FailedLoginCountLimit)
QZ_WRAP_GET(int32_t, FailedLoginTimeout)
QZ_WRAP_SET(int32_t, FailedLoginTimeout)
QZ_WRAP_GET(Ref<IQZLocaleSettingsConfigurator>, Locale)
QZ_WRAP_GET(Ref<IQZLoggerConfigurator>, LoggerConfigurator)
QZ_WRAP_GET(Ref<IQZComponentSettingsItems>, ComponentSettings)

#undef QZ_WRAP_GET
#undef QZ_WRAP_SET

void TQZOrmelinServerSettingsWrapper::set_RAMLimitKB(int64_t) {
  // Target is not called, so the value is dropped and a missing settings object raises no error
  // here. The settings object's own setter ignores the value as well.
  if (fController.CheckAdministrator) fController.CheckAdministrator();
}
void TQZOrmelinServerSettingsWrapper::set_RAMLimitRatio(double) {
  if (fController.CheckAdministrator) fController.CheckAdministrator();
}
bool TQZOrmelinServerSettingsWrapper::IsMemLimitSupported() {
  if (fController.CheckAdministrator) fController.CheckAdministrator();
  // A fixed answer that matches the settings object's own, so nothing is forwarded.
  return false;
}

// Registers the two element classes along with the root class, whose table refers to their scheme
// types.
void RegisterServerSettings() {
  RegisterPublishedClasses<TQZOrmelinServerSettingsDirectories, TQZOrmelinServerSettingsSecurity,
                           TQZOrmelinServerSettings>();
}

}  // namespace qz
