// Test helpers of the transports: frames as the page writes and reads them, and a guard that
// ends the test program when a call that must return does not (a hang is a failure, never a
// wait for ever).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "remote/transport_intf.h"

namespace qz::testing {

using Bytes = std::vector<uint8_t>;

inline void PutLength(Bytes& to, int32_t length) {
  const auto v = static_cast<uint32_t>(length);
  for (int shift = 0; shift < 32; shift += 8) to.push_back(static_cast<uint8_t>(v >> shift));
}

inline int32_t LengthAt(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) |
                              (static_cast<uint32_t>(at[3]) << 24));
}

// A message of n bytes whose bytes tell their position and a tag.
inline Bytes Message(size_t n, uint8_t tag = 0) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + tag);
  return m;
}

// The frame a page sends for a message: the length (at least 60) and the zero-padded bytes.
inline Bytes PageFrame(const Bytes& message) {
  const auto length = static_cast<int32_t>(message.size() < 60 ? 60 : message.size());
  Bytes frame;
  PutLength(frame, length);
  frame.insert(frame.end(), message.begin(), message.end());
  frame.resize(4 + static_cast<size_t>(length), 0);
  return frame;
}

// A frame with any length word (also an invalid one) and the bytes given.
inline Bytes RawFrame(int32_t length, const Bytes& payload) {
  Bytes frame;
  PutLength(frame, length);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

inline void PageSend(IQZEmbeddedClientSocket& socket, const Bytes& bytes) {
  socket.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads one frame from the page end: its length word, then its payload; empty when closed.
inline Bytes PageReadFrame(IQZEmbeddedClientSocket& socket) {
  uint8_t head[4];
  if (socket.Receive(head, 4) != 4) return {};
  const int32_t length = LengthAt(head);
  Bytes payload(static_cast<size_t>(length));
  if (length > 0 && socket.Receive(payload.data(), length) != length) return {};
  return payload;
}

// Runs f on its own thread and waits for it; when it has not returned after the guard time
// the program ends with a message (a hang must not stall the test run).
template <class F>
auto Guarded(F&& f, std::chrono::seconds guard = std::chrono::seconds(60)) {
  using R = decltype(f());
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(guard) != std::future_status::ready) {
    std::fprintf(stderr, "a call that must return did not return within %lld s\n",
                 static_cast<long long>(guard.count()));
    std::abort();
  }
  return result.get();
}

}  // namespace qz::testing
