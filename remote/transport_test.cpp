// The message transport's framing, batching, delivery and failures. The channel is a pair of
// in-memory sockets; the recording transport below logs the raw calls the base makes on it.
#include "remote/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "remote/memory_transport.h"
#include "remote/testing/transport_testing.h"

namespace qz {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::Message;
using testing::PageFrame;
using testing::PageReadFrame;
using testing::PageSend;

// Equality compares all three fields, so a test can pin the number, order, channel and size of the
// raw calls by comparing whole vectors.
struct TRawCall {
  bool Send;  // false: receive
  bool Notification;
  int32_t Size;
  bool operator==(const TRawCall&) const = default;
};

// Lets a failed comparison print readable calls, for example "send N 4096" or "receive R 64".
std::ostream& operator<<(std::ostream& os, const TRawCall& c) {
  return os << (c.Send ? "send " : "receive ") << (c.Notification ? "N " : "R ") << c.Size;
}

// A transport over two in-memory sockets that logs every raw call; its raw sends can be held
// at a gate and made to fail.
class TRecordingTransport final : public TQZMessageTransport {
  QZ_CLASS(TRecordingTransport, TQZMessageTransport)

 public:
  // The sockets are indexed by the channel flag: 0 (false) carries requests and replies, 1 (true)
  // notifications. The request socket's handle is passed as the handle to wait on, with no further
  // handles.
  explicit TRecordingTransport(bool threaded) : TQZMessageTransport(true, threaded, -1) {
    fSockets[0] = Make<TQZEmbeddedSocket>();
    fSockets[1] = Make<TQZEmbeddedSocket>();
    SetWaitHandles(fSockets[0]->DataAHandle(), {});
  }

  // Keeps the client end in fPages, so the returned reference stays valid after the call. A later
  // call for the same channel replaces the stored end.
  IQZEmbeddedClientSocket& Page(bool notification) {
    fPages[notification] = fSockets[notification]->ClientEnd();
    return *fPages[notification];
  }
  // Returns a copy taken under the lock, since the transport's threads may add calls while a test
  // looks at the log.
  std::vector<TRawCall> Calls() {
    std::lock_guard lock(fCallsLock);
    return fCalls;
  }
  std::vector<TRawCall> SendCalls() {
    std::vector<TRawCall> sends;
    for (const auto& c : Calls())
      if (c.Send) sends.push_back(c);
    return sends;
  }
  void ClearCalls() {
    std::lock_guard lock(fCallsLock);
    fCalls.clear();
  }
  // Holds the next raw send until Open; Entered tells when the writer waits there.
  void CloseGate() {
    std::lock_guard lock(fGateLock);
    fGateClosed = true;
    // Without this reset, WaitEntered would return at once on account of a raw send made before
    // the gate was closed.
    fEntered = false;
  }
  void WaitEntered() {
    std::unique_lock lock(fGateLock);
    fGateChanged.wait(lock, [&] { return fEntered; });
  }
  void OpenGate() {
    std::lock_guard lock(fGateLock);
    fGateClosed = false;
    fGateChanged.notify_all();
  }
  // Set on the test's thread and read by whichever thread sends, hence the atomic flag.
  void FailSends() { fFailSends = true; }

 protected:
  // The threads have to end here: once this body is done the sockets and locks are destroyed, and
  // in the base's destructor virtual calls no longer reach the raw overrides of this class.
  ~TRecordingTransport() override { StopThreads(); }

  void RawSend(TQZConstBytePtr data, int32_t size, bool notification) override {
    {
      std::unique_lock lock(fGateLock);
      // Set on entry even when the gate is open; the wait below then passes straight through. The
      // gate's lock is released before the call is logged and sent.
      fEntered = true;
      fGateChanged.notify_all();
      fGateChanged.wait(lock, [&] { return !fGateClosed; });
    }
    // Logged before the failure check, so a refused send shows up in the log too.
    Log({true, notification, size});
    if (fFailSends) CreateError("The channel refused the data")->Raise();
    fSockets[notification]->Send(data, size);
  }
  void RawReceive(TQZBytePtr buffer, int32_t size, bool notification) override {
    Log({false, notification, size});
    int32_t received = 0;
    // One Receive may give fewer bytes than asked. With size 64 and pieces of 10 and 54 bytes, the
    // loop runs twice; zero bytes after the wait means that the other end has closed.
    while (received < size) {
      fSockets[notification]->WaitForData(-1);
      const int32_t n = fSockets[notification]->Receive(buffer + received, size - received);
      if (n == 0) RaiseConnectionLost();
      received += n;
    }
  }
  // A zero timeout makes this a poll: it answers at once whether or not data is there.
  bool RawDataAvailable(bool notification) override {
    return fSockets[notification]->WaitForData(0);
  }
  // Only the request socket decides; a closed notification socket alone does not count as a
  // disconnection.
  bool IsDisconnected() override { return fSockets[0]->IsClosed(); }

