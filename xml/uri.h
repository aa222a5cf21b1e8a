// Plain routines on URI text for everything that sends HTTP requests: splitting an address into
// its parts and back, resolving a relative reference, removing dot segments, percent-encoding
// and -decoding, dropping default ports and converting internationalised host names to their
// ASCII form (IDNA, UTS #46 through ICU). They follow RFC 3986 in outline; where they differ the
// comments say so. Text is UTF-8 throughout; a part counts as present when it is not empty.
//
// Besides them, MatchURIPattern reads a location in the fixed shape that the XML layer's
// location routines and namespace prefixes are defined by (see its comment); it is not a
// general URI parser.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/text/format.h"

namespace qz {

struct TURIParts {
  std::string Scheme;
  std::string Authority;
  std::string Path;
  std::string Query;
  std::string Fragment;
  friend bool operator==(const TURIParts&, const TURIParts&) = default;
};

struct TURIPartsEx {
  std::string Scheme;
  std::string UserName;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Query;
  std::string Fragment;
  friend bool operator==(const TURIPartsEx&, const TURIPartsEx&) = default;
};

// A scheme and the port it has when none is written.
struct TURIDefaultPort {
  std::string_view Scheme;
  std::string_view Port;
};
// The table the HTTP callers pass: ("http", "80") and ("https", "443").
inline constexpr TURIDefaultPort kHTTPDefaultPorts[] = {{"http", "80"}, {"https", "443"}};

// The bytes that percent-encoding leaves as they are; every other byte becomes "%XX".
class TURICharSet {
 public:
  constexpr TURICharSet() noexcept = default;
  // ranges: pairs of first and last byte, both included ("az" is 'a' to 'z').
  constexpr TURICharSet(std::initializer_list<std::string_view> ranges) noexcept {
    for (std::string_view r : ranges) {
      const auto first = static_cast<uint8_t>(r[0]), last = static_cast<uint8_t>(r[r.size() - 1]);
      for (unsigned c = first; c <= last; ++c) fBits[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  constexpr bool Contains(uint8_t c) const noexcept { return (fBits[c >> 6] >> (c & 63)) & 1u; }

 private:
  uint64_t fBits[4] = {};
};

// The sets of the address parts. All keep "%", so text that is already percent-encoded passes
// unchanged; none keeps "~", the space, '"', "<" or ">".
inline constexpr TURICharSet kURIUserNameChars{"!", "$.", "09", "AZ", "_", "az"};
inline constexpr TURICharSet kURIPathChars{"!", "$;", "=", "@_", "az", "|"};
inline constexpr TURICharSet kURIQueryChars{"!", "$;", "=", "?}"};
inline constexpr TURICharSet kURIFragmentChars{"!", "#;", "=", "?_", "a}"};
// The unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~): what a query name or value
// keeps, so that none of its bytes can end the value or the pair.
inline constexpr TURICharSet kURIUnreservedChars{"AZ", "az", "09", "-", ".", "_", "~"};

// Scheme: the text before a ":" met before any character other than a letter, digit, "+", "-"
// or "."; fragment after the last "#"; query after the last "?" of what remains; authority after
// a leading "//" up to the next "/"; the path is the rest.
TURIParts SplitURI(std::string_view uri);
// An empty path is written as "/".
std::string ComposeURI(std::string_view scheme, std::string_view authority, std::string_view path,
                       std::string_view query, std::string_view fragment);
inline std::string ComposeURI(const TURIParts& p) {
  return ComposeURI(p.Scheme, p.Authority, p.Path, p.Query, p.Fragment);
}

// Port: the digits after the last ":" when it comes after the last "@" and only digits follow;
// user information: before the first "@", split at its first ":".
void SplitAuthority(std::string_view authority, std::string& userName, std::string& password,
                    std::string& host, std::string& port);
// A password is written only with a user name.
std::string ComposeAuthority(std::string_view userName, std::string_view password,
                             std::string_view host, std::string_view port);

TURIPartsEx ParseURIEx(std::string_view uri);
std::string ComposeURIEx(const TURIPartsEx& parts);

// The values of a query (or a fragment) as logs, messages and dumps show them: the value of
// each "&"-separated part becomes "********" (a part without "=" is all value); names,
// separators and empty values stay.
std::string MaskQueryValues(std::string_view query);
// An address, or a request target, as logs, messages and dumps show it: the password of its
// user information replaced by "***", the values of its query (from the first "?") and of its
// fragment (from the first "#") masked by MaskQueryValues; everything else as written.
std::string ShownURI(std::string_view uri);

// From the first "/" on, "." segments go with their following slash and ".." segments with the
// segment before them (at the start only the ".." goes): /a/b/../c/./d gives /a/c/d, /../a
// gives /a. What precedes the first "/" stays.
std::string RemoveDotSegments(std::string_view path);
// The base path up to and including its last "/" ("/" when it has none), then path.
std::string MergePaths(std::string_view basePath, std::string_view path);

// Resolves the reference given by its parts against baseURI in place; the fragment stays the
// reference's own.
void ResolveReference(std::string_view baseURI, std::string& scheme, std::string& authority,
                      std::string& path, std::string& query);
// The same on the split form: the authority is composed, resolved and split back.
void ResolveReference(std::string_view baseURI, TURIPartsEx& parts);
std::string ResolveURI(std::string_view baseURI, std::string_view relativeURI);

// Empty text, and text whose every byte is in allowed, come back unchanged; otherwise each byte
// outside allowed becomes "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text, const TURICharSet& allowed);
// User name and password with the user-name set; path, query and fragment with their sets.
// Scheme, host and port are left alone.
void EncodeURIPartsEx(TURIPartsEx& parts);
// A query name or value as one component: every byte but the unreserved characters is encoded,
// "%", "&", "=", "+" and "/" included.
std::string EncodeQueryValue(std::string_view text);

inline constexpr TQZMessage<0> SInvalidPercentEncodedUTF8 = "Invalid percent-encoded UTF8 sequence";
// "%" and two hexadecimal digits (either case) become that byte; everything else is copied.
// With validate the escaped bytes must form well-formed UTF-8 (a sequence begun by an escape is
// continued by escapes only and ends before the text does); a violation raises EQZException
// SInvalidPercentEncodedUTF8. Bytes written literally are not checked. Text without "%" comes
// back unchanged.
std::string PercentDecode(std::string_view text, bool validate);

// Without a scheme the parts are resolved against baseURI first, with one only their dot
// segments go; then the scheme is lower-cased (ASCII), the host percent-decoded with validation
// and converted by IDNAToASCII, a port that equals the scheme's default port (exactly) dropped,
// and, with encode, the parts encoded by EncodeURIPartsEx.
void NormalizeURIEx(TURIPartsEx& parts, std::string_view baseURI,
                    std::span<const TURIDefaultPort> defaultPorts, bool encode);

inline constexpr TQZMessage<0> SIDNAProcessingErrors = "IDNA processing errors:";
inline constexpr TQZMessage<2> SIDNAConversionFailed = "IDNA conversion of \"%s\" failed: %s";
// The longest host name that goes out (RFC 1035's 255 bytes of the stored form).
inline constexpr int32_t kMaxIDNAHostLength = 253;
// The ASCII form of a host name after UTS #46 with the STD3 rules (lower case, Punycode "xn--"
// labels). An empty host stays empty; an IPv6 literal in brackets ("[::1]") comes back as it
// is. Raises the run time's Exception (not EQZException):
// - SIDNAProcessingErrors followed, for each error ICU reports, by CR LF and its text, in the
//   order of ICU's error flags; a result longer than kMaxIDNAHostLength counts as the domain
//   name being too long;
// - SIDNAConversionFailed (the host, ICU's error name) when ICU cannot convert at all.
// A host never comes back unconverted.
std::string IDNAToASCII(std::string_view host);
// The texts of ICU's IDNA error flags joined as the processing-errors message builds them.
std::string IDNAErrorsText(uint32_t errors);
// Closes the process's converter (module end).
void FinalizeIDNA() noexcept;

// ---------------------------------------------------------------------------------------
// The location pattern of the XML layer: scheme, host, path and query. One linear scanner, so
// a location of any length costs one pass and no recursion (a backtracking expression engine
// recursed once per character and overflowed the stack on long locations).
//
// The shape read is
//     [scheme "://"] [[user [":" password] "@"] ["www" any] host [":" port]] ["/" path]
//     ["?" query] ["#" fragment]
// where scheme holds none of ":/?#", user none of "/?#@:", password none of "/?#@", host none
// of "/?#:", port 1 to 5 digits, path none of "?#", query no "#", and fragment no CR or LF.
// Every run is as long as it can be; a reading that does not cover the whole text falls back
// to the next one (without the "www" part, without the user part, without the host part,
// without the scheme), so "www.example.org" has the host "example.org" and "a:b" has no scheme.
struct TQZURIPatternParts {
  std::string_view Scheme;  // without "://"; empty when there is none
  std::string_view Host;    // empty when there is none
  std::string_view Path;    // after the first "/" that follows the host, without it
  std::string_view Query;   // after "?", without it
};

// False when the text has none of the readings above; parts then are all empty.
bool MatchURIPattern(std::string_view text, TQZURIPatternParts& parts) noexcept;

}  // namespace qz
