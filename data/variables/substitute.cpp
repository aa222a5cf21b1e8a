/*
 * Copies text without "%" directly, and otherwise has ExpandPlaceholders work from the first "%"
 * found.
 */
#include "data/variables/substitute.h"

namespace qz {

std::string SubstituteVariables(std::string_view text, const TQZVariableLookup& lookup) {
  const size_t first = text.find('%');
  if (first == std::string_view::npos) return std::string(text);
  return ExpandPlaceholders(text, '%', static_cast<int32_t>(first + 1), lookup);
}

}  // namespace qz
