// The in-memory socket's two ends and the transport's use of them.
#include "remote/memory_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/testing/error_of.h"
#include "remote/testing/transport_testing.h"

namespace qz {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::Message;
using testing::PageFrame;
using testing::PageSend;

struct TNotified {
  std::atomic<int> Count{0};
  static void Call(void* data) { ++static_cast<TNotified*>(data)->Count; }
  TQZNotifyMethod Method() { return {&Call, this}; }
};

void ServerSend(TQZEmbeddedSocket& s, const Bytes& b) {
  s.Send(b.data(), static_cast<int32_t>(b.size()));
}

Bytes ServerReceive(TQZEmbeddedSocket& s, int32_t size) {
  Bytes b(static_cast<size_t>(size));
  b.resize(static_cast<size_t>(s.Receive(b.data(), size)));
  return b;
}

TEST(EmbeddedSocket, APageReceiveTakesExactlyItsSizeAndWaitsForTheRest) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  const Bytes hundred = Message(100);
  ServerSend(*socket, hundred);
  Bytes got(64);
  EXPECT_EQ(page->Receive(got.data(), 64), 64);
  EXPECT_EQ(got, Bytes(hundred.begin(), hundred.begin() + 64));
  EXPECT_EQ(socket->PendingToPage(), 36);
  // 40 bytes: 36 are there, the page waits for 4 more.
  std::atomic<bool> sent{false};
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sent = true;
    ServerSend(*socket, Bytes{1, 2, 3, 4});
  });
  got.assign(40, 0);
  EXPECT_EQ(Guarded([&] { return page->Receive(got.data(), 40); }), 40);
  EXPECT_TRUE(sent.load());
  server.join();
  Bytes expected(hundred.begin() + 64, hundred.end());
  expected.insert(expected.end(), {1, 2, 3, 4});
  EXPECT_EQ(got, expected);
  EXPECT_EQ(socket->PendingToPage(), 0);
  EXPECT_FALSE(page->CanRead());
}

TEST(EmbeddedSocket, TheServerReadsWhatIsThereUpToItsSize) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  EXPECT_FALSE(socket->WaitForData(0));
  EXPECT_EQ(ServerReceive(*socket, 10), Bytes{});
  PageSend(*page, Message(6));
  EXPECT_TRUE(socket->WaitForData(0));
  EXPECT_EQ(ServerReceive(*socket, 4), Message(4));
  const Bytes six = Message(6);
  EXPECT_EQ(ServerReceive(*socket, 10), Bytes(six.begin() + 4, six.end()));
  EXPECT_FALSE(socket->WaitForData(0));
  // A limited wait on an empty queue answers false.
  EXPECT_FALSE(socket->WaitForData(10));
  EXPECT_EQ(page->Send(nullptr, 0), 0);
  EXPECT_EQ(page->Receive(nullptr, 0), 0);
}

TEST(EmbeddedSocket, AServerWaitEndsWhenThePageSendsOrCloses) {
  for (bool close : {false, true}) {
    auto socket = Make<TQZEmbeddedSocket>();
    auto page = socket->ClientEnd();
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (close)
        page->Close();
      else
        PageSend(*page, Bytes{7});
    });
    EXPECT_TRUE(Guarded([&] { return socket->WaitForData(-1); }));
    peer.join();
    EXPECT_EQ(socket->IsClosed(), close);
  }
}

TEST(EmbeddedSocket, AfterACloseTheServerDropsItsDataAndThePageStillAppends) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  TNotified notified;
  page->AsyncSelect(notified.Method());
  ServerSend(*socket, Bytes{1, 2});
  EXPECT_EQ(notified.Count.load(), 1);
  EXPECT_TRUE(page->CanRead());
  socket->Close();
  // The page is told of the close, and its reads end.
  EXPECT_EQ(notified.Count.load(), 2);
  EXPECT_TRUE(socket->IsClosed());
  EXPECT_FALSE(page->CanRead());
  ServerSend(*socket, Bytes{3});
  EXPECT_EQ(socket->PendingToPage(), 2);
  EXPECT_EQ(notified.Count.load(), 2);
  EXPECT_EQ(page->Send(Message(5).data(), 5), 5);
  EXPECT_EQ(socket->PendingToServer(), 5);
  EXPECT_EQ(ServerReceive(*socket, 5), Bytes{});
  // A second close changes nothing.
  socket->Close();
  EXPECT_EQ(notified.Count.load(), 2);
}

