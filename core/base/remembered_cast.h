// dynamic_cast remembered: the answer of a cast from a polymorphic pointer is the same for
// every object of one dynamic type reached at the same place inside it (no class of the system
// has a virtual base, and an object under construction or destruction has the dynamic type of
// the class being built or torn down, as typeid and dynamic_cast both see it). The
// library's dynamic_cast walks the whole class tree and compares the names of its types at each
// step; loading a package casts each of its many collection items and interface entries that
// way several times over. A thread keeps the last answers of every cast in one small table (by
// the source's type, its place and the target, so a miss costs one dynamic_cast more): one table
// a thread, whatever the number of casts, so that each thread's static storage stays small.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>

namespace qz {

namespace detail {
struct TRememberedCast {
  const std::type_info* type = nullptr;
  const std::type_info* target = nullptr;
  std::ptrdiff_t at = 0;      // the place of the source inside its most derived object
  std::ptrdiff_t result = 0;  // the place of the answer there (found only)
  bool found = false;
};
inline constexpr std::size_t kRememberedCasts = 256;
// The calling thread's table. Defined once, in core: a thread-local defined inline would give
// every shared library that casts a table of its own in each thread's static storage (the
// dynamic linker unifies the variable, not the libraries' reserved space), and threads started
// with a small stack (the web server's) could then not be made at all.
std::array<TRememberedCast, kRememberedCasts>& RememberedCasts() noexcept;
}  // namespace detail

// As dynamic_cast<To*>(from), to a class or interface (not void).
template <class To, class From>
To* RememberedCast(From* from) noexcept {
  static_assert(std::is_polymorphic_v<From>, "the source must be polymorphic");
  static_assert(std::is_class_v<To>, "the target must be a class");
  static_assert(std::is_const_v<To> || !std::is_const_v<From>, "the cast keeps const");
  if (!from) return nullptr;
  const std::type_info* type = &typeid(*from);
  const char* top = static_cast<const char*>(dynamic_cast<const void*>(from));
  const std::ptrdiff_t at = reinterpret_cast<const char*>(from) - top;
  const std::type_info* target = &typeid(To);
  const std::size_t hash = std::hash<const void*>{}(type) ^ static_cast<std::size_t>(at) * 31u ^
                           std::hash<const void*>{}(target)*17u;
  detail::TRememberedCast& slot =
      detail::RememberedCasts()[(hash ^ (hash >> 7)) % detail::kRememberedCasts];
  if (slot.type == type && slot.at == at && slot.target == target) {
    if (!slot.found) return nullptr;
    return reinterpret_cast<To*>(const_cast<char*>(top) + slot.result);
  }
  To* to = dynamic_cast<To*>(from);
  slot.type = type;
  slot.target = target;
  slot.at = at;
  slot.found = to != nullptr;
  slot.result = to ? reinterpret_cast<const char*>(to) - top : 0;
  return to;
}

}  // namespace qz
