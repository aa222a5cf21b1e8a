// The types the stream interfaces take: the seek origin and the byte buffers of in-process
// reads and writes. Kept apart from storage/intf_stream.h so the generated interface
// declarations (storage/storage_intf.h) can include them.
#pragma once

#include <cstdint>
#include <span>

namespace qz {

// One byte on the wire; the same numbering as the origin of plain streams.
enum TQZStreamSeekOrigin : uint8_t { ssoBegin = 0, ssoCurrent = 1, ssoEnd = 2 };

// The buffer of an in-process read and of an in-process write.
using TQZByteSpan = std::span<uint8_t>;
using TQZConstByteSpan = std::span<const uint8_t>;

}  // namespace qz
