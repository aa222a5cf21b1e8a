/*
 * Gives each calling thread its own table, so remembered casts need no lock.
 */
#include "core/base/remembered_cast.h"

namespace qz::detail {

std::array<TRememberedCast, kRememberedCasts>& RememberedCasts() noexcept {
  thread_local std::array<TRememberedCast, kRememberedCasts> slots{};
  return slots;
}

}  // namespace qz::detail
