// Basic value types shared by every layer: GUIDs, COM-style result codes.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// The error codes have the top bit set, so as a signed 32-bit HRESULT they are negative, while
// S_OK and S_FALSE are not.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

// 16-byte GUID with the usual field layout; text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  constexpr bool operator==(const TGUID&) const = default;
  // Compares field values, not raw memory: D1 = 1 sorts before D1 = 256 whatever the byte order of
  // the machine.
  constexpr std::strong_ordering operator<=>(const TGUID& o) const {
    if (auto c = D1 <=> o.D1; c != 0) return c;
    if (auto c = D2 <=> o.D2; c != 0) return c;
    if (auto c = D3 <=> o.D3; c != 0) return c;
    for (int i = 0; i < 8; ++i)
      if (auto c = D4[i] <=> o.D4[i]; c != 0) return c;
    return std::strong_ordering::equal;
  }
  constexpr bool IsEmpty() const { return *this == TGUID{}; }
};

namespace detail {
constexpr int HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}
// Clears ok on a bad or missing digit but never sets it, so one flag can gather the outcome of
// several calls. Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
constexpr uint64_t HexField(std::string_view s, size_t pos, size_t len, bool& ok) {
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    const int d = pos + i < s.size() ? HexDigit(s[pos + i]) : -1;
    if (d < 0) ok = false;
    v = (v << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
  }
  return v;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required); ok reports success.
constexpr TGUID ParseGuid(std::string_view s, bool& ok) {
  // 32 digits, 4 dashes and 2 braces make 38. The size is tested first, so the indexing after it
  // stays in range.
  ok = s.size() == 38 && s[0] == '{' && s[9] == '-' && s[14] == '-' && s[19] == '-' &&
       s[24] == '-' && s[37] == '}';
  TGUID g{};
  if (!ok) return g;
  g.D1 = static_cast<uint32_t>(detail::HexField(s, 1, 8, ok));
  g.D2 = static_cast<uint16_t>(detail::HexField(s, 10, 4, ok));
  g.D3 = static_cast<uint16_t>(detail::HexField(s, 15, 4, ok));
  // The fourth group fills D4[0] and D4[1]; the last group starts after the dash at 24, and its
  // sixth pair is read from 35 and 36.
  g.D4[0] = static_cast<uint8_t>(detail::HexField(s, 20, 2, ok));
  g.D4[1] = static_cast<uint8_t>(detail::HexField(s, 22, 2, ok));
  for (int i = 0; i < 6; ++i)
    g.D4[2 + i] = static_cast<uint8_t>(detail::HexField(s, 25 + 2 * i, 2, ok));
  // A bad digit anywhere discards the fields already read, so a failed parse returns the empty
  // GUID.
  if (!ok) return TGUID{};
  return g;
}

// Compile-time GUID literal; an ill-formed text fails to compile when used in a constant.
consteval TGUID Guid(std::string_view s) {
  bool ok = false;
  const TGUID g = ParseGuid(s, ok);
  // Reaching a throw during constant evaluation is a compile error, which is how a bad literal is
  // rejected.
  if (!ok) throw "ill-formed GUID literal";
  return g;
}

// Upper-case text form with braces.
std::string GuidToString(const TGUID& g);

}  // namespace qz
