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

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/text/collation.h"
#include "core/text/locale_settings.h"

namespace qz {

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
// IQZLocaleSettings, IQZLocaleSettingsInfo, IQZLocaleSettingsInfoEx and IQZLocaleSettingsRef are
// declared by the generated core/core_intf.h.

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
