// Log levels and the argument lists of the logger, apart from core/log/log.h so that the
// generated interface declarations can use them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/text/format.h"
#include "core/values/sets.h"

namespace qz {

enum TQZLogLevel : uint8_t {
  llTrace = 0,
  llDebug = 1,
  llInfo = 2,
  llHint = 3,
  llWarn = 4,
  llError = 5,
  llFatal = 6,
};

// Bit set of levels (bit n = level n).
using TQZLogLevels = TQZSet<TQZLogLevel, uint8_t>;

// Every level from `level` up to llFatal.
constexpr TQZLogLevels LogLevelsFrom(TQZLogLevel level) noexcept {
  return TQZLogLevels::FromBits(0x7Fu & ~((1u << level) - 1u));
}

inline constexpr TQZLogLevels llNone{};
inline constexpr TQZLogLevels llAll = TQZLogLevels::FromBits(127);
inline constexpr TQZLogLevels llRelease = TQZLogLevels::FromBits(124);  // llInfo .. llFatal

// Tagged argument values and their names, as the logger methods take them.
using TQZLogArgs = std::span<const TVarRec>;
using TQZLogArgNames = std::span<const std::string_view>;

}  // namespace qz
