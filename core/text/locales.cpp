/*
 * Lists the selectable locales, checks names against ICU and holds the locale settings of an
 * owner. The list is built on first request and published through one atomic pointer; threads that
 * race to build it keep the first one published and drop their own. The container guards its
 * pointer to a shared record with a reader-writer lock, and its setters swap in a new record
 * instead of editing the current one. The configurator stores just a name: it checks the name,
 * stores it, then reports the change through a virtual hook.
 */
#include "core/text/locales.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/values/variant.h"

namespace qz {

namespace {

constexpr int32_t kDisplayNameCapacity = 1024;

// ICU's English display name; status receives ICU's answer.
std::string EnglishDisplayName(const std::string& name, UErrorCode& status) {
  UChar buf[kDisplayNameCapacity];
  status = U_ZERO_ERROR;
  const int32_t n = uloc_getDisplayName(name.c_str(), "en", buf, kDisplayNameCapacity, &status);
  if (U_FAILURE(status) || n <= 0) return {};
  // A name of exactly 1024 units comes with a mere missing-terminator warning, so the length
  // bounds the read; a longer one has already failed with an overflow status.
  return Utf16UnitsToUtf8(buf, std::min(n, kDisplayNameCapacity));
}

char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Byte order without regard to ASCII letter case; on a common prefix the shorter first.
bool LessIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, UTF-8 bytes from 0x80 up sort after all ASCII letters.
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::vector<TQZLocaleName>* BuildSupportedLocales() {
  auto* list = new std::vector<TQZLocaleName>;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* name = uloc_getAvailable(i);
    if (!name || !IsSupportedLocaleName(name)) continue;
    // Needs no start value, since EnglishDisplayName sets it before ICU reads it. It is not
    // checked here: a failed lookup leaves an empty display name.
    UErrorCode status;
    list->push_back({name, EnglishDisplayName(name, status)});
  }
  std::stable_sort(list->begin(), list->end(), [](const TQZLocaleName& a, const TQZLocaleName& b) {
    return LessIgnoringAsciiCase(a.DisplayName, b.DisplayName);
  });
  // Inserted after the sort, so that root stays first whatever its display name.
  list->insert(list->begin(),
               TQZLocaleName{std::string(kRootLocaleName), std::string(kRootLocaleDisplayName)});
  return list;
}

std::atomic<std::vector<TQZLocaleName>*> gSupportedLocales{nullptr};

const std::vector<TQZLocaleName>& SupportedLocales() {
  if (auto* list = gSupportedLocales.load(std::memory_order_acquire)) return *list;
  std::vector<TQZLocaleName>* mine = BuildSupportedLocales();
  std::vector<TQZLocaleName>* expected = nullptr;
  // On failure the exchange stores the winner's pointer in expected and acts as an acquire, so the
  // other thread's finished list can be read through it.
  if (gSupportedLocales.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
    return *mine;
  delete mine;  // another thread published first
  return *expected;
}

}  // namespace

bool IsSupportedLocaleName(std::string_view name) noexcept {
  // 1-based positions 3 .. length-2, that is indices 2 .. length-3.
  bool underscore = false;
  // Written as i + 3 <= size because size - 3 would wrap for short names. In "en_US" index 2 alone
  // is looked at.
  for (size_t i = 2; i + 3 <= name.size(); ++i)
    if (name[i] == '_') underscore = true;
  return underscore && PackLocaleName(name) != 0;
}

std::vector<TQZLocaleName> GetSupportedLocales() { return SupportedLocales(); }

void GetSupportedLocales(std::vector<TQZLocaleName>& locales) { locales = SupportedLocales(); }

bool IsLocaleKnown(std::string_view name) {
  // The text itself is dropped; the two status values below are what turns a name down.
  UErrorCode status;
  EnglishDisplayName(std::string(name), status);
  return status != U_BUFFER_OVERFLOW_ERROR && status != U_USING_DEFAULT_WARNING;
}

void FinalizeSupportedLocales() noexcept {
  // A repeated call deletes null, and a later request builds the list anew. No thread may still be
  // copying the list at this point.
  delete gSupportedLocales.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------
TQZLocaleSettingsContainer::TQZLocaleSettingsContainer(IUnknown* controller)
    : TQZImplements(controller), fSettings(NewSharedLocaleSettings(DefaultLocaleSettings())) {}

TQZLocaleSettingsContainer::~TQZLocaleSettingsContainer() { ReleaseAndClear(fSettings); }

// Takes over the caller's reference to record and gives up the one held on the old record.
void TQZLocaleSettingsContainer::Replace(TQZSharedLocaleSettings* record) noexcept {
  ReleaseLocaleSettings(std::exchange(fSettings, record));
}

void TQZLocaleSettingsContainer::get_LocaleSettings(TQZLocaleSettings& settings) {
  std::shared_lock guard(fLock);
  settings = fSettings->Settings;
}

std::string TQZLocaleSettingsContainer::get_LocaleName() {
  std::shared_lock guard(fLock);
  return GetLocaleName(&fSettings->Settings);
}

std::string TQZLocaleSettingsContainer::get_LocaleFullName() {
  std::shared_lock guard(fLock);
  return GetLocaleDisplayName(&fSettings->Settings);
}

bool TQZLocaleSettingsContainer::get_BinaryCmpUniqValues() {
  std::shared_lock guard(fLock);
  return fSettings->Settings.BinaryCmpUniqValues;
}

TQZSharedLocaleSettingsRef TQZLocaleSettingsContainer::GetLocaleSettings() {
  // The reference must be taken under the lock, or Replace could release the record between
  // reading the pointer and counting.
  std::shared_lock guard(fLock);
  return TQZSharedLocaleSettingsRef(fSettings);
}

int32_t TQZLocaleSettingsContainer::SettingsUseCount() {
  std::shared_lock guard(fLock);
  return fSettings->RefCount();
}

void TQZLocaleSettingsContainer::SetLocaleSettings(const TQZLocaleSettings& settings) {
  // Made before locking, which keeps the copying out of the exclusive section.
  TQZSharedLocaleSettings* record = NewSharedLocaleSettings(settings);
  std::unique_lock guard(fLock);
  Replace(record);
}

void TQZLocaleSettingsContainer::SetLocaleName(std::string_view name) {
  std::unique_lock guard(fLock);
  TQZLocaleId code = 0;
  std::string effective;
  if (name == kRootLocaleName) {
    code = LocaleIdRoot;
    effective = kRootLocaleName;
  } else if (!name.empty()) {
    code = PackLocaleName(name);
    effective = name;
  } else {
    // An empty name does not end in the error below: a default locale that cannot be packed
    // becomes root.
    effective = DefaultLocaleBaseName();
    code = PackLocaleName(effective);
    if (code == 0) {
      code = LocaleIdRoot;
      effective = kRootLocaleName;
    }
  }
  if (code == 0) CreateErrorFmt("\"%s\" locale not supported", {name})->Raise();
  TQZLocaleSettings s = BuildLocaleSettings(effective);
  s.LocaleId = code;
  s.AnsiCodePage = LocaleAnsiCodePage(code);
  // This flag does not depend on the locale, so it is carried over from the current record.
  s.BinaryCmpUniqValues = fSettings->Settings.BinaryCmpUniqValues;
  Replace(NewSharedLocaleSettings(s));
}

void TQZLocaleSettingsContainer::SetBinaryCmpUniqValues(bool value) {
  std::unique_lock guard(fLock);
  // An equal value keeps the current record, so its holders go on sharing it with the container.
  if (fSettings->Settings.BinaryCmpUniqValues == value) return;
  TQZLocaleSettings s = fSettings->Settings;
  s.BinaryCmpUniqValues = value;
  Replace(NewSharedLocaleSettings(s));
}

// ---------------------------------------------------------------------------------------
TQZLocaleSettingsConfigurator::TQZLocaleSettingsConfigurator(IUnknown* controller,
                                                             bool notifyWithValue)
    : TQZImplements(controller), fNotifyWithValue(notifyWithValue) {}

std::string TQZLocaleSettingsConfigurator::get_LocaleName() {
  std::string name;
  LockedAssignString(name, fLocaleName);
  return name;
}

std::string TQZLocaleSettingsConfigurator::GetLocaleNameDefault() {
  return GetLocaleName(&DefaultLocaleSettings());
}

std::vector<TQZLocaleName> TQZLocaleSettingsConfigurator::get_SupportedLocales() {
  return GetSupportedLocales();
}

void TQZLocaleSettingsConfigurator::set_LocaleName(std::string_view name) {
  if (!name.empty() && name != kRootLocaleName && !IsLocaleKnown(name))
    CreateErrorFmt("\"%s\" locale not supported", {name})->Raise();
  // Storing the name already held ends here without a report.
  if (!LockedSetString(fLocaleName, name, true)) return;
  if (fNotifyWithValue)
    SettingChanged("Locale", Variant(name));
  else
    Changed();
}

}  // namespace qz
