// Types of the processing server's interfaces, apart from the classes so that the generated
// interface declarations can use them: the memory figures of the settings, the kinds and
// authentication modes of accounts and the set of application modes an account may use.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// The answer of IQZOrmelinServerSettings.get_MemoryInfo: total physical memory and total
// swap in bytes; the two limits are always 0 (the memory limit is not supported).
struct TQZMemoryInfo {
  int64_t RAM = 0;
  int64_t Swap = 0;
  int64_t VmUsedData = 0;
  int64_t Limit = 0;
};

// The kind of an account: a user, a group, or the built-in group "Everyone".
QZ_ENUM(QZ_OrmelinUsersIntf, TQZOrmelinUserKind, uint8_t, dukUser, dukGroup, dukStdGroup)
using TQZOrmelinUserKinds = TQZSet<TQZOrmelinUserKind, uint8_t>;
// How an account authenticates; only local passwords are verified by this server.
QZ_ENUM(QZ_OrmelinUsersIntf, TQZOrmelinUserAuthMode, uint8_t, uamNone, uamLocal, uamLDAP, uamOpenID)
// The application modes an account may connect in (bit n = mode n).
using TQZApplicationModes = TQZSet<TQZApplicationMode, uint8_t>;

}  // namespace qz
