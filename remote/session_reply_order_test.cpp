// Replies that come back in another order than their calls were made: a peer with several calls
// in flight (the page's runtime) answers a nested call of an outer request after the nested
// call of an inner one began to wait.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "remote/session.h"
#include "remote/testing/session_testing.h"
#include "remote/testing/transport_testing.h"

namespace qz {
namespace {

using testing::Guarded;
using testing::kPingPongMethod;
using testing::TTestObject;

// A raw message: the header fields and int32 slots from 32 on (requests) or 20 on (replies).
std::vector<uint8_t> RawMessage(uint8_t type, int32_t messageId, TQZRemoteObjectRef target,
                                int32_t method, std::vector<int32_t> slots) {
  const size_t start = type == mtRequest ? 32 : 20;
  std::vector<uint8_t> m(start + 4 * slots.size(), 0);
  m[0] = 'Q';
  m[1] = 'Z';
  m[2] = type;
  std::memcpy(&m[16], &messageId, 4);
  if (type == mtRequest) {
    std::memcpy(&m[20], &target.OwnerID, 4);
    std::memcpy(&m[24], &target.ObjectID, 4);
    std::memcpy(&m[28], &method, 4);
  }
  for (size_t i = 0; i < slots.size(); ++i) std::memcpy(&m[start + 4 * i], &slots[i], 4);
  return m;
}

int32_t Int32At(const std::vector<uint8_t>& m, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, &m[at], 4);
  return v;
}

TEST(SessionReplyOrder, AReplyForAnOuterCallThatComesFirstIsKeptForIt) {
  // The session serves a test object; the raw peer is the other end of the in-memory
  // transport.
  TQZSessionHost host(0);
  testing::UseTestInvokers(host);
  auto peer = Make<TQZEmbeddedMessageTransport>();
  auto session = host.AddSession(Make<TQZBinaryMessage>(), Make<testing::TPageTransport>(*peer));
  const auto object = Make<TTestObject>();
  const TQZRemoteObjectRef target = session->GetRemoteObjectId(object.get(), 20, false);
  peer->StartDelivery();
  auto read = [&] {
    std::vector<uint8_t> bytes;
    Guarded([&] {
      peer->ReceiveMessage(MessageSinkOf(bytes), false);
      return 0;
    });
    return bytes;
  };
  auto send = [&](const std::vector<uint8_t>& m) {
    peer->SendMessage(m.data(), static_cast<int32_t>(m.size()), false);
  };

  // Two PingPong calls of depth 1 in flight: each makes a nested PingPong call on the peer's
  // object, the second one while the first waits for its answer.
  send(RawMessage(mtRequest, 901, target, kPingPongMethod, {1, 5, 77}));
  const auto first = read();
  send(RawMessage(mtRequest, 902, target, kPingPongMethod, {1, 5, 78}));
  const auto second = read();
  ASSERT_EQ(first[2], mtRequest);
  ASSERT_EQ(second[2], mtRequest);
  EXPECT_EQ(Int32At(first, 24), 77);
  EXPECT_EQ(Int32At(second, 24), 78);

  // The peer answers the outer nested call first.
  send(RawMessage(mtResponse, Int32At(first, 16), {}, 0, {10}));
  send(RawMessage(mtResponse, Int32At(second, 16), {}, 0, {20}));
  const auto inner = read();
  const auto outer = read();
  EXPECT_EQ(inner[2], mtResponse);
  EXPECT_EQ(Int32At(inner, 16), 902);
  EXPECT_EQ(Int32At(inner, 20), 21);
  EXPECT_EQ(outer[2], mtResponse);
  EXPECT_EQ(Int32At(outer, 16), 901);
  EXPECT_EQ(Int32At(outer, 20), 11);

  // A reply of no waiting call is still skipped: the next call gets its own.
  send(RawMessage(mtResponse, 5555, {}, 0, {99}));
  send(RawMessage(mtRequest, 903, target, kPingPongMethod, {0, 5, 77}));
  const auto plain = read();
  EXPECT_EQ(Int32At(plain, 16), 903);
  EXPECT_EQ(Int32At(plain, 20), 0);
  session->Close();
}

}  // namespace
}  // namespace qz
