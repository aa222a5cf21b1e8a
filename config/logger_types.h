// The kinds of process logger the logger configurator offers, apart from the configurator
// itself so that the generated interface declarations can use them.
#pragma once

#include <cstdint>

#include "core/log/log.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// The kinds of process logger (captions "Logging Options").
QZ_ENUM(QZ_LoggerConfiguratorIntf, TQZLogType, uint8_t, ltFile, ltJournald)
using TQZLogTypes = TQZSet<TQZLogType>;

}  // namespace qz