 private:
  void Log(TRawCall call) {
    std::lock_guard lock(fCallsLock);
    fCalls.push_back(call);
  }

  Ref<TQZEmbeddedSocket> fSockets[2];
  Ref<IQZEmbeddedClientSocket> fPages[2];
  std::mutex fCallsLock;
  std::vector<TRawCall> fCalls;
  std::mutex fGateLock;
  std::condition_variable fGateChanged;
  bool fGateClosed = false;
  bool fEntered = false;
  std::atomic<bool> fFailSends{false};
};

// Counts the handler calls of a transport.
struct THandlers {
  // Guards both counters, because the handlers may run on a transport thread while the test reads
  // the counts.
  std::mutex Lock;
  std::condition_variable Changed;
  int Messages = 0;
  int Disconnects = 0;

  static void OnMessage(void* data, IUnknown*) {
    auto* self = static_cast<THandlers*>(data);
    std::lock_guard lock(self->Lock);
    ++self->Messages;
    self->Changed.notify_all();
  }
  static void OnDisconnect(void* data, IUnknown*) {
    auto* self = static_cast<THandlers*>(data);
    std::lock_guard lock(self->Lock);
    ++self->Disconnects;
    self->Changed.notify_all();
  }
  void Attach(IQZMessageTransport& t) {
    t.set_OnMessage({&OnMessage, this});
    t.set_OnDisconnect({&OnDisconnect, this});
  }
  void WaitDisconnect() {
    Guarded([&] {
      std::unique_lock lock(Lock);
      // The count is tested before sleeping, so a disconnect reported before this call is not
      // missed.
      Changed.wait(lock, [&] { return Disconnects > 0; });
    });
  }
  void WaitMessages(int n) {
    Guarded([&] {
      std::unique_lock lock(Lock);
      Changed.wait(lock, [&] { return Messages >= n; });
    });
  }
};

// The sink resizes m to the frame's length, so a short message comes back with its padding: 20
// bytes sent are 60 bytes received.
Bytes Receive(IQZMessageTransport& t, bool notification = kRequestChannel) {
  Bytes m;
  t.ReceiveMessage(MessageSinkOf(m), notification);
  return m;
}

// What the wire makes of a message: 20 bytes become 60 with 40 zeros at the end, while 60 bytes or
// more stay as they are.
Bytes Padded(Bytes m) {
  if (m.size() < 60) m.resize(60, 0);
  return m;
}

// ---------------------------------------------------------------------------------------
// Framing

struct TFramingCase {
  size_t Size;
  int32_t Length;  // length word on the wire
};

// The parameter is the transport's threaded flag, so the framing tests run both with the reader
// and writer threads and without them.
class TransportFraming : public ::testing::TestWithParam<bool> {};

TEST_P(TransportFraming, FramesAMessageWithItsLengthAndPadsToSixty) {
  // The sizes sit on both sides of two limits: the padding limit at 60, and 4092, the longest
  // message that still leaves in one raw send with its length word.
  const TFramingCase cases[] = {{0, 60},  {1, 60},    {20, 60},     {59, 60},     {60, 60},
                                {61, 61}, {100, 100}, {4092, 4092}, {4093, 4093}, {100000, 100000}};
  auto t = Make<TQZEmbeddedMessageTransport>(GetParam());
  auto page = t->Socket();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    const Bytes m = Message(c.Size, 3);
    t->SendMessage(m.data(), static_cast<int32_t>(m.size()), kRequestChannel);
    uint8_t head[4];
    ASSERT_EQ(Guarded([&] { return page->Receive(head, 4); }), 4);
    EXPECT_EQ(testing::LengthAt(head), c.Length);
    Bytes payload(static_cast<size_t>(c.Length));
    ASSERT_EQ(Guarded([&] { return page->Receive(payload.data(), c.Length); }), c.Length);
    // The message, then zeros: the receiver learns the real size from the message's header.
    EXPECT_EQ(payload, Padded(m));
    // Nothing may follow the payload, or the next case would read its length word from stray
    // bytes.
    EXPECT_FALSE(page->CanRead());
  }
}

