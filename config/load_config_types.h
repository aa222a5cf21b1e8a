// The priorities of config-loaded handlers, apart from config/load_config_context.h so that the
// generated interface declarations can use them without including the context.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_LoadConfigContext, TQZConfigLoadedEventPriority, uint8_t, epPriority0, epPriority1,
        epPriority2, epPriority3, epPriority4, epPriority5, epPriority6, epPriority7)

}  // namespace qz
