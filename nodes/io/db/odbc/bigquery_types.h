// The BigQuery connector's authentication mechanisms (captions registered with the connector,
// RegisterBigQueryConnector): a service account's key file, or a user's refresh token.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_BigQueryODBCUniDACDBIntf, TQZBigQueryAuthMechanismType, uint8_t, authServiceAcc,
        authUserAcc)

}  // namespace qz