TEST_P(TransportFraming, HandsTheLengthsBytesOfAReceivedFrameToTheMessage) {
  // The transport knows only the frame's length, not the message's size, so the 20-byte case is
  // expected back as 60 bytes.
  const size_t sizes[] = {20, 60, 61, 100, 4093, 300000};
  auto t = Make<TQZEmbeddedMessageTransport>(GetParam());
  t->StartDelivery();
  auto page = t->Socket();
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes m = Message(size, 5);
    PageSend(*page, PageFrame(m));
    EXPECT_EQ(Guarded([&] { return Receive(*t); }), Padded(m));
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadedAndDirect, TransportFraming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Threaded" : "Direct"; });

TEST(Transport, ReadsTheLengthWithSixtyBytesThenTheRest) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded);
    auto t = Make<TRecordingTransport>(threaded);
    t->StartDelivery();
    const Bytes m = Message(100);
    PageSend(t->Page(kRequestChannel), PageFrame(m));
    EXPECT_EQ(Guarded([&] { return Receive(*t); }), m);
    // The first read takes the 4-byte length word and the 60 payload bytes that a frame is sure to
    // have, 64 in all. The second takes the rest, 100 - 60 = 40.
    EXPECT_EQ(t->Calls(), (std::vector<TRawCall>{{false, false, 64}, {false, false, 40}}));
  }
}

TEST(Transport, SendsShortMessagesInOneRawSendAndLongOnesAsLengthThenMessage) {
  // No writer thread here, so the log can be compared as soon as the two sends return.
  auto t = Make<TRecordingTransport>(false);
  // The limit is 4096 bytes with the length word: 4092 + 4 just fits one raw send, while 4093 + 4
  // = 4097 does not and goes out as 4 bytes and then 4093.
  const Bytes small = Message(4092), large = Message(4093);
  t->SendMessage(small.data(), 4092, kNotificationChannel);
  t->SendMessage(large.data(), 4093, kRequestChannel);
  EXPECT_EQ(t->SendCalls(),
            (std::vector<TRawCall>{{true, true, 4096}, {true, false, 4}, {true, false, 4093}}));
  EXPECT_EQ(PageReadFrame(t->Page(kNotificationChannel)), small);
  EXPECT_EQ(PageReadFrame(t->Page(kRequestChannel)), large);
}

TEST(Transport, ReassemblesFramesThatArriveInPieces) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded);
    auto t = Make<TQZEmbeddedMessageTransport>(threaded);
    t->StartDelivery();
    auto page = t->Socket();
    // On the wire the first frame is 4 + 60 = 64 bytes because of the padding and the second 4 +
    // 300 = 304, so the stream has 368 bytes.
    const Bytes first = Message(20, 1), second = Message(300, 2);
    Bytes stream = PageFrame(first);
    const Bytes f2 = PageFrame(second);
    stream.insert(stream.end(), f2.begin(), f2.end());
    // The page writes the two frames in pieces of 1 to 13 bytes, across the frame boundary.
    std::thread writer([&] {
      size_t at = 0, piece = 1;
      while (at < stream.size()) {
        const size_t n = std::min(piece, stream.size() - at);
        page->Send(stream.data() + at, static_cast<int32_t>(n));
        at += n;
        // Runs 1, 2, up to 13 and then back to 1, as 13 % 13 + 1 = 1.
        piece = piece % 13 + 1;
        std::this_thread::yield();
      }
    });
    std::string error;
    Bytes got[2];
    Guarded([&] {
      // The error is caught as text, so the writer is still joined after a failed receive;
      // destroying a joinable std::thread would end the whole test program.
      error = testing::ErrorOf([&] {
        got[0] = Receive(*t);
        got[1] = Receive(*t);
      });
    });
    writer.join();
    EXPECT_EQ(error, testing::kNoError);
    EXPECT_EQ(got[0], Padded(first));
    EXPECT_EQ(got[1], second);
  }
}

