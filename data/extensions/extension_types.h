// The answers of the questions extension lists put to the user, as interfaces carry them.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The answer to a question put to the user.
QZ_ENUM(QZ_Extensions, TQZMessageQueryResult, uint8_t, mqrYes, mqrNo, mqrCancel)

}  // namespace qz
