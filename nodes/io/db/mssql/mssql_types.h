// The MS SQL connector's client choices (captions registered with the connector,
// RegisterMSSQLConnector). On this system every choice is served by FreeTDS's ODBC driver: the
// Microsoft providers exist on Windows only.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_MsSQLOleDbUniDACDBIntf, TQZMsSQLClient, uint8_t, mcAuto, mcNativeClient, mcMSOLEDB,
        mcAutoModern, mcDirect)

}  // namespace qz