// Both sizes must be refused before the data is touched, because the buffer holds a single byte.
// The second is the largest int32_t, which leaves no room for the 4-byte length word.
TEST(Transport, RefusesNegativeAndOversizedSends) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  const uint8_t byte = 0;
  EXPECT_EQ(testing::ErrorOf([&] { t->SendMessage(&byte, -1, kRequestChannel); }),
            "Message size cannot be negative");
  EXPECT_EQ(testing::ErrorOf([&] { t->SendMessage(&byte, 2147483647, kRequestChannel); }),
            "Maximum message size exceeded");
}

// ---------------------------------------------------------------------------------------
// Channels of one flush

struct TFlushCase {
  // One letter for each message, in the order they are queued. Every message has 20 bytes and so
  // makes a frame of 64; a raw send of 192 bytes holds three of them.
  const char* Queued;  // R: a request-channel message (reply), N: a notification
  std::vector<TRawCall> Sends;
};

// In these cases a notification ends a raw send that also carries the requests queued just before
// it, which keeps their order. What follows the last notification leaves together on the request
// channel. "RRNRR" thus gives 3 * 64 = 192 bytes on the notification channel and 2 * 64 = 128 on
// the request channel.
TEST(Transport, EverythingUpToTheLastNotificationOfAFlushTravelsOnTheNotificationChannel) {
  const TFlushCase cases[] = {
      {"N", {{true, true, 64}}},
      {"R", {{true, false, 64}}},
      {"RN", {{true, true, 128}}},
      {"NR", {{true, true, 64}, {true, false, 64}}},
      {"RNR", {{true, true, 128}, {true, false, 64}}},
      {"NN", {{true, true, 64}, {true, true, 64}}},
      {"RRNRR", {{true, true, 192}, {true, false, 128}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Queued);
    auto t = Make<TRecordingTransport>(true);
    // A first message holds the writer at its raw send, so the case's messages are queued
    // together and leave in one flush.
    t->CloseGate();
    const Bytes hold = Message(10);
    t->SendMessage(hold.data(), 10, kRequestChannel);
    // Queueing may begin only once the writer is inside the raw send; earlier, it could still take
    // some of the case's messages along with the first one.
    t->WaitEntered();
    const std::string queued = c.Queued;
    for (size_t i = 0; i < queued.size(); ++i) {
      const Bytes m = Message(20, static_cast<uint8_t>(i));
      t->SendMessage(m.data(), 20, queued[i] == 'N');
    }
    t->OpenGate();
    // What each page socket receives, in queue order.
    std::vector<Bytes> onNotification, onRequest;
    size_t notifications = 0;
    const size_t last = queued.rfind('N');
    // For "RNR" the last N is at index 1, so messages 0 and 1 are expected on the notification
    // socket and message 2 on the request socket. Without an N the count stays 0 and everything is
    // expected on the request socket.
    if (last != std::string::npos) notifications = last + 1;
    // The held message was queued first, so it has to be read off the request socket before the
    // case's own frames.
    EXPECT_EQ(PageReadFrame(t->Page(kRequestChannel)), Padded(hold));
    for (size_t i = 0; i < queued.size(); ++i) {
      const bool notification = i < notifications;
      EXPECT_EQ(Guarded([&] { return PageReadFrame(t->Page(notification)); }),
                Padded(Message(20, static_cast<uint8_t>(i))))
          << i;
    }
    // The log is complete at this point: a raw send is logged before its bytes reach the socket,
    // and all the frames have been read.
    auto sends = t->SendCalls();
    ASSERT_FALSE(sends.empty());
    sends.erase(sends.begin());  // the held message
    EXPECT_EQ(sends, c.Sends);
  }
}

TEST(Transport, ManyThreadsSendWholeFramesInTheirOwnOrder) {
  constexpr int kThreads = 8, kPerThread = 400;
  auto t = Make<TQZEmbeddedMessageTransport>();
  std::vector<std::thread> senders;
  for (int th = 0; th < kThreads; ++th) {
    senders.emplace_back([&, th] {
      for (int i = 0; i < kPerThread; ++i) {
        // thread, sequence, then a body whose size varies (some below 60, some large)
        const size_t size =
            8 + static_cast<size_t>((i * 37 + th * 11) % 700) * (i % 17 == 0 ? 20 : 1);
        // The size is at least 8, which leaves room for the six header bytes written below, and at
        // most 8 + 699 * 20 = 13988, which fits the three bytes kept for it. The sequence ends at
        // 399 and needs two bytes.
        Bytes m = Message(size, static_cast<uint8_t>(th));
        m[0] = static_cast<uint8_t>(th);
        m[1] = static_cast<uint8_t>(i);
        m[2] = static_cast<uint8_t>(i >> 8);
        m[3] = static_cast<uint8_t>(size);
        m[4] = static_cast<uint8_t>(size >> 8);
        m[5] = static_cast<uint8_t>(size >> 16);
        // Every third message is a notification, so both sockets are busy and batches mix the two
        // kinds.
        t->SendMessage(m.data(), static_cast<int32_t>(m.size()), i % 3 == 0);
      }
    });
  }
  // The page reads both sockets; each frame must be whole and each thread's messages must
  // come in order on each socket.
  std::map<int, int> lastSeq[2];
  // Shared by both readers, hence atomic. Each reader uses only its own element of lastSeq, which
  // therefore needs no lock.
  std::atomic<int> total{0};
  auto readSocket = [&](bool notification) {
    auto page = notification ? t->NotificationSocket() : t->Socket();
    while (total.load() < kThreads * kPerThread) {
      // Polling instead of a blocking read lets a reader notice that the other one has taken the
      // last frame; blocked on an empty socket, it would never look at the total again.
      if (!page->CanRead()) {
        std::this_thread::yield();
        continue;
      }
      const Bytes f = PageReadFrame(*page);
      ASSERT_GE(f.size(), 60u);
      const int th = f[0], seq = f[1] | (f[2] << 8);
      // The frame's length may include padding, so the real size comes from the header. The
      // expected body is rebuilt from it and from the thread number, and the header bytes are then
      // copied over it.
      const size_t size = f[3] | (f[4] << 8) | (f[5] << 16);
      Bytes expected = Message(size, static_cast<uint8_t>(th));
      std::copy(f.begin(), f.begin() + 6, expected.begin());
      ASSERT_EQ(f, Padded(expected));
      auto [it, fresh] = lastSeq[notification].try_emplace(th, seq);
      if (!fresh) {
        // Only growth is required, not the next number: a thread's messages are spread over both
        // sockets, and a request can travel on the notification socket when a notification is
        // queued behind it.
        ASSERT_GT(seq, it->second);
        it->second = seq;
      }
      ++total;
    }
  };
  Guarded([&] {
    // The notifications get a thread of their own while the guarded call reads the requests
    // itself, so neither socket is left to fill up.
    std::thread notificationReader(readSocket, kNotificationChannel);
    readSocket(kRequestChannel);
    notificationReader.join();
  });
  for (auto& s : senders) s.join();
  EXPECT_EQ(total.load(), kThreads * kPerThread);
}

// ---------------------------------------------------------------------------------------
// Delivery

TEST(Transport, KeepsArrivedFramesUntilDeliveryStarts) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  THandlers handlers;
  handlers.Attach(*t);
  auto page = t->Socket();
  PageSend(*page, PageFrame(Message(80, 1)));
  // The reader has pulled the frame in but waits for the delivery to start.
  Guarded([&] {
    while (!t->CanRead(kRequestChannel)) std::this_thread::yield();
  });
  {
    std::lock_guard lock(handlers.Lock);
    EXPECT_EQ(handlers.Messages, 0);
  }
  t->StartDelivery();
  handlers.WaitMessages(1);
  EXPECT_EQ(Receive(*t), Message(80, 1));
  // The one frame has been taken, and nothing else was sent.
  EXPECT_FALSE(t->CanRead(kRequestChannel));
}

