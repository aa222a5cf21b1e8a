// The locale records that the interfaces hand out: the format settings record, the shared
// (reference-counted) record and a supported locale's name pair. Apart from
// core/text/locale_format.h and core/text/locales.h so that the interface declarations can use
// them.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/object.h"
#include "core/text/collation.h"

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

// Crosses the remote protocol as two strings in this order.
struct TQZLocaleName {
  std::string Name;         // ICU locale name, e.g. en_US
  std::string DisplayName;  // English display name

  friend bool operator==(const TQZLocaleName&, const TQZLocaleName&) = default;
};

}  // namespace qz
