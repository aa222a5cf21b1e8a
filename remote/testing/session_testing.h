// Test helpers of the sessions: a manual clock for the idle rules, a transport over the page
// ends of the in-memory transport (so two sessions talk to each other as the page and the
// server do), a test invoker with a few methods, the link of a server and a client host, and
// a wait for effects on other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/sync.h"
#include "remote/memory_transport.h"
#include "remote/message_factory.h"
#include "remote/session.h"
#include "remote/transport.h"

namespace qz::testing {

// Waits (at most 60 s, else fails) until cond holds; for effects on other threads.
template <class F>
bool Eventually(F&& cond) {
  for (int i = 0; i < 60000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// Time moves only by Advance. One session thread waits on a clock at a time.
class TManualSessionClock final : public TQZSessionClock {
 public:
  TManualSessionClock() { CreateEventHandle(fAdvanced, false, false); }
  ~TManualSessionClock() override { CloseHandleVar(fAdvanced); }

  uint64_t Now() override {
    std::lock_guard g(fLock);
    return fNow;
  }
  // An Advance ends the wait as a time-out; the session thread then looks at the time again.
  int32_t Wait(std::span<const TQZHandle> handles, int32_t timeoutMs) override {
    {
      std::lock_guard g(fLock);
      ++fWaits;
    }
    fChanged.notify_all();
    if (timeoutMs == 0) return -1;
    std::vector<TQZHandle> list(handles.begin(), handles.end());
    list.push_back(fAdvanced);
    int32_t index = -1;
    WaitForAnyHandle(list.data(), static_cast<uint32_t>(list.size()), index, kWaitInfinite);
    return index >= 0 && index < static_cast<int32_t>(handles.size()) ? index : -1;
  }
  void Advance(uint64_t ms) {
    {
      std::lock_guard g(fLock);
      fNow += ms;
    }
    SetEventHandle(fAdvanced);
  }
  // Waits until the thread has entered its n-th wait (ends the program after 60 s).
  void WaitForWaits(int n) {
    std::unique_lock g(fLock);
    if (!fChanged.wait_for(g, std::chrono::seconds(60), [&] { return fWaits >= n; })) {
      std::fprintf(stderr, "the session thread did not wait\n");
      std::abort();
    }
  }
  int Waits() {
    std::lock_guard g(fLock);
    return fWaits;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  uint64_t fNow = 1000;
  int fWaits = 0;
  TQZHandle fAdvanced = nullptr;
};

// The page's side of the in-memory transport as a threaded transport that any thread may call
// and wait on (not served by a session thread). Everything goes out on the request socket,
// which is the one the server's reader wakes on; both sockets are read.
class TPageTransport final : public TQZMessageTransport {
  QZ_CLASS(TPageTransport, TQZMessageTransport)

 public:
  explicit TPageTransport(TQZEmbeddedMessageTransport& server)
      : TQZMessageTransport(false, true, -1),
        fSockets{server.Socket(), server.NotificationSocket()},
        fServerEnds{Ref<TQZEmbeddedSocket>(&server.SocketOf(false)),
                    Ref<TQZEmbeddedSocket>(&server.SocketOf(true))} {
    CreateEventHandle(fArrival, false, false);
    for (auto& s : fSockets) s->AsyncSelect(TQZNotifyMethod{&Arrived, this});
    SetWaitHandles(fArrival, {});
  }

 protected:
  ~TPageTransport() override {
    Stop();
    CloseHandleVar(fArrival);
  }
  void DoDispose() override {
    Stop();
    TQZMessageTransport::DoDispose();
  }
  void RawSend(TQZConstBytePtr data, int32_t size, bool) override { fSockets[0]->Send(data, size); }
  void RawReceive(TQZBytePtr buffer, int32_t size, bool notification) override {
    if (fSockets[notification ? 1 : 0]->Receive(buffer, size) != size) RaiseConnectionLost();
  }
  // A closed socket counts as readable: the read that follows fails and breaks the transport.
  bool RawDataAvailable(bool notification) override {
    const int i = notification ? 1 : 0;
    return fSockets[i]->CanRead() || fServerEnds[i]->IsClosed();
  }

 private:
  static void Arrived(void* data) { SetEventHandle(static_cast<TPageTransport*>(data)->fArrival); }
  void Stop() noexcept {
    if (fStopped.exchange(true)) return;
    for (auto& s : fSockets) {
      s->AsyncSelect({});
      s->Close();  // wakes a reader waiting inside a frame
    }
    StopThreads();
  }

  Ref<IQZEmbeddedClientSocket> fSockets[2];
  Ref<TQZEmbeddedSocket> fServerEnds[2];
  TQZHandle fArrival = nullptr;
  std::atomic<bool> fStopped{false};
};

// ---------------------------------------------------------------------------------------
// A test object and its methods, served by TTestInvoker.
inline constexpr int32_t kTestInterfaceID = 20;
inline constexpr TGUID kTestIID = {
    0x6b1c0b0e, 0x2f0a, 0x4c47, {0x9a, 0x55, 0x1d, 0x63, 0x0e, 0x7a, 0x41, 0x11}};
// Echo: int32 at 32 → int32 + 1 at 20.
inline constexpr int32_t kEchoMethod = 100;
// Raise: raises "Test failure %d" with the int32 at 32.
inline constexpr int32_t kRaiseMethod = 101;
// PingPong: int32 depth at 32, a reference at 36: depth 0 answers 0; otherwise calls the
// referenced object's PingPong with depth - 1 and its own reference and answers that + 1. A
// negative depth calls the referenced object's Raise instead.
inline constexpr int32_t kPingPongMethod = 102;
// Note: counts the calls (as notifications too) and answers the count at 20.
inline constexpr int32_t kNoteMethod = 103;

class TTestObject final : public TQZInterfacedObject {
  QZ_CLASS(TTestObject, TQZInterfacedObject)

 public:
  std::atomic<int32_t> Notes{0};
  std::mutex Lock;
  std::vector<int32_t> NoteValues;
};

inline Ref<TQZMessageDynamicData> NewTestRequest(TQZSession& session, TQZRemoteObjectRef target,
                                                 int32_t method, int32_t staticSize,
                                                 uint8_t type = mtRequest) {
  auto m = session.GetDynamicData();
  m->set_StaticDataSize(staticSize);
  m->WriteRequestHeader(type, target.OwnerID, target.ObjectID, method);
  return m;
}

// The invoker of test objects: the methods above, then the reserved ones (Invoke).
class TTestInvoker final : public TQZRemoteInvoker {
  QZ_CLASS(TTestInvoker, TQZRemoteInvoker)

 public:
  TTestInvoker(Ref<IUnknown> target, int32_t interfaceId) noexcept
      : TQZRemoteInvoker(std::move(target), interfaceId) {}

  bool DispatchMethod(TQZInvokerSession& session, TQZMessageDynamicData& request) override {
    auto& object = *static_cast<TTestObject*>(Target());
    auto reply = [&](int32_t value) {
      if (request.get_MessageType() == mtNotification) return;
      auto r = BeginInvokerReply(session, request, 24);
      r->SetSlot<int32_t>(20, value);
      session.SendMessage(*r);
    };
    auto& s = dynamic_cast<TQZSession&>(session);
    switch (request.MethodID()) {
      case kEchoMethod:
        request.set_StaticDataSize(36);
        reply(request.GetSlot<int32_t>(32) + 1);
        return true;
      case kRaiseMethod: {
        request.set_StaticDataSize(36);
        const TVarRec args[] = {request.GetSlot<int32_t>(32)};
        EQZException(Format(std::string_view("Test failure %d"), std::span<const TVarRec>(args)))
            .Raise();
      }
      case kPingPongMethod: {
        request.set_StaticDataSize(44);
        const int32_t depth = request.GetSlot<int32_t>(32);
        const TQZRemoteObjectRef peer = request.GetSlotRef(36);
        if (depth == 0) {
          reply(0);
          return true;
        }
        if (depth < 0) {
          auto call = NewTestRequest(s, peer, kRaiseMethod, 36);
          call->SetSlot<int32_t>(32, -depth);
          s.DispatchMessage(*call);
          reply(-1);
          return true;
        }
        auto call = NewTestRequest(s, peer, kPingPongMethod, 44);
        call->SetSlot<int32_t>(32, depth - 1);
        call->SetSlotRef(36, {s.Host().ID(), ObjectID()});
        const auto answer = s.DispatchMessage(*call);
        answer->set_StaticDataSize(24);
        reply(answer->GetSlot<int32_t>(20) + 1);
        return true;
      }
      case kNoteMethod: {
        request.set_StaticDataSize(36);
        {
          std::lock_guard g(object.Lock);
          object.NoteValues.push_back(request.GetSlot<int32_t>(32));
        }
        reply(++object.Notes);
        return true;
      }
      default:
        return false;
    }
  }
};

// Exports of the host make test invokers.
inline void UseTestInvokers(TQZSessionHost& host) {
  host.SetInvokerFactory([](const Ref<IUnknown>& target, int32_t interfaceId) -> TQZRemoteInvoker* {
    return New<TTestInvoker>(target, interfaceId);
  });
}

// A server host (identifier 0) and a client host joined by the in-memory transport: the
// server's session runs on the embedded transport, the client's on the page ends.
struct TSessionLink {
  explicit TSessionLink(const TQZSessionParameters* parameters = nullptr,
                        TQZSessionClockPtr clock = nullptr) {
    ServerTransport = Make<TQZEmbeddedMessageTransport>();
    PageTransport = Make<TPageTransport>(*ServerTransport);
    UseTestInvokers(Server);
    UseTestInvokers(Client);
    ServerSession =
        Server.AddSession(Make<TQZBinaryMessage>(), ServerTransport, parameters, std::move(clock));
    ClientSession = Client.AddSession(Make<TQZBinaryMessage>(), PageTransport);
  }
  ~TSessionLink() {
    ClientSession = nullptr;
    ServerSession = nullptr;
    PageTransport = nullptr;
    ServerTransport = nullptr;
  }

  // Registers a server object as the main object and fetches it as a fresh client does.
  TQZRemoteObjectRef ConnectMain(Ref<IUnknown> object) {
    Server.RegisterMainObject(std::move(object), kTestIID, kTestInterfaceID);
    return ClientSession->RequestMainObject(kTestIID);
  }

  TQZSessionHost Server{0};
  TQZSessionHost Client{0};
  Ref<TQZEmbeddedMessageTransport> ServerTransport;
  Ref<TPageTransport> PageTransport;
  Ref<TQZSession> ServerSession;
  Ref<TQZSession> ClientSession;
};

}  // namespace qz::testing
