/*
 * Registers the buffering enum's captions for display and removes them again at shutdown.
 */
#include "nodes/transform/sort/sorting_types.h"

namespace qz {

namespace {
// In enumerator order, sbtDefault through sbtUserDefined.
constexpr std::string_view kBufferingCaptions[] = {"Default", "All data", "Minimum", "Set"};
}  // namespace

void RegisterSortingTypes() {
  RegisterEnumDescriptions(EnumInfoOf<TQZSortingBufferingType>(), "Data Buffer Type",
                           kBufferingCaptions);
}

void FinalizeSortingTypes() noexcept {
  // An exception leaving a noexcept function would terminate the program.
  try {
    UnregisterEnumDescriptions(EnumInfoOf<TQZSortingBufferingType>());
  } catch (...) {
  }
}

}  // namespace qz