TEST(Transport, TakesFramesOfBothChannelsInArrivalOrder) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  t->StartDelivery();
  // Frames the page writes on the notification socket are read with the next arrival on the
  // request socket, after that socket's frames.
  PageSend(*t->NotificationSocket(), PageFrame(Message(70, 9)));
  PageSend(*t->Socket(), PageFrame(Message(70, 1)));
  // The notification was written first but comes out second, because only the request socket's
  // arrival makes the transport look at both.
  EXPECT_EQ(Guarded([&] { return Receive(*t); }), Message(70, 1));
  EXPECT_EQ(Guarded([&] { return Receive(*t); }), Message(70, 9));
}

TEST(Transport, SendReceiveSendsOnTheRequestChannelAndTakesTheNextMessage) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded);
    auto t = Make<TQZEmbeddedMessageTransport>(threaded);
    t->StartDelivery();
    auto page = t->Socket();
    // The page's side needs its own thread, as SendReceive blocks its caller until the reply is
    // there.
    std::thread peer([&] {
      const Bytes request = PageReadFrame(*page);
      Bytes reply = request;
      // A reversed reply cannot be mistaken for the request itself. With 90 bytes no padding comes
      // into play, so the comparison is exact.
      std::reverse(reply.begin(), reply.end());
      PageSend(*page, PageFrame(reply));
    });
    const Bytes request = Message(90);
    Bytes reply;
    Guarded([&] { t->SendReceive(request.data(), 90, MessageSinkOf(reply)); });
    peer.join();
    EXPECT_EQ(reply, Bytes(request.rbegin(), request.rend()));
  }
}

