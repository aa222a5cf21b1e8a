// %Name% substitution in texts: every name enclosed in a pair of "%" that a variable list
// knows is replaced, with its two delimiters, by the variable's text.
//
// The result is plain text. Whoever builds SQL, a path, a URL or a command line from it quotes
// the substituted values for that context; nothing here escapes anything.
#pragma once

#include <string>
#include <string_view>

#include "core/text/strutils.h"

namespace qz {

// Answers true and the variable's text for a known name; a null value answers true and leaves
// the text empty. Unknown names answer false.
using TQZVariableLookup = TQZPlaceholderResolver;

// True when the text holds a "%", that is, when substitution may change it. A variable list
// checks that it can be read only then: a text without "%" never consults the variables.
inline bool NeedsSubstitution(std::string_view text) noexcept {
  return text.find('%') != std::string_view::npos;
}

// A text without "%" comes back unchanged. Otherwise each %Name% whose name the lookup knows
// becomes the variable's text; an unknown name keeps its opening "%" and name, and its closing
// "%" opens the next name ("50% of %Sum%" with Sum = 5 gives "50% of 5"); a "%" without
// partner stays as written. The lookup is asked in text order, each name given as a view into
// text itself (so a caller can tell where each reference lies).
std::string SubstituteVariables(std::string_view text, const TQZVariableLookup& lookup);

}  // namespace qz
