// Decimal digits of doubles for the number texts: the shortest round-trip digits, and
// correctly rounded digits with exact ties rounded away from zero.
//
// Rounding works on the exact binary value: a double is m * 2^e, so its decimal expansion
// ends where that of m * 2^e does, and a tie (the dropped part exactly one half of the last
// kept unit) is decided from m and e alone, without writing out the expansion.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

// value = D1.D2D3... x 10^Exp; Count 0 means zero. No trailing zeros.
struct TDecimalDigits {
  static constexpr int32_t Capacity = 24;
  char Digits[Capacity];
  int32_t Count = 0;
  int32_t Exp = 0;

  bool IsZero() const noexcept { return Count == 0; }
  std::string_view View() const noexcept { return {Digits, static_cast<size_t>(Count)}; }
  // The digit at index i (0 the first), '0' beyond the digits.
  char At(int32_t i) const noexcept { return i >= 0 && i < Count ? Digits[i] : '0'; }
};

// Whether the exact value of a (finite, > 0) ends in a 5 at the decimal position 10^position:
// rounding at the position above is then an exact tie.
bool IsDecimalTie(double a, int32_t position) noexcept;

// |value| of a finite value; all three give Count 0 for zero.
// The shortest digits that read back to the same double.
void ShortestDigits(double value, TDecimalDigits& d) noexcept;
// significant (1..17) significant digits, exact ties away from zero.
void SignificantDigits(double value, int32_t significant, TDecimalDigits& d) noexcept;
// Rounded to decimals (>= 0) fraction digits, exact ties away from zero, but to at most 17
// significant digits (counted on the 17-digit rounding). Count 0 when it rounds to zero.
void FixedDigits(double value, int32_t decimals, TDecimalDigits& d) noexcept;

}  // namespace qz