TEST(EmbeddedSocket, ConnectAfterThePagesCloseMakesItUsableAndASecondCloseChangesNothing) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  page->Close();
  EXPECT_TRUE(socket->IsClosed());
  page->Connect();
  EXPECT_FALSE(socket->IsClosed());
  ServerSend(*socket, Bytes{9});
  uint8_t b = 0;
  EXPECT_EQ(page->Receive(&b, 1), 1);
  EXPECT_EQ(b, 9);
  page->Close();
  EXPECT_FALSE(socket->IsClosed());
}

TEST(EmbeddedSocket, ACloseFromEitherSideWakesAWaitingPageReceive) {
  for (bool byPage : {true, false}) {
    SCOPED_TRACE(byPage);
    auto socket = Make<TQZEmbeddedSocket>();
    auto page = socket->ClientEnd();
    ServerSend(*socket, Bytes{1});
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (byPage)
        page->Close();
      else
        socket->Close();
    });
    Bytes got(8);
    EXPECT_EQ(Guarded([&] { return page->Receive(got.data(), 8); }), 0);
    closer.join();
  }
}

TEST(EmbeddedSocket, ThePageEndKeepsTheSocket) {
  Ref<IQZEmbeddedClientSocket> page;
  {
    auto socket = Make<TQZEmbeddedSocket>();
    page = socket->ClientEnd();
    ServerSend(*socket, Bytes{5, 6});
  }
  uint8_t b[2] = {};
  EXPECT_EQ(page->Receive(b, 2), 2);
  EXPECT_EQ(b[1], 6);
  page->Close();
}

TEST(EmbeddedSocket, QueuesStartAgainAtZeroWhenEmptiedAndKeepLongStreamsWhole) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  // Interleaved sends and reads of odd sizes: the bytes come out as they went in.
  Bytes sent, read;
  uint8_t next = 0;
  for (int round = 0; round < 200; ++round) {
    Bytes chunk(static_cast<size_t>(round * 13 % 977 + 1));
    for (auto& b : chunk) b = next++;
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    PageSend(*page, chunk);
    const Bytes got = ServerReceive(*socket, round * 7 % 1500 + 1);
    read.insert(read.end(), got.begin(), got.end());
  }
  for (Bytes got; !(got = ServerReceive(*socket, 4096)).empty();)
    read.insert(read.end(), got.begin(), got.end());
  EXPECT_EQ(read, sent);
  EXPECT_EQ(socket->PendingToServer(), 0);
}

// ---------------------------------------------------------------------------------------
// The transport over two sockets

TEST(EmbeddedSocket, ThePageEndTellsWhatIsWaitingAndReadsItInsideTheSendsNotification) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  EXPECT_EQ(page->Available(), 0);
  // A reader that takes every send's bytes inside its notification (as the WebSocket bridge
  // does) gets them whole and in order, without waiting.
  struct TReader {
    IQZEmbeddedClientSocket* Page;
    Bytes Got;
    std::vector<int32_t> Sizes;
    static void Call(void* data) {
      auto* self = static_cast<TReader*>(data);
      const int32_t n = self->Page->Available();
      self->Sizes.push_back(n);
      if (n <= 0) return;
      const size_t at = self->Got.size();
      self->Got.resize(at + static_cast<size_t>(n));
      self->Page->Receive(self->Got.data() + at, n);
    }
  } reader{page.get(), {}, {}};
  page->AsyncSelect({&TReader::Call, &reader});
  ServerSend(*socket, Message(7, 1));
  ServerSend(*socket, Message(300, 2));
  Bytes expected = Message(7, 1);
  const Bytes second = Message(300, 2);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(reader.Got, expected);
  socket->Close();
  // The close is told too: nothing more to read, ever.
  EXPECT_EQ(reader.Sizes, (std::vector<int32_t>{7, 300, -1}));
  EXPECT_EQ(page->Available(), -1);
}

