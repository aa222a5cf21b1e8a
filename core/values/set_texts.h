// Text forms of sets of enumeration values and small list utilities.
//
// A set is a bit string of at most 256 elements: element i is bit i of the bytes, least
// significant bit first. Two text forms exist: the bracketed display form "[a,b]" with the
// names of the enumeration's type information, and the delimited form "a;b" over a names array
// that the configuration forms write and read (an empty set gives an empty text).
// Name-based GUIDs are in core/values/name_guid.h.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "core/values/enum_registry.h"

namespace qz {

class TQZObject;

inline constexpr TQZMessage<1> SInvalidSetText = "\"%s\" string is not a valid set representation";

// The name of an element for the display form; nil uses the enumeration's identifiers.
using TQZSetElementNameFunc =
    std::function<std::string(const TQZEnumTypeInfo* info, int64_t value)>;

// "[" + the names of the members from the lowest value to the highest, separated by "," + "]".
// The bit of an element counts from the enumeration's lowest value rounded down to a multiple
// of 8, as sets are stored.
std::string SetToText(std::span<const uint8_t> set, const TQZSetTypeInfo* info,
                      const TQZSetElementNameFunc& elementName = {});

// The number of bytes a set up to element `highest` occupies: (highest + 1) div 8, one more
// when highest mod 8 is not 7; 3 becomes 4.
int32_t SetStorageSize(int32_t highest) noexcept;

// The names of the members 0..highest (below 256) joined by the delimiter; names must hold a
// name for every element number up to highest.
std::string SetToDelimitedText(std::span<const uint8_t> set, std::span<const std::string> names,
                               int32_t highest, char delimiter);
std::string SetToDelimitedText(uint64_t set, std::span<const std::string> names, int32_t highest,
                               char delimiter);

// Parses the delimited form into set (resized to SetStorageSize(highest) and cleared first).
// Tokens run to the next delimiter; the first empty token ends the text with success (so an
// empty text is the empty set). Names match without regard to case; an unknown name gives
// false.
bool TryDelimitedTextToSet(std::string_view text, std::vector<uint8_t>& set,
                           std::span<const std::string> names, int32_t highest, char delimiter);
bool TryDelimitedTextToSet(std::string_view text, uint64_t& set, std::span<const std::string> names,
                           int32_t highest, char delimiter);
// The same, raising ""%s" string is not a valid set representation".
std::vector<uint8_t> DelimitedTextToSet(std::string_view text, std::span<const std::string> names,
                                        int32_t highest, char delimiter);
uint64_t DelimitedTextToSet64(std::string_view text, std::span<const std::string> names,
                              int32_t highest, char delimiter);

// List utilities.
std::vector<std::string> StringsToArray(std::span<const std::string> list);
// True as soon as the predicate accepts a string, in order; false for an empty list.
bool AnyString(std::span<const std::string> list,
               const std::function<bool(const std::string&)>& predicate);
// Frees every object of the list in order (each slot is set to nil before its object is
// freed); FreeObjectsAndClear then empties the list.
void FreeObjects(std::vector<TQZObject*>& list) noexcept;
void FreeObjectsAndClear(std::vector<TQZObject*>& list) noexcept;
// Nil does nothing; else frees the objects, frees the list and sets the variable to nil.
void FreeObjectsAndNil(std::vector<TQZObject*>*& list) noexcept;

}  // namespace qz
