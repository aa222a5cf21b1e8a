// Types of the message transports' interfaces (remote/transport.idl): where a received message
// goes, the raw byte pointers, the wait handles and the event slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/threads/sync.h"
#include "remote/message_types.h"

namespace qz {

// Channels of a transport: requests and their replies, and notifications (one-way messages).
inline constexpr bool kRequestChannel = false;
inline constexpr bool kNotificationChannel = true;

// Frames on both channels: a 32-bit little-endian length L, then L payload bytes. L is never
// below kMinFrameLength: shorter messages are padded, and a receiver reads the length word
// with the first kMinFrameLength payload bytes in one read of kFrameHeadSize bytes.
inline constexpr int32_t kMinFrameLength = 60;
inline constexpr int32_t kFrameHeadSize = 4 + kMinFrameLength;
// The largest frame a transport accepts unless told otherwise (a longer length breaks the
// connection before anything is allocated for it): the largest message a receiver accepts.
inline constexpr int32_t kDefaultMaxFrameLength = MaxReceivedMessageSize;

// The message object a transport hands a received message to: Code is called once with the
// message's length L (> 0) and answers the address of at least L writable bytes, into which
// the transport copies the message. A message buffer of the codec is adapted by a sink that
// sizes the buffer and answers its start.
struct TQZMessageSink {
  uint8_t* (*Code)(void* data, int32_t size) = nullptr;
  void* Data = nullptr;
  explicit operator bool() const noexcept { return Code != nullptr; }
};

// A sink over a byte container with resize() and data() (std::vector<uint8_t>, std::string):
// the container is resized to the message's length.
template <class Container>
TQZMessageSink MessageSinkOf(Container& buffer) noexcept {
  return TQZMessageSink{[](void* data, int32_t size) -> uint8_t* {
                          auto& b = *static_cast<Container*>(data);
                          b.resize(static_cast<size_t>(size));
                          return reinterpret_cast<uint8_t*>(b.data());
                        },
                        &buffer};
}

using TQZConstBytePtr = const uint8_t*;
using TQZBytePtr = uint8_t*;
using TQZHandles = std::vector<TQZHandle>;

}  // namespace qz
