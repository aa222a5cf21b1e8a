/*
 * Attaches the display captions to the derived-target enumeration when the module starts and takes
 * them off when it ends.
 */
#include "model/model_types.h"

#include <string_view>

namespace qz {

void RegisterModelTypes() {
  // The captions follow the order of the elements: ctExecNode, then ctDerivedNode.
  static constexpr std::string_view kTargetCaptions[] = {"Node Execution and Loop",
                                                         "Derived nodes"};
  RegisterEnumDescriptions(EnumInfoOf<TQZDerivedModelComponentTarget>(), "Target node types",
                           kTargetCaptions);
}

void FinalizeModelTypes() noexcept {
  // An exception leaving a noexcept function would end the program.
  try {
    UnregisterEnumDescriptions(EnumInfoOf<TQZDerivedModelComponentTarget>());
  } catch (...) {
  }
}

}  // namespace qz
