// Identifiers from arbitrary texts: ASCII letters, digits and "_" only, never starting with a
// digit, with Russian Cyrillic letters transliterated to Latin ones. Used to name columns,
// fields and data-tree nodes after element names, captions and script names.
#pragma once

#include <string>
#include <string_view>

namespace qz {

// result := an identifier made from text (UTF-8); defaultName when text is empty or nothing but
// underscores would be left. A text that is already an identifier comes back unchanged.
void StrToIdentifier(std::string& result, std::string_view text, std::string_view defaultName);
std::string StrToIdentifier(std::string_view text, std::string_view defaultName);

}  // namespace qz