// ---------------------------------------------------------------------------------------
// Broken connections

TEST(Transport, APeerCloseWakesAWaitingReceiverWithConnectionLost) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  THandlers handlers;
  handlers.Attach(*t);
  t->StartDelivery();
  auto page = t->Socket();
  std::thread closer([&] {
    // Gives the receiver time to start waiting. If it is late, it meets a closed connection and
    // the expected error is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    page->Close();
  });
  const std::string error = Guarded([&] { return testing::ClassAndErrorOf([&] { Receive(*t); }); });
  closer.join();
  EXPECT_EQ(error, "EQZConnectionFailure: Remote host connection lost");
  // The receiver may be woken before the handler has run, so the report is waited for and not just
  // checked.
  handlers.WaitDisconnect();
  EXPECT_TRUE(t->Broken());
  // Every later receive fails the same way, and a request gets no reply to wait for.
  EXPECT_EQ(testing::ErrorOf([&] { Receive(*t); }), "Remote host connection lost");
  const Bytes request = Message(30);
  Bytes reply;
  EXPECT_EQ(
      Guarded([&] {
        return testing::ErrorOf([&] { t->SendReceive(request.data(), 30, MessageSinkOf(reply)); });
      }),
      "Remote host connection lost");
}

TEST(Transport, APeerCloseInsideAFrameBreaksTheConnection) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded);
    auto t = Make<TQZEmbeddedMessageTransport>(threaded);
    t->StartDelivery();
    auto page = t->Socket();
    Bytes partial = PageFrame(Message(200));
    // The whole frame has 204 bytes. Of the 100 sent, 64 satisfy the first read, and the second
    // then has 36 of its 140 bytes when the page closes.
    partial.resize(100);
    PageSend(*page, partial);
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      page->Close();
    });
    EXPECT_EQ(Guarded([&] { return testing::ErrorOf([&] { Receive(*t); }); }),
              "Remote host connection lost");
    closer.join();
    if (!threaded) {
      EXPECT_TRUE(t->ConnectionClosed());
    }
  }
}

// Inner is the text expected for the frame's own failure, which the direct transport places
// beneath the connection error.
struct TBadLengthCase {
  int32_t Length;
  const char* Inner;
};

