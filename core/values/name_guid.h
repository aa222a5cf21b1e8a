// Name-based GUIDs (RFC 4122 version 3): stable identifiers made from names with MD5, with
// or without a namespace GUID, in one call or incrementally. The name's bytes are hashed as
// they are stored (UTF-8); callers that identify objects without regard to case fold the
// name first (the collections do, with their own folding rule).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/types.h"
#include "core/values/md5.h"

namespace qz {

// The GUID of a 16-byte digest read in network byte order, with the version in the top four
// bits of the third field and the RFC 4122 variant (binary 10) at the top of the ninth byte.
TGUID GuidFromDigest(const TQZMD5Digest& digest, uint8_t version);

// Version 3 over the name's bytes alone.
TGUID CreateNameBasedGuid(std::string_view name);
// Version 3 over the namespace (its three number fields big-endian) followed by the name.
TGUID CreateNameBasedGuid(std::string_view name, const TGUID& nameSpace);
// The same as CreateNameBasedGuid(text), as an out-parameter routine.
void GuidFromText(TGUID& guid, std::string_view text);

// Incremental form: Begin with a namespace, Add bytes or texts any number of times, End.
struct TQZNameBasedGuidBuilder {
  TQZMD5Context Context;
};
void NameBasedGuidBegin(TQZNameBasedGuidBuilder& builder, const TGUID& nameSpace);
void NameBasedGuidAdd(TQZNameBasedGuidBuilder& builder, const void* buffer, uint32_t length);
void NameBasedGuidAddString(TQZNameBasedGuidBuilder& builder, std::string_view text);
TGUID NameBasedGuidEnd(TQZNameBasedGuidBuilder& builder);

}  // namespace qz
