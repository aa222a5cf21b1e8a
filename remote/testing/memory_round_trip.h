// Round trips over the in-memory transport as the page makes them, for the benchmarks: the page
// writes a request frame on the request socket, a thread standing for the session takes it with
// ReceiveMessage and answers through a replier, the page reads the reply frame back.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "remote/memory_transport.h"

namespace qz::testing {

// Sends the reply of one request on the request channel (called on the session's thread).
using TMemoryReplier = std::function<void(TQZEmbeddedMessageTransport&)>;

// A reply of replySize bytes sent as they are.
inline TMemoryReplier FixedMemoryReply(int32_t replySize) {
  return [reply = std::vector<uint8_t>(static_cast<size_t>(replySize), 0x33),
          replySize](TQZEmbeddedMessageTransport& transport) {
    transport.SendMessage(reply.data(), replySize, kRequestChannel);
  };
}

class TMemoryRoundTrip {
 public:
  TMemoryRoundTrip(size_t requestSize, TMemoryReplier replier)
      : fTransport(Make<TQZEmbeddedMessageTransport>()),
        fPage(fTransport->Socket()),
        fRequest(Frame(requestSize)) {
    fTransport->StartDelivery();
    fServer = std::thread([this, replier = std::move(replier)] {
      std::vector<uint8_t> request;
      try {
        for (;;) {
          fTransport->ReceiveMessage(MessageSinkOf(request), kRequestChannel);
          replier(*fTransport);
        }
      } catch (const std::exception&) {  // the page closed: done
      }
    });
  }
  ~TMemoryRoundTrip() {
    fPage->Close();
    fServer.join();
  }
  TMemoryRoundTrip(const TMemoryRoundTrip&) = delete;
  TMemoryRoundTrip& operator=(const TMemoryRoundTrip&) = delete;

  // One call; answers the reply's length (its frame without the 4-byte length).
  int32_t Call() {
    fPage->Send(fRequest.data(), static_cast<int32_t>(fRequest.size()));
    uint8_t head[4];
    fPage->Receive(head, 4);
    int32_t length;
    std::memcpy(&length, head, 4);
    if (fReply.size() < static_cast<size_t>(length)) fReply.resize(static_cast<size_t>(length));
    fPage->Receive(fReply.data(), length);
    return length;
  }
  // The request frame's size, its 4-byte length included.
  size_t RequestFrameSize() const { return fRequest.size(); }
  // The last reply read (its first Call() bytes).
  const uint8_t* Reply() const { return fReply.data(); }

 private:
  // A request frame: the length, then the request padded to 60 bytes.
  static std::vector<uint8_t> Frame(size_t size) {
    const size_t length = size < 60 ? 60 : size;
    std::vector<uint8_t> f(4 + length, 0x5A);
    for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(length >> (8 * i));
    return f;
  }

  Ref<TQZEmbeddedMessageTransport> fTransport;
  Ref<IQZEmbeddedClientSocket> fPage;
  std::vector<uint8_t> fRequest;
  std::vector<uint8_t> fReply;
  std::thread fServer;
};

}  // namespace qz::testing