TEST(Transport, AFrameLengthOutsideSixtyToTheCapBreaksTheConnection) {
  const TBadLengthCase cases[] = {
      {0, "Invalid frame length 0 (expected 60 to 100000 bytes)"},
      {-1, "Invalid frame length -1 (expected 60 to 100000 bytes)"},
      {1, "Invalid frame length 1 (expected 60 to 100000 bytes)"},
      {20, "Invalid frame length 20 (expected 60 to 100000 bytes)"},
      {59, "Invalid frame length 59 (expected 60 to 100000 bytes)"},
      {100001, "Invalid frame length 100001 (expected 60 to 100000 bytes)"},
      {2147483647, "Invalid frame length 2147483647 (expected 60 to 100000 bytes)"},
  };
  for (bool threaded : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.Length << (threaded ? " threaded" : " direct"));
      auto t = Make<TQZEmbeddedMessageTransport>(threaded);
      // A low cap puts the upper limit within easy reach: 59 and 100001 are the nearest lengths
      // refused on either side.
      t->SetMaxFrameLength(100000);
      THandlers handlers;
      handlers.Attach(*t);
      t->StartDelivery();
      auto page = t->Socket();
      // A good frame first: it is still handed out before the broken one ends the connection.
      PageSend(*page, PageFrame(Message(60, 4)));
      // RawFrame takes the length word as given, so it need not agree with the 60 bytes that
      // follow.
      PageSend(*page, testing::RawFrame(c.Length, Message(60)));
      EXPECT_EQ(Guarded([&] { return Receive(*t); }), Message(60, 4));
      // Directly the failure of the frame is the inner error; a reader thread reports it
      // through OnDisconnect.
      const std::string error = Guarded([&] {
        return threaded ? testing::ErrorOf<EQZConnectionFailure>([&] { Receive(*t); })
                        : testing::ErrorChainOf<EQZConnectionFailure>([&] { Receive(*t); });
      });
      if (threaded) {
        EXPECT_EQ(error, "Remote host connection lost");
        handlers.WaitDisconnect();
      } else {
        EXPECT_EQ(error, std::string("Remote host connection lost | ") + c.Inner);
      }
    }
  }
}

TEST(Transport, TheDefaultFrameCapIsTheLargestMessageAReceiverAccepts) {
  // A frame holds one message: every message the codec takes from a peer fits a frame, and a
  // frame one byte longer is refused before anything is allocated for it.
  auto t = Make<TQZEmbeddedMessageTransport>(false);
  EXPECT_EQ(t->MaxFrameLength(), MaxReceivedMessageSize);
  t->StartDelivery();
  auto page = t->Socket();
  // Only 60 payload bytes follow the length word. A transport that accepted the length would wait
  // for the rest, so the error shows that the length alone is enough to refuse the frame.
  PageSend(*page, testing::RawFrame(MaxReceivedMessageSize + 1, Message(60)));
  EXPECT_EQ(
      Guarded([&] { return testing::ErrorChainOf<EQZConnectionFailure>([&] { Receive(*t); }); }),
      "Remote host connection lost | Invalid frame length 536870913 (expected 60 to "
      "536870912 bytes)");
}

TEST(Transport, AFailingWriterIsLoggedBreaksTheTransportAndDropsLaterSends) {
  // Collects the error records, so the writer's failure, raised on a thread with no caller to
  // catch it, can be checked by its text.
  auto logger = Make<TQZMemoryLogger>(llError);
  ScopedLogger scope(logger);
  auto t = Make<TRecordingTransport>(true);
  THandlers handlers;
  handlers.Attach(*t);
  t->StartDelivery();
  t->FailSends();
  const Bytes request = Message(30);
  Bytes reply;
  // The request never leaves; the caller learns it instead of waiting for a reply.
  EXPECT_EQ(
      Guarded([&] {
        return testing::ErrorOf([&] { t->SendReceive(request.data(), 30, MessageSinkOf(reply)); });
      }),
      "Remote host connection lost");
  handlers.WaitDisconnect();
  // Exactly one record: breaking the connection and failing the waiting caller must not log
  // further errors.
  ASSERT_EQ(logger->RecordCount(), 1u);
  EXPECT_EQ(logger->Records()[0].Message, "The channel refused the data");
  // The refused send is in the log as well, so it is cleared to leave only what the next message
  // causes. That message is dropped without an error to its caller.
  t->ClearCalls();
  t->SendMessage(request.data(), 30, kNotificationChannel);
  EXPECT_TRUE(t->SendCalls().empty());
}

