// The enumerations of the connection interfaces, apart from their classes so that the
// generated interface declarations can use them.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The HTTP method of a REST service connection (captions "HTTP Verb").
QZ_ENUM(QZ_RESTClientConnectionIntf, TQZHTTPVerb, uint8_t, httpGET, httpPOST, httpPUT, httpDELETE,
        httpPATCH)

}  // namespace qz
