// The parts of a location that the XML code reads: scheme, host, path and query. One linear
// scanner, so a location of any length costs one pass and no recursion (a backtracking
// expression engine recursed once per character and overflowed the stack on long locations).
//
// The shape read is
//     [scheme "://"] [[user [":" password] "@"] ["www" any] host [":" port]] ["/" path]
//     ["?" query] ["#" fragment]
// where scheme holds none of ":/?#", user none of "/?#@:", password none of "/?#@", host none
// of "/?#:", port 1 to 5 digits, path none of "?#", query no "#", and fragment no CR or LF.
// Every run is as long as it can be; a reading that does not cover the whole text falls back
// to the next one (without the "www" part, without the user part, without the host part,
// without the scheme), so "www.example.org" has the host "example.org" and "a:b" has no scheme.
#pragma once

#include <string_view>

namespace qz {

struct TQZURIParts {
  std::string_view Scheme;  // without "://"; empty when there is none
  std::string_view Host;    // empty when there is none
  std::string_view Path;    // after the first "/" that follows the host, without it
  std::string_view Query;   // after "?", without it
};

// False when the text has none of the readings above; parts then are all empty.
bool SplitURI(std::string_view text, TQZURIParts& parts) noexcept;

}  // namespace qz
