// The kinds of workflow variables a workflow-variables port offers, apart from the class so
// that the interface descriptions can name the type.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// What a workflow-variables port offers. Captions: "Type of Workflow Variables"; "System
// variables", "Session variables", "Package variables", "User variables", "All variables".
QZ_ENUM(QZ_ModelVariablesIntf, TQZModelVariablesKind, uint8_t, mvkSystem, mvkSession, mvkPackage,
        mvkUser, mvkCombined)

}  // namespace qz
