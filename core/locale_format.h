// Locale format settings: the record every value/text conversion runs under, the
// process-wide records (default, invariant, '.' and ',' decimal variants), the shared
// (reference-counted) record, building a record from an ICU locale, and obtaining the
// record of any object that may carry one.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/collation.h"
#include "core/object.h"

namespace qz {

// Fixed array of names indexed from 1 (months 1..12, days 1..7 with 1 = Sunday).
template <int N>
struct TQZNames {
  std::array<std::string, N> Items{};

  std::string& operator[](int i) noexcept {
    assert(i >= 1 && i <= N);
    return Items[static_cast<size_t>(i - 1)];
  }
  const std::string& operator[](int i) const noexcept {
    assert(i >= 1 && i <= N);
    return Items[static_cast<size_t>(i - 1)];
  }
  static constexpr int Low() noexcept { return 1; }
  static constexpr int High() noexcept { return N; }
  auto begin() noexcept { return Items.begin(); }
  auto end() noexcept { return Items.end(); }
  auto begin() const noexcept { return Items.begin(); }
  auto end() const noexcept { return Items.end(); }
  friend bool operator==(const TQZNames&, const TQZNames&) = default;
};
using TQZMonthNames = TQZNames<12>;
using TQZDayNames = TQZNames<7>;

// Format part of a locale. A default-constructed record holds the invariant values.
struct TQZFormatSettings {
  // 0 $1, 1 1$, 2 $ 1, 3 1 $; 255 when the locale's pattern fits none.
  uint8_t CurrencyFormat = 0;
  // 0 ($1) ... 15 (1 $); 255 when none fits.
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 0;
  char DateSeparator = '.';  // stands for every '/' of a date format
  char TimeSeparator = ':';  // stands for every ':' of a time format
  char ListSeparator = ',';
  std::string CurrencyString;
  // Date formatter tokens: yyyy yy m mm mmm mmmm d dd ddd dddd, '/' = date separator.
  std::string ShortDateFormat = "YYYY/MM/DD";
  std::string LongDateFormat = "YYYY/MM/DD";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  // h hh n nn s ss AMPM, ':' = time separator.
  std::string ShortTimeFormat = "HH:NN";
  std::string LongTimeFormat = "HH:NN:SS";
  TQZMonthNames ShortMonthNames{
      {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}};
  TQZMonthNames LongMonthNames{{"January", "February", "March", "April", "May", "June", "July",
                                "August", "September", "October", "November", "December"}};
  TQZDayNames ShortDayNames{{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}};
  TQZDayNames LongDayNames{
      {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}};
  uint16_t TwoDigitYearCenturyWindow = 50;
  // Element 0 is the text written; all elements are accepted when reading.
  std::vector<std::string> FalseStrings{"False"};
  std::vector<std::string> TrueStrings{"True"};
  TQZMonthNames StandaloneMonthNames{{"January", "February", "March", "April", "May", "June",
                                      "July", "August", "September", "October", "November",
                                      "December"}};
  bool StandaloneMonthNamesDiffer = false;

  friend bool operator==(const TQZFormatSettings&, const TQZFormatSettings&) = default;
};

// A locale: its format part, packed identifier, ANSI code page and the unique-values flag.
// A default-constructed record is the invariant record.
struct TQZLocaleSettings {
  TQZFormatSettings FormatSettings;
  TQZLocaleId LocaleId = LocaleIdRoot;
  uint16_t AnsiCodePage = 1252;
  // Unique values of columns are compared bytewise instead of by collation.
  bool BinaryCmpUniqValues = false;

  friend bool operator==(const TQZLocaleSettings&, const TQZLocaleSettings&) = default;
};

// A reference-counted record shared between holders. Hold it in Ref<TQZSharedLocaleSettings>
// (TQZSharedLocaleSettingsRef). Not changed once handed out, except by the settings cache
// re-filling a private default copy.
class TQZSharedLocaleSettings {
 public:
  TQZLocaleSettings Settings;

