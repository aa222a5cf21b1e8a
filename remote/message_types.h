// Plain types that the remote message's description names (remote/message.idl).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// The largest message a receiver accepts from a peer, and so the largest frame a transport
// accepts unless told otherwise: a frame holds one message (padded to 60 bytes), so the two
// caps are one. A longer one is refused before anything is allocated for it.
inline constexpr int32_t MaxReceivedMessageSize = 512 * 1024 * 1024;

}  // namespace qz
