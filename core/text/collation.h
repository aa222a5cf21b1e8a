// Packed locale identifiers, locale names, and string comparison bytewise or under ICU
// collation (two process-wide collator caches: case-respecting and case-ignoring).
// Code-page conversion through ICU converters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

struct TQZLocaleSettings;

// 64-bit packed locale identifier: character k of a name of 2 to 12 letters, '-' or '_'
// goes into bits 5k..5k+4 ('a'..'z' and 'A'..'Z' are 1..26, '-' and '_' are 31).
using TQZLocaleId = uint64_t;

// No locale: comparisons are bytewise.
inline constexpr TQZLocaleId LocaleIdNone = 0;
// The run-time string manager's default collation.
inline constexpr TQZLocaleId LocaleIdUnspecified = uint64_t{1} << 63;
// "root", the invariant locale.
inline constexpr TQZLocaleId LocaleIdRoot = 671218;

// At most 12 characters, each a letter, '-' or '_' (the empty name is packable).
constexpr bool IsPackableLocaleName(std::string_view name) noexcept {
  if (name.size() > 12) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The packed identifier of a name; 0 for names of fewer than 2 characters and for names
// that are not packable.
constexpr TQZLocaleId PackLocaleName(std::string_view name) noexcept {
  if (name.size() < 2 || !IsPackableLocaleName(name)) return 0;
  TQZLocaleId id = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    const char c = name[k];
    uint64_t code = 31;
    if (c >= 'a' && c <= 'z')
      code = static_cast<uint64_t>(c - 'a' + 1);
    else if (c >= 'A' && c <= 'Z')
      code = static_cast<uint64_t>(c - 'A' + 1);
    id |= code << (5 * k);
  }
  return id;
}
static_assert(PackLocaleName("root") == LocaleIdRoot);

// The upper-case name of an identifier ("ROOT", "EN_US"); empty for 0.
std::string UnpackLocaleId(TQZLocaleId id);

// Names of a settings record (nil allowed).
// "" for nil and Unspecified, "root" for the root id, else ICU's canonical name.
std::string GetLocaleName(const TQZLocaleSettings* settings);
std::string GetLocaleNameById(TQZLocaleId id);
// "Unspecified" for nil and Unspecified, "Invariant" for root, else the English display name.
std::string GetLocaleDisplayName(const TQZLocaleSettings* settings);
// "" -> "Unspecified", "root" -> "Invariant", else the English display name of the name.
std::string GetLocaleNameDisplayName(std::string_view name);
// ICU base name of a locale name (keywords removed), e.g. "de_DE@collation=phonebook" -> "de_DE".
std::string LocaleBaseName(std::string_view localeName);
// Base name of ICU's default locale.
std::string DefaultLocaleBaseName();

// Comparisons: negative, zero or positive. UTF-8 text unless said otherwise.
// Id 0: bytewise; Unspecified: the string manager's collation; else the locale's collator
// (case-respecting: tertiary strength; "Text" forms: secondary strength, case ignored).
int CompareStringsById(std::string_view a, std::string_view b, TQZLocaleId id);
int CompareTextById(std::string_view a, std::string_view b, TQZLocaleId id);
// The same with the LocaleId of a settings record (nil = 0, bytewise).
int CompareStrings(std::string_view a, std::string_view b, const TQZLocaleSettings* settings);
int CompareText(std::string_view a, std::string_view b, const TQZLocaleSettings* settings);

// Buffer forms (id 0 and Unspecified as above).
int CollateUtf16(const char16_t* a, int32_t lenA, const char16_t* b, int32_t lenB, TQZLocaleId id);
int CollateTextUtf16(const char16_t* a, int32_t lenA, const char16_t* b, int32_t lenB,
                     TQZLocaleId id);
int CollateUtf8(const char* a, int32_t lenA, const char* b, int32_t lenB, TQZLocaleId id);
int CollateTextUtf8(const char* a, int32_t lenA, const char* b, int32_t lenB, TQZLocaleId id);

// The run-time string manager's comparisons (ICU collator of the process default locale,
// root when that cannot be opened).
int DefaultCompareStrings(std::string_view a, std::string_view b);
int DefaultCompareText(std::string_view a, std::string_view b);

// The sort key of DefaultCompareStrings (ignoreCase false) or DefaultCompareText (true): two
// texts compare equal exactly when their keys are equal, and keys compared bytewise order the
// texts as the comparison does. Hash or sort names by it to compare each name once.
std::string DefaultCollationKey(std::string_view text, bool ignoreCase);

// Code pages (Windows numbers: 1251, 1252, 65001, 1200 ...). Bytes resp. UTF-16 units written;
// 0 when the code page has no converter.
int32_t CodePageFromUtf16(uint16_t codePage, char* dest, int32_t destCapacity, const char16_t* src,
                          int32_t srcLength);
int32_t CodePageToUtf16(uint16_t codePage, char16_t* dest, int32_t destCapacity, const char* src,
                        int32_t srcLength);
// Maximum bytes per character of the code page's converter; 0 when there is none.
int32_t CodePageMaxCharSize(uint16_t codePage);
// UTF-8 of count UTF-16 units as ICU hands them out; empty when they hold an unpaired surrogate.
std::string Utf16UnitsToUtf8(const char16_t* units, int32_t count);

// Test support: number of collators held by the case-respecting (ignoreCase false) or the
// case-ignoring cache, and destruction of both caches (module finalisation).
int CollatorCacheCount(bool ignoreCase);
void FinalizeCollation() noexcept;

}  // namespace qz