TEST(Transport, StopsWithoutWaitingForAFrameThePageNeverFinishes) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  t->StartDelivery();
  auto page = t->Socket();
  Bytes partial = PageFrame(Message(200));
  // 30 bytes are fewer than the 64 of the first read, so the reader is left waiting in that very
  // read.
  partial.resize(30);
  PageSend(*page, partial);
  // Let the reader get to its wait inside the frame; stopping must end it all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Guarded([&] { t->Dispose(); });
  EXPECT_TRUE(t->Broken());
  EXPECT_EQ(testing::ErrorOf([&] { Receive(*t); }), "Remote host connection lost");
  // The page end outlives the transport's disposal safely: closed.
  EXPECT_EQ(page->Receive(partial.data(), 4), 0);
  EXPECT_FALSE(page->CanRead());
}

TEST(Transport, MayLoseItsLastReferenceWhileItsReaderFails) {
  // The reader's error must not keep the transport: released on the reader thread, that
  // reference would end the transport there.
  for (int i = 0; i < 200; ++i) {
    auto t = Make<TQZEmbeddedMessageTransport>();
    auto page = t->Socket();
    t->StartDelivery();
    // A length of 7 is below the minimum of 60, so the reader fails on the frame itself, not just
    // on the close that follows.
    PageSend(*page, testing::RawFrame(7, Message(60)));
    page->Close();
    Guarded([&] { t.reset(); });
  }
}

TEST(Transport, NamesItselfAsTheSenderOfTheConnectionLostError) {
  // Delivery is never started here; the receiver must learn of the lost connection all the same.
  auto t = Make<TQZEmbeddedMessageTransport>();
  t->Socket()->Close();
  // A plain pointer, so that the test adds no reference to the transport; it is only compared by
  // address.
  const TQZObject* sender = nullptr;
  Guarded([&] {
    try {
      Receive(*t);
    } catch (const EQZConnectionFailure& e) {
      sender = e.Sender().get();
    }
  });
  EXPECT_EQ(sender, static_cast<const TQZObject*>(t.get()));
}

TEST(Transport, DisposalWakesAReceiverThatWaits) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  t->StartDelivery();
  std::thread disposer([&] {
    // Lets the receiver reach its wait first, so that the disposal has something to wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t->Dispose();
  });
  EXPECT_EQ(Guarded([&] { return testing::ErrorOf([&] { Receive(*t); }); }),
            "Remote host connection lost");
  disposer.join();
}

TEST(Transport, ReportsItsModeToTheSession) {
  auto threaded = Make<TQZEmbeddedMessageTransport>(true);
  auto direct = Make<TQZEmbeddedMessageTransport>(false);
  EXPECT_TRUE(threaded->get_SendsFromAnyThread());
  EXPECT_FALSE(direct->get_SendsFromAnyThread());
  for (auto* t : {threaded.get(), direct.get()}) {
    EXPECT_TRUE(t->get_ServedBySessionThread());
    EXPECT_FALSE(t->AsyncProcessing());
    // The session waits on the request socket's handle alone; the list of further handles is
    // empty.
    EXPECT_EQ(t->get_ArrivalHandle(), t->SocketOf(kRequestChannel).DataAHandle());
    EXPECT_TRUE(t->get_FurtherHandles().empty());
    EXPECT_FALSE(t->ConnectionClosed());
    EXPECT_FALSE(t->CanRead(kRequestChannel));
  }
  // Only the direct transport reports a closed connection itself; the threaded one reports
  // it through its reader.
  threaded->Socket()->Close();
  direct->Socket()->Close();
  EXPECT_FALSE(threaded->ConnectionClosed());
  EXPECT_TRUE(direct->ConnectionClosed());
  // The direct transport reads the channel itself: a closed socket counts as readable.
  EXPECT_TRUE(direct->CanRead(kRequestChannel));
}

TEST(Transport, AnswersItsInterfacesAndKeepsTheHandlersItWasGiven) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  // A second reference through the interface; the calls below go through it and not through the
  // class.
  Ref<IQZMessageTransport> intf(t.get());
  EXPECT_TRUE(intf.As<IQZBaseMessageTransport>());
  THandlers handlers;
  handlers.Attach(*intf);
  EXPECT_EQ(intf->get_OnMessage().Data, &handlers);
  EXPECT_EQ(intf->get_OnDisconnect().Code, &THandlers::OnDisconnect);
  // An empty slot replaces the handler, after which the slot tests as false.
  intf->set_OnMessage({});
  EXPECT_FALSE(intf->get_OnMessage());
}

}  // namespace
}  // namespace qz