TEST(EmbeddedSocket, ReplacingTheNotificationWaitsForTheCallsRunning) {
  auto socket = Make<TQZEmbeddedSocket>();
  auto page = socket->ClientEnd();
  struct TSlow {
    std::atomic<bool> Entered{false}, Left{false};
    static void Call(void* data) {
      auto* self = static_cast<TSlow*>(data);
      self->Entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      self->Left = true;
    }
  } slow;
  page->AsyncSelect({&TSlow::Call, &slow});
  std::thread sender([&] { ServerSend(*socket, Message(10)); });
  while (!slow.Entered) std::this_thread::yield();
  // Whoever replaces it may free what the old notification points to.
  page->AsyncSelect({});
  EXPECT_TRUE(slow.Left);
  sender.join();
}

TEST(EmbeddedTransport, ThePagesCloseEndsTheConnectionThroughTheDisconnectNotification) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  std::atomic<int> disconnects{0};
  t->set_OnDisconnect(
      {[](void* d, IUnknown*) { ++*static_cast<std::atomic<int>*>(d); }, &disconnects});
  t->StartDelivery();
  t->Socket()->Close();
  Guarded([&] {
    while (disconnects.load() == 0) std::this_thread::yield();
  });
  EXPECT_TRUE(t->Broken());
  EXPECT_EQ(testing::ErrorOf([&] {
              Bytes m;
              t->ReceiveMessage(MessageSinkOf(m), kRequestChannel);
            }),
            "Remote host connection lost");
}

TEST(EmbeddedTransport, SendsEachChannelOnItsOwnSocket) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  auto request = t->Socket(), notification = t->NotificationSocket();
  const Bytes reply = Message(30, 1), notice = Message(30, 2);
  t->SendMessage(reply.data(), 30, kRequestChannel);
  const Bytes replyFrame = PageFrame(reply), noticeFrame = PageFrame(notice);
  EXPECT_EQ(Guarded([&] { return testing::PageReadFrame(*request); }),
            Bytes(replyFrame.begin() + 4, replyFrame.end()));
  t->SendMessage(notice.data(), 30, kNotificationChannel);
  EXPECT_EQ(Guarded([&] { return testing::PageReadFrame(*notification); }),
            Bytes(noticeFrame.begin() + 4, noticeFrame.end()));
  EXPECT_FALSE(request->CanRead());
}

TEST(EmbeddedTransport, DisposalClosesBothSocketsAndTellsThePage) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  auto request = t->Socket(), notification = t->NotificationSocket();
  TNotified told[2];
  request->AsyncSelect(told[0].Method());
  notification->AsyncSelect(told[1].Method());
  t.reset();
  EXPECT_EQ(told[0].Count.load(), 1);
  EXPECT_EQ(told[1].Count.load(), 1);
  uint8_t b = 0;
  EXPECT_EQ(request->Receive(&b, 1), 0);
  EXPECT_EQ(notification->Receive(&b, 1), 0);
}

TEST(EmbeddedTransport, ADirectTransportReadsAndWritesOnTheCallingThread) {
  auto t = Make<TQZEmbeddedMessageTransport>(false);
  auto page = t->Socket();
  EXPECT_FALSE(t->CanRead(kRequestChannel));
  PageSend(*page, PageFrame(Message(10)));
  EXPECT_TRUE(t->CanRead(kRequestChannel));
  Bytes m;
  t->ReceiveMessage(MessageSinkOf(m), kRequestChannel);
  EXPECT_EQ(m.size(), 60u);
  page->Close();
  EXPECT_TRUE(t->ConnectionClosed());
}

}  // namespace
}  // namespace qz
