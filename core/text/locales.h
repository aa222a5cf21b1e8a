// Locales that can be chosen (ICU's available language-with-region locales plus "root"),
// the check whether ICU knows a locale name, the holder of the locale-settings record that the
// server and each package keep, and the configurator through which the locale name is set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/text/locale_format.h"
#include "core/threads/atomics.h"
#include "core/threads/sync.h"

namespace qz {

class Variant;

inline constexpr std::string_view kRootLocaleName = "root";
inline constexpr std::string_view kRootLocaleDisplayName = "Invariant";

// "root"/"Invariant" first, then ICU's available locales with a region whose names can be
// packed, ordered by display name without regard to ASCII case. Built once per process.
std::vector<TQZLocaleName> GetSupportedLocales();
void GetSupportedLocales(std::vector<TQZLocaleName>& locales);
// Whether an available ICU locale name qualifies for the list: an underscore from the third
// character to the third character from the end, and a packable name.
bool IsSupportedLocaleName(std::string_view name) noexcept;
// ICU knows the name unless its English display name falls back to the default locale.
bool IsLocaleKnown(std::string_view name);
// Frees the process-wide list (shutdown).
void FinalizeSupportedLocales() noexcept;

// ---------------------------------------------------------------------------------------
// The locale-settings record of its owner (the server or a package), contained in it.
class TQZLocaleSettingsContainer
    : public TQZImplements<TQZHybridObject, IQZLocaleSettings, IQZLocaleSettingsInfoEx,
                           IQZLocaleSettingsRef> {
  QZ_CLASS(TQZLocaleSettingsContainer, TQZHybridObject)

 public:
  // Starts with a copy of the process's default locale settings.
  explicit TQZLocaleSettingsContainer(IUnknown* controller = nullptr);

  // IQZLocaleSettings
  void get_LocaleSettings(TQZLocaleSettings& settings) override;
  // IQZLocaleSettingsInfo / Ex
  std::string get_LocaleName() override;
  std::string get_LocaleFullName() override;
  bool get_BinaryCmpUniqValues() override;
  // IQZLocaleSettingsRef: the shared record itself, one reference for the caller.
  TQZSharedLocaleSettingsRef GetLocaleSettings() override;

  // For the owner. Each replaces the record: holders of the previous one keep it unchanged.
  void SetLocaleSettings(const TQZLocaleSettings& settings);
  // "root", a packable name, or empty for ICU's default locale; raises ""%s" locale not
  // supported" when no locale code results, leaving the record as it was.
  void SetLocaleName(std::string_view name);
  void SetBinaryCmpUniqValues(bool value);
  // How many holders the current record has, the container included: above 1 while someone
  // converts text with it.
  int32_t SettingsUseCount();

 protected:
  ~TQZLocaleSettingsContainer() override;

 private:
  void Replace(TQZSharedLocaleSettings* record) noexcept;  // exclusive lock held

  TQZSRWLock fLock;
  TQZSharedLocaleSettings* fSettings = nullptr;  // one reference held
};

// IQZLocaleSettingsConfigurator is declared by the generated core/core_intf.h.

// The locale name setting of the server or a package; the owners' flavours override the
// default-locale operations and receive the change reports.
class TQZLocaleSettingsConfigurator
    : public TQZImplements<TQZContainedObject, IQZLocaleSettingsConfigurator> {
  QZ_CLASS(TQZLocaleSettingsConfigurator, TQZContainedObject)

 public:
  // notifyWithValue: the server's configurator (reports the caption and the new value); the
  // package's sends a plain change notification.
  TQZLocaleSettingsConfigurator(IUnknown* controller, bool notifyWithValue);

  std::string get_LocaleName() override;
  std::string get_LocaleNameDefault() override { return GetLocaleNameDefault(); }
  std::vector<TQZLocaleName> get_SupportedLocales() override;
  // Empty and "root" are taken as they are; any other name must be known to ICU, else
  // ""%s" locale not supported". A changed name is reported to the owner.
  void set_LocaleName(std::string_view name) override;
  bool IsDefaultLocaleModified() override { return DoIsDefaultLocaleModified(); }

  bool NotifyWithValue() const noexcept { return fNotifyWithValue; }

 protected:
  // The locale name of the process's default settings.
  virtual std::string GetLocaleNameDefault();
  virtual bool DoIsDefaultLocaleModified() { return false; }
  // Change reports to the owner: with NotifyWithValue the caption "Locale" and the new name.
  virtual void SettingChanged(std::string_view /*caption*/, const Variant& /*value*/) {}
  virtual void Changed() {}
  // Replaces the name without the check and without a report (an owner loading its file).
  void StoreLocaleName(std::string_view name) { LockedSetString(fLocaleName, name, true); }

 private:
  TQZLockedString fLocaleName;
  const bool fNotifyWithValue;
};

}  // namespace qz