  int32_t AddRef() noexcept { return fCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
  // Frees the record when the count reaches 0.
  int32_t Release() noexcept;
  int32_t RefCount() const noexcept { return fCount.load(std::memory_order_acquire); }

  TQZSharedLocaleSettings() = default;
  explicit TQZSharedLocaleSettings(const TQZLocaleSettings& s) : Settings(s) {}
  TQZSharedLocaleSettings(const TQZSharedLocaleSettings&) = delete;
  TQZSharedLocaleSettings& operator=(const TQZSharedLocaleSettings&) = delete;

 private:
  ~TQZSharedLocaleSettings() = default;
  std::atomic<int32_t> fCount{1};
};
using TQZSharedLocaleSettingsRef = Ref<TQZSharedLocaleSettings>;

// Raw shared-record protocol. New: default record, count 1.
TQZSharedLocaleSettings* NewSharedLocaleSettings();
TQZSharedLocaleSettings* NewSharedLocaleSettings(const TQZLocaleSettings& copyOf);
void ReleaseLocaleSettings(TQZSharedLocaleSettings* settings) noexcept;  // nil allowed
void ReleaseAndClear(TQZSharedLocaleSettings*& variable) noexcept;
void ReleaseAndClear(std::atomic<TQZSharedLocaleSettings*>& variable) noexcept;
// Stores settings by compare-and-swap when the variable is empty, else releases it; returns
// the variable's record (uncounted for the caller; the variable holds the reference).
TQZSharedLocaleSettings* PublishLocaleSettings(std::atomic<TQZSharedLocaleSettings*>& variable,
                                               TQZSharedLocaleSettings* settings) noexcept;

// ---------------------------------------------------------------------------------------
// Process-wide records (built on first use from ICU's default locale).
const TQZLocaleSettings& DefaultLocaleSettings();
const TQZLocaleSettings& InvariantLocaleSettings();
const TQZFormatSettings& InvariantFormatSettings();
// A shared copy of the invariant record (one reference for the caller).
TQZSharedLocaleSettingsRef SharedInvariantLocaleSettings();
// The run-time default used by formatting calls given no record (copy of the default
// record's format part).
const TQZFormatSettings& DefaultFormatSettings();
// The default record's format part with DecimalSeparator '.' resp. ','.
const TQZFormatSettings& PointFormatSettings();
const TQZFormatSettings& CommaFormatSettings();
// A shared copy of the process default record (one reference for the caller).
TQZSharedLocaleSettingsRef GetSharedDefaultSettings();

// Builds a default record for the given ICU default-locale name the way start-up does
// ("root" and id 671218 when its base name is not packable).
TQZLocaleSettings BuildDefaultLocaleSettings(std::string_view icuDefaultLocale);
// Builds a whole record for an ICU locale name (Boolean texts, code page and id included;
// id 0 when the base name is not packable).
TQZLocaleSettings BuildLocaleSettings(std::string_view localeName);

// Fills the format part from ICU for the named locale. standaloneMonths, when given, receives
// the 12 standalone month names.
void BuildFormatSettings(std::string_view localeName, TQZFormatSettings& settings,
                         TQZMonthNames* standaloneMonths = nullptr);
// "ru..." (any case): ["Ложь", "False"] / ["Истина", "True"]; else ["False"] / ["True"].
void SetBooleanNames(TQZFormatSettings& settings, std::string_view localeBaseName);
// Windows ANSI code page of a locale (1252 when unknown).
uint16_t LocaleAnsiCodePage(TQZLocaleId id);
// Record for the platform date-time parser: the seven given values, the run-time default
// for each one not given (empty text, '\0', 0).
TQZFormatSettings MakeFormatSettings(std::string_view shortDateFormat, char dateSeparator,
                                     char timeSeparator, char decimalSeparator,
                                     std::string_view amText, std::string_view pmText,
                                     uint16_t twoDigitYearWindow);

// Helpers of the builder (exposed for tests).
char IcuSymbolToChar(std::u16string_view symbol, char defaultChar);
std::string IcuPatternToFormat(std::u16string_view pattern);
// Currency codes from the positive and negative prefix and suffix of a currency format.
void DeriveCurrencyFormats(std::u16string_view posPrefix, std::u16string_view posSuffix,
                           std::u16string_view negPrefix, std::u16string_view negSuffix,
                           uint8_t& currencyFormat, uint8_t& negCurrFormat);

// ---------------------------------------------------------------------------------------
// Objects that carry locale settings.
struct IQZLocaleSettings : IUnknown {
  QZ_INTERFACE(IQZLocaleSettings, IUnknown, "{5325C425-D742-4F70-8272-4FB8E71638EC}", "QZ_StrUtils")
  virtual void get_LocaleSettings(TQZLocaleSettings& settings) = 0;
};

struct IQZLocaleSettingsInfo : IUnknown {
  QZ_INTERFACE(IQZLocaleSettingsInfo, IUnknown, "{01BF11E5-C095-4167-81CB-6759542C4BBA}",
               "QZ_StrUtils")
  virtual std::string get_LocaleName() = 0;
  virtual std::string get_LocaleFullName() = 0;
};

struct IQZLocaleSettingsInfoEx : IQZLocaleSettingsInfo {
  QZ_INTERFACE(IQZLocaleSettingsInfoEx, IQZLocaleSettingsInfo,
               "{EEA415D0-277C-4EC1-9C6C-BD583E72F325}", "QZ_StrUtils")
  virtual bool get_BinaryCmpUniqValues() = 0;
};

struct IQZLocaleSettingsRef : IUnknown {
  QZ_INTERFACE(IQZLocaleSettingsRef, IUnknown, "{235A557E-C2AC-4951-942D-113D41B9492C}",
               "QZ_StrUtils")
  // The shared record with one reference for the caller.
  virtual TQZSharedLocaleSettingsRef GetLocaleSettings() = 0;
};

// The shared record of an object (never nil): its IQZLocaleSettingsRef record, else a new
// record filled by its IQZLocaleSettings, else the shared process default.
TQZSharedLocaleSettingsRef GetFormatSettings(IUnknown* object);
// Replaces the record held in the variable by GetFormatSettings(object).
void AssignFormatSettings(TQZSharedLocaleSettingsRef& variable, IUnknown* object);
// The object's IQZLocaleSettings record, else a copy of the process default record.
void GetLocaleSettingsCopy(TQZLocaleSettings& settings, IUnknown* object);

// Module finalisation: releases the shared default record.
void FinalizeLocaleFormat() noexcept;

}  // namespace qz
