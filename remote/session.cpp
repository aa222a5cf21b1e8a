/*
 * Carries calls between this process and a peer over a transport. A message that comes in goes to
 * ProcessMessage, where Serve picks the handler by owner id and an error becomes an exception
 * reply; calls out go through DispatchInternal, which serves arriving requests while it waits for
 * its reply. Both work under the session's critical section. A session may have a thread that
 * waits for events, arrivals and idle timeouts; otherwise the transport's thread serves it. The
 * host lists the sessions and holds the settings they share, and it waits for their threads before
 * it goes.
 */
#include "remote/session.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "core/threads/execution_context.h"
#include "remote/interface_registry.h"
#include "remote/message_services.h"
#include "remote/property_values.h"
#include "remote/transport.h"
#include "remote/transport_types.h"

namespace qz {

namespace {

// The thread identifier written into requests: stable per thread for the process's life.
uint64_t CurrentThreadTag() noexcept {
  return static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// The sessions whose critical section the calling thread holds.
thread_local std::vector<const TQZSession*> tHeldSessions;

// Close asks this to find out whether it may wait for the session thread.
bool HoldsSessionLock(const TQZSession* session) noexcept {
  return std::find(tHeldSessions.begin(), tHeldSessions.end(), session) != tHeldSessions.end();
}

// Releases and the question for disposed objects pass a locked session, so the peer can still let
// go of its references. The registry can allow further methods.
bool AllowedWhenLocked(int32_t method) {
  return method == ReleaseMethodID || method == RequestDisposedObjectsMethodID ||
         method == ReleaseMultipleObjectsMethodID ||
         RemoteRegistry().IsAllowedMethodWhenLocked(method);
}

class TSystemSessionClock final : public TQZSessionClock {
 public:
  uint64_t Now() override { return TickCount64(); }
  // Gives Execute the three answers it tells apart: the index of the handle, -1 for a timeout and
  // -2 for a wait that failed. A negative timeout waits without limit.
  int32_t Wait(std::span<const TQZHandle> handles, int32_t timeoutMs) override {
    int32_t index = -1;
    const TQZWaitResult r =
        WaitForAnyHandle(handles.data(), static_cast<uint32_t>(handles.size()), index,
                         timeoutMs < 0 ? kWaitInfinite : static_cast<uint32_t>(timeoutMs));
    if (r == wrSignaled || r == wrAbandoned) return index;
    return r == wrTimeout ? -1 : -2;
  }
};

}  // namespace

TQZSessionClockPtr SystemSessionClock() {
  static const TQZSessionClockPtr clock = std::make_shared<TSystemSessionClock>();
  return clock;
}

// The session's critical section, remembered per thread (a close on a thread that holds it
// must not wait for the session thread, which may be waiting for it).
class TSessionLock {
 public:
  // Can be nested on one thread: a handler that calls the peer takes it again while its own
  // request is being served. Each level adds its own entry to the list.
  explicit TSessionLock(TQZSession& session) : fSession(session) {
    fSession.fLock.Enter();
    // Recorded only once the section is entered, so the list does not name a session the thread is
    // still waiting for.
    tHeldSessions.push_back(&fSession);
  }
  ~TSessionLock() {
    // The latest entry of this session (a held reply may outlive locks taken after it).
    const auto it = std::find(tHeldSessions.rbegin(), tHeldSessions.rend(), &fSession);
    // base() of a reverse iterator points one past its element, so the iterator is advanced first
    // to erase the entry itself.
    if (it != tHeldSessions.rend()) tHeldSessions.erase(std::next(it).base());
    fSession.fLock.Leave();
  }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TQZSession& fSession;
};

// ---------------------------------------------------------------------------------------
// The session thread: waits on [0] closed, [1] outgoing queued, [2] arrival, [3] procedure
// posted, [4...] further handles.

class TQZSessionThread {
 public:
  TQZSessionThread(TQZSession& session, TQZSessionClockPtr clock, IQZMessageTransport& transport,
                   bool ownArrival)
      : fSession(session), fClock(std::move(clock)), fOwnArrival(ownArrival) {
    CreateEventHandle(fClosedEvent, true, false);
    CreateEventHandle(fFinishedEvent, true, false);
    CreateEventHandle(fOutgoingEvent, false, false);
    CreateEventHandle(fProcEvent, false, false);
    // The position in fHandles is the index Execute tests. With ownArrival the arrival and read
    // error events belong to this object and index 4 is the read error; otherwise the arrival and
    // further handles are the transport's, and the destructor leaves them open.
    if (ownArrival) {
      CreateEventHandle(fArrival, false, false);
      CreateEventHandle(fReadError, false, false);
      fHandles = {fClosedEvent, fOutgoingEvent, fArrival, fProcEvent, fReadError};
    } else {
      fArrival = transport.get_ArrivalHandle();
      fHandles = {fClosedEvent, fOutgoingEvent, fArrival, fProcEvent};
      for (TQZHandle h : transport.get_FurtherHandles()) fHandles.push_back(h);
    }
  }

  ~TQZSessionThread() {
    if (fThread.joinable()) {
      // The last reference to the session can go on the session thread itself, which cannot join
      // itself, so it is detached there.
      if (fThread.get_id() == std::this_thread::get_id())
        fThread.detach();
      else
        fThread.join();
    }
    CloseHandleVar(fClosedEvent);
    CloseHandleVar(fFinishedEvent);
    CloseHandleVar(fOutgoingEvent);
    CloseHandleVar(fProcEvent);
    if (fOwnArrival) {
      CloseHandleVar(fArrival);
      CloseHandleVar(fReadError);
    }
  }

  // The running thread holds a counted reference to the session, so the session cannot be
  // destroyed under it. The reference ends with Execute.
  void Start(Ref<TQZSession> self) {
    fThread = std::thread([this, self = std::move(self)]() mutable { Execute(std::move(self)); });
  }

  void SetParameters(const TQZSessionParameters& p) {
    std::lock_guard g(fQueueLock);
    fParams = p;
  }
  // Ends the thread's wait, so that it computes its wait again.
  void Wake() { SetEventHandle(fProcEvent); }
  TQZSessionParameters Parameters() {
    std::lock_guard g(fQueueLock);
    return fParams;
  }

  // Before Execute stores its id the field holds the default id, which belongs to no running
  // thread, so the answer is false.
  bool OnThread() const noexcept { return fThreadId.load() == std::this_thread::get_id(); }
  void SignalClosed() { SetEventHandle(fClosedEvent); }
  void SignalArrival() { SetEventHandle(fArrival); }
  void SignalReadError() { SetEventHandle(fReadError); }
  void SignalOutgoing() { SetEventHandle(fOutgoingEvent); }
  void WaitFinished() {
    // On the session thread the wait would never end, because that same thread sets the event.
    if (!OnThread()) WaitForHandle(fFinishedEvent, kWaitInfinite);
  }
  bool Finished() const noexcept { return fFinished.load(std::memory_order_acquire); }

  // The bytes are copied, so the caller may reuse its buffer. Without signal the message stays
  // queued until the outgoing event is next set, which is how a locked session holds its
  // notifications back until Unlock.
  void QueueOutgoing(const uint8_t* data, int32_t size, bool signal) {
    {
      std::lock_guard g(fQueueLock);
      fOutgoing.emplace_back(data, data + size);
    }
    if (signal) SignalOutgoing();
  }

  // True means queued, not run: a thread that leaves its loop does not run what is still in the
  // queue.
  bool Post(std::function<void()> proc) {
    if (fFinished.load(std::memory_order_acquire)) return false;
    {
      std::lock_guard g(fQueueLock);
      fProcs.push_back(std::move(proc));
    }
    SetEventHandle(fProcEvent);
    return true;
  }

  void RestartIdle() {
    // The time is stored before the flag, so whoever sees the flag also sees a valid start.
    fIdleStart.store(fClock->Now(), std::memory_order_release);
    fIdleStamped.store(true, std::memory_order_release);
  }

 private:
  void Execute(Ref<TQZSession> self);
  // Handles 1 and 2 under the session's critical section; false ends the loop.
  bool ServeEvents(int32_t index);
  void RunProcedures();

  TQZSession& fSession;
  TQZSessionClockPtr fClock;
  const bool fOwnArrival;
  TQZHandle fClosedEvent = nullptr;
  TQZHandle fFinishedEvent = nullptr;
  TQZHandle fOutgoingEvent = nullptr;
  TQZHandle fProcEvent = nullptr;
  TQZHandle fArrival = nullptr;
  TQZHandle fReadError = nullptr;
  std::vector<TQZHandle> fHandles;
  std::mutex fQueueLock;  // the queues and the parameters
  TQZSessionParameters fParams;
  std::vector<std::vector<uint8_t>> fOutgoing;
  std::vector<std::function<void()>> fProcs;
  std::atomic<uint64_t> fIdleStart{0};
  // Kept apart from fIdleStart, because 0 can be a real tick of a clock.
  std::atomic<bool> fIdleStamped{false};
  std::atomic<std::thread::id> fThreadId{};
  std::atomic<bool> fFinished{false};
  std::thread fThread;
};

// Each round reads the parameters afresh, works out the next idle action and its wait, and handles
// one event. Leaving the loop always runs into the clean-up below it.
void TQZSessionThread::Execute(Ref<TQZSession> self) {
  fThreadId.store(std::this_thread::get_id());
  for (;;) {
    const TQZSessionParameters p = Parameters();
    TQZSessionIdleTimeoutAction action = itaLock;
    int32_t time = p.IdleLockTimeout;
    // Compared as unsigned, so that -1 (no timeout) counts as the largest value. Lock -1 with
    // disconnect 60000 chooses the disconnect, lock 30000 with disconnect -1 chooses the lock, and
    // -1 for both waits without limit. A session already locked has only the disconnect left.
    if (static_cast<uint32_t>(p.IdleLockTimeout) >=
            static_cast<uint32_t>(p.IdleDisconnectTimeout) ||
        fSession.Locked()) {
      action = itaDisconnect;
      time = p.IdleDisconnectTimeout;
    }
    int32_t wait = -1;
    if (time != -1) {
      // The first timed wait starts the idle time, which would otherwise count from tick 0.
      if (!fIdleStamped.load(std::memory_order_acquire)) RestartIdle();
      const uint64_t elapsed = fClock->Now() - fIdleStart.load(std::memory_order_acquire);
      // With a time of 5000 and 1200 elapsed the wait is 3800. Once the time has passed it is 0
      // and not negative, since a negative wait means no limit.
      wait = elapsed >= static_cast<uint64_t>(time) ? 0 : static_cast<int32_t>(time - elapsed);
    }
    const int32_t index = fClock->Wait(fHandles, wait);
    if (index == 0) break;
    // Traffic alone does not restart the idle time; after the first stamp only ResetIdleTimeout
    // and Unlock do.
    if (index == 1 || index == 2) {
      if (!ServeEvents(index)) break;
      continue;
    }
    if (index == 3) {
      RunProcedures();
      continue;
    }
    // The read error event or a further handle of the transport: either one ends the session.
    if (index >= 4) {
      fSession.Close();
      break;
    }
    if (index == -1) {
      // A ResetIdleTimeout served by a waiting caller restarts the timer without waking this
      // thread: time that has not passed since the latest restart is waited for again.
      if (fClock->Now() - fIdleStart.load(std::memory_order_acquire) < static_cast<uint64_t>(time))
        continue;
      if (action == itaLock) {
        LogInfo(Format(SSessionLockedByIdle, {p.IdleLockTimeout / 1000}));
        // Copied under the lock and called outside it, so that the callback may itself set new
        // callbacks.
        std::function<void()> onLock;
        {
          std::lock_guard g(fSession.fCallbackLock);
          onLock = fSession.fOnIdleLock;
        }
        // Set before the callback runs, so that a callback that calls Unlock is not overruled by
        // this store.
        fSession.fLocked.store(true, std::memory_order_release);
        if (onLock) onLock();
        // The idle time runs on. With a lock timeout of 30000 and a disconnect timeout of 60000,
        // the disconnect comes 30 seconds after the lock.
        continue;
      }
      LogWarn(Format(SSessionClosedByIdle, {p.IdleDisconnectTimeout / 1000}));
      std::function<void()> onDisconnect;
      {
        std::lock_guard g(fSession.fCallbackLock);
        onDisconnect = fSession.fOnIdleDisconnect;
      }
      // Runs before Close, while the session still has its transport.
      if (onDisconnect) onDisconnect();
      fSession.Close();
      break;
    }
    break;
  }
  // Leaving: the session's proxies and exports end with the thread.
  try {
    // An error here must not skip the steps below: they end the exports, take the session off the
    // host's list and free whoever waits in WaitFinished.
    fSession.fHost.DisconnectProxies(&fSession);
  } catch (const std::exception& e) {
    LogException(llError, e);
  }
  fSession.fObjects.ClearAll();
  fSession.HoldExecutionContext(nullptr);
  // Drops the host's reference; self still keeps the session alive for the remaining lines.
  fSession.fHost.RemoveSession(&fSession);
  fFinished.store(true, std::memory_order_release);
  // The last use of the host: once the finished event is set, the host may go.
  SetEventHandle(fFinishedEvent);
  // Has to stay last: this may be the last reference, and the session's destructor takes this
  // thread object with it.
  self = nullptr;
}

bool TQZSessionThread::ServeEvents(int32_t index) {
  TSessionLock guard(fSession);
  // Taking the lock may have meant waiting for a caller that talked to the peer, and the session
  // can have closed in that time.
  if (fSession.Closed()) return false;
  const Ref<IQZMessageTransport> transport = fSession.Transport();
  if (!transport) return false;
  if (transport->ConnectionClosed()) {
    fSession.Close();
    return false;
  }
  if (index == 1) {
    std::vector<std::vector<uint8_t>> out;
    {
      std::lock_guard g(fQueueLock);
      // Emptied in one step and sent without the queue lock, so that a slow send does not hold up
      // threads that queue.
      out.swap(fOutgoing);
    }
    for (const auto& m : out)
      transport->SendMessage(m.data(), static_cast<int32_t>(m.size()), kNotificationChannel);
    return true;
  }
  // Reads until nothing is left, since one arrival signal can stand for several messages. It can
  // also stand for none, when a waiting caller has read the message already.
  while (!fSession.Closed() && transport->CanRead(kRequestChannel)) {
    Ref<TQZMessageDynamicData> message;
    try {
      message = fSession.Receive(*transport, kRequestChannel);
    } catch (const EQZConnectionFailure&) {
      // A lost connection ends the loop, while another error costs only the message it belongs to.
      fSession.Close();
      return false;
    } catch (const std::exception& e) {
      // A damaged header: nothing can be answered; the frames around it are intact.
      LogException(llError, e);
      continue;
    }
    fSession.ProcessMessage(*message);
  }
  return true;
}

void TQZSessionThread::RunProcedures() {
  std::vector<std::function<void()>> procs;
  {
    std::lock_guard g(fQueueLock);
    procs.swap(fProcs);
  }
  // The lock is taken anew for each procedure, so callers waiting for the session can get in
  // between two of them. An error in one is logged and the next still runs; what they post
  // themselves waits for the next round.
  for (auto& proc : procs) {
    TSessionLock guard(fSession);
    try {
      proc();
    } catch (const std::exception& e) {
      LogException(llError, e);
    }
  }
}

// ---------------------------------------------------------------------------------------
// TQZSession

TQZSession::TQZSession(TQZSessionHost& host, int32_t id, Ref<IQZRemoteMessage> factory,
                       Ref<IQZMessageTransport> transport, TQZSessionClockPtr clock)
    : fHost(host), fID(id), fTransport(std::move(transport)), fFactory(std::move(factory)) {
  // The member is used from here on, because the parameter was moved from in the initialiser list.
  fServedBySessionThread = fTransport->get_ServedBySessionThread();
  fSendsFromAnyThread = fTransport->get_SendsFromAnyThread();
  // Either property calls for a thread. The second one also makes the thread use its own arrival
  // and read error events, which the transport's two handlers signal.
  if (fServedBySessionThread || fSendsFromAnyThread) {
    fThread = std::make_unique<TQZSessionThread>(
        *this, clock ? std::move(clock) : SystemSessionClock(), *fTransport, fSendsFromAnyThread);
  }
  // The handlers are bound to the bare this, so Close has to take them off the transport before
  // the session goes.
  fTransport->set_OnMessage(MakeNotifyExMethod<&TQZSession::OnTransportMessage>(this));
  fTransport->set_OnDisconnect(MakeNotifyExMethod<&TQZSession::OnTransportDisconnect>(this));
}

// Reset explicitly, so that the thread is joined while the other members still exist.
TQZSession::~TQZSession() { fThread.reset(); }

void TQZSession::DoDispose() {
  Close();
  // Close returns at once when another thread is already closing the session, and it does not wait
  // while this thread holds the lock. The wait here covers both cases.
  if (fThread) fThread->WaitFinished();
  TQZInterfacedObject::DoDispose();
}

void TQZSession::StartThread() {
  // Not done in the constructor, because the thread takes a counted reference to the finished
  // session and AddSession first has to set its parameters.
  if (fThread) fThread->Start(Ref<TQZSession>(this));
}

bool TQZSession::OnSessionThread() const noexcept { return fThread && fThread->OnThread(); }

namespace {
// The session's critical section, held for as long as the token lives.
class TReplyHold final : public TQZInterfacedObject {
  QZ_CLASS(TReplyHold, TQZInterfacedObject)

 public:
  explicit TReplyHold(TQZSession& session) : fLock(session) {}

 private:
  TSessionLock fLock;
};
}  // namespace

// Null when the session is closed, or when the session thread serves the transport and the caller
// is another thread: requests of such a caller go out as notifications, so it has no reply to
// hold. Release the token on the thread that took it, as the list of held sessions is kept per
// thread.
Ref<IUnknown> TQZSession::HoldReplies() {
  if (Closed() || (fServedBySessionThread && !OnSessionThread())) return nullptr;
  return Ref<IUnknown>(Make<TReplyHold>(*this)->GetUnknownEntry());
}

// A counted copy, so the caller can go on using the transport while Close clears the field. Null
// after Close.
Ref<IQZMessageTransport> TQZSession::Transport() const {
  std::lock_guard g(fRefsLock);
  return fTransport;
}

Ref<IQZRemoteMessage> TQZSession::Factory() const {
  std::lock_guard g(fRefsLock);
  return fFactory;
}

void TQZSession::OnTransportMessage(IUnknown*) {
  if (fThread) {
    fThread->SignalArrival();
    return;
  }
  // Without a thread the messages are served at once on the transport's thread.
  const Ref<IQZMessageTransport> transport = Transport();
  if (!transport) return;
  TSessionLock guard(*this);
  for (;;) {
    // On each round a waiting notification is taken before a request.
    bool channel = kNotificationChannel;
    if (!transport->CanRead(channel)) {
      channel = kRequestChannel;
      if (!transport->CanRead(channel)) break;
    }
    Ref<TQZMessageDynamicData> message;
    try {
      message = Receive(*transport, channel);
    } catch (const std::exception& e) {
      LogException(llError, e);
      break;
    }
    ProcessMessage(*message);
  }
}

void TQZSession::OnTransportDisconnect(IUnknown*) {
  if (fThread) fThread->SignalReadError();
}

void TQZSession::RaiseConnectionLost() const {
  EQZDisconnectedSessionException(std::string(SConnectionLost)).Raise();
}

Ref<TQZMessageDynamicData> TQZSession::GetDynamicData() {
  const Ref<IQZRemoteMessage> factory = Factory();
  // Close drops the factory, so a buffer asked for afterwards ends in the error for a lost
  // connection.
  if (!factory) RaiseConnectionLost();
  const Ref<IQZMessageDynamicData> data = factory->GetDynamicData();
  return Ref<TQZMessageDynamicData>(&MessageDataOf(data.get()));
}

Ref<TQZMessageDynamicData> TQZSession::Receive(IQZMessageTransport& transport, bool notification) {
  Ref<TQZMessageDynamicData> message = GetDynamicData();
  // Kept per thread, so that the next message reuses the memory.
  thread_local std::vector<uint8_t> staging;
  transport.ReceiveMessage(MessageSinkOf(staging), notification);
  message->AssignReceived(staging.data(), static_cast<int32_t>(staging.size()));
  // Swapping with an empty vector gives the memory back. Without it one message above 1 MiB would
  // hold that much for the rest of the thread's life.
  if (staging.capacity() > 1048576) std::vector<uint8_t>().swap(staging);
  message->CheckReceivedHeader();
  return message;
}

void TQZSession::SendMessage(const uint8_t* data, int32_t size, bool notification) {
  const Ref<IQZMessageTransport> transport = Transport();
  if (!transport) {
    // Nobody waits for a notification, so without a transport it is dropped; a request or a reply
    // raises instead.
    if (notification) return;
    EQZException(this, std::string(STransportNil)).Raise();
  }
  transport->SendMessage(data, size, notification);
}

void TQZSession::SendMessage(TQZMessageDynamicData& message) {
  SendMessage(message.Data(), message.DataSize(), kRequestChannel);
}

void TQZSession::SendReply(TQZMessageDynamicData& reply) {
  SendMessage(reply.Data(), reply.DataSize(), kRequestChannel);
}

void TQZSession::SendBareReply(TQZMessageDynamicData& request) {
  auto reply = GetDynamicData();
  WriteReplyTo(*reply, request, CommonHeaderSize);
  SendReply(*reply);
}

// ---------------------------------------------------------------------------------------
// Serving

void TQZSession::ProcessMessage(TQZMessageDynamicData& message) {
  const uint8_t type = message.get_MessageType();
  // Replies that nobody waits for (a late reply of a call that failed) are dropped.
  if (type != mtRequest && type != mtNotification) return;
  // Errors derived from std::exception end here, so the loop that read the message goes on. A
  // request gets the error as its reply, a notification leaves it in the log.
  try {
    Serve(message);
  } catch (const std::exception& e) {
    // The handler and the reply need the system's own Exception type, so a foreign exception is
    // cloned into one. The variable own keeps that clone alive to the end of the block.
    const OwnedException own = dynamic_cast<const Exception*>(&e) ? nullptr : CloneException(e);
    const Exception& error = own ? *own : static_cast<const Exception&>(e);
    if (type == mtNotification) {
      if (IsLogLevelEnabled(llError)) LogException(llError, error);
      return;
    }
    // A failing handler is only logged, because the peer still waits for its reply.
    try {
      fHost.NotifyRpcException(error);
    } catch (const std::exception& he) {
      LogException(llError, he);
    }
    try {
      // Without a factory the session is closed and there is no buffer to answer with.
      if (Factory()) ReplyWithException(message, error);
    } catch (const std::exception& se) {
      LogException(llError, se);
    }
  }
}

void TQZSession::ReplyWithException(TQZMessageDynamicData& request, const Exception& e) {
  auto reply = GetDynamicData();
  // The request's own identifiers go into the message, so that the caller can match it to its
  // call.
  WriteExceptionMessage(*reply, e, request.get_ProcessID(), request.get_ThreadID(),
                        request.get_MessageID(), this);
  SendReply(*reply);
}

void TQZSession::Serve(TQZMessageDynamicData& m) {
  const int32_t method = m.MethodID();
  // Checked before the owner is looked at, so a locked session refuses even the reset of the idle
  // time unless the registry allows that method.
  if (Locked() && !AllowedWhenLocked(method))
    EQZLockedSessionException(std::string(SSessionLocked)).Raise();
  const bool notification = m.get_MessageType() == mtNotification;
  const int32_t owner = m.ObjectOwnerID();
  switch (owner) {
    case ResetIdleTimeoutOwnerID:
      ResetIdleTimeout();
      if (!notification) SendBareReply(m);
      return;
    case CustomInterfacesOwnerID:
      ServeCustomInterfaces(m);
      return;
    case ReleaseMultipleOwnerID:
      ServeReleaseMultiple(m);
      return;
    case DisposedObjectsOwnerID:
      ServeDisposedObjects(m);
      return;
    case ExecutionContextOwnerID:
      // A service registered at the host takes the place of the built-in handling below it.
      if (const TQZSessionService* service = fHost.FindService(owner)) {
        (*service)(*this, m);
        return;
      }
      ServeExecutionContext(m);
      return;
    case PropertyValuesOwnerID:
      if (const TQZSessionService* service = fHost.FindService(owner)) {
        (*service)(*this, m);
        return;
      }
      if (method != RequestPropertyValuesMethodID)
        CreateSenderErrorFmt(this, SUnknownMethodIdentifier, {method})->Raise();
      ServePropertyValues(*this, m);
      return;
    case MainObjectOwnerID:
      ServeMainObject(m);
      return;
    default:
      break;
  }
  // The host's own id means one of its exports, another id from 0 up means an object of another
  // session, to which the message is passed on. Negative ids not handled above are refused.
  if (owner == fHost.ID()) {
    ServeOwnObject(m);
  } else if (owner >= 0) {
    Forward(m, owner);
  } else {
    const TVarRec args[] = {owner};
    EQZException(this,
                 Format(TQZRemoteObjectTable::SInvalidObjectId, std::span<const TVarRec>(args)))
        .Raise();
  }
}

void TQZSession::ServeOwnObject(TQZMessageDynamicData& m) {
  const int32_t method = m.MethodID();
  const Ref<TQZRemoteInvoker> invoker = fObjects.Find(m.ObjectID(), method == ReleaseMethodID);
  if (!invoker) {
    // A Release of an object already gone: nothing to release, but a caller that sent it as
    // a request waits for its reply.
    if (m.get_MessageType() != mtNotification) SendBareReply(m);
    return;
  }
  Invoke(*invoker, *this, m);
}

// Sends the message to the peer of another session and passes the answer back. Exception answers
// are not raised here but returned like other replies, for the caller's side to read. A call that
// came in as message 12 may go out as 40; its reply then goes back as 12.
void TQZSession::Forward(TQZMessageDynamicData& m, int32_t owner) {
  const Ref<TQZSession> target = fHost.GetSession(owner);
  if (!target || target->Closed()) RaiseConnectionLost();
  const int32_t processId = m.get_ProcessID();
  const uint64_t threadId = m.get_ThreadID();
  const int32_t messageId = m.get_MessageID();
  const bool notification = m.get_MessageType() == mtNotification;
  // The forwarding thread waits for the reply also on a transport served by a session thread
  // (the caller is waiting for it); the target's critical section keeps its thread out.
  const Ref<TQZMessageDynamicData> reply = target->DispatchInternal(m, false, false, true);
  if (notification || !reply) return;
  // The reply goes back under the caller's identifiers, which the call through the other
  // session replaced with its own.
  reply->SetProcessID(processId);
  reply->SetThreadID(threadId);
  reply->SetMessageID(messageId);
  SendReply(*reply);
}

void TQZSession::ServeMainObject(TQZMessageDynamicData& m) {
  m.set_StaticDataSize(MainObjectRequestSize);
  const TGUID iid = m.GetSlot<TGUID>(32);
  TQZSessionHost::TMainObject main;
  if (!fHost.FindMainObject(iid, main)) {
    bool any;
    {
      std::lock_guard g(fHost.fRegistryLock);
      // Only chooses the error text: no main object at all, or none under the requested interface.
      any = !fHost.fMainObjects.empty();
    }
    EQZException(this, std::string(any ? SInvalidMainObjectInterface : SMainObjectNotRegistered))
        .Raise();
  }
  const int32_t objectId = fObjects.Export(
      main.Object.get(), main.InterfaceID,
      [&](const Ref<IUnknown>& target) { return fHost.CreateInvoker(target, main.InterfaceID); });
  auto reply = GetDynamicData();
  reply->set_StaticDataSize(MainObjectReplySize);
  // The client has no identifier of its own yet, so process and thread are the same -2 that
  // RequestMainObject sends.
  reply->WriteReplyHeader(mtResponse, -2, static_cast<uint64_t>(-2), m.get_MessageID());
  // The two ids cross over at the client: the first becomes the id of its host, the second the id
  // of its session. Session 3 of host 0 is thus host 3 with session 0 over there, and owner ids
  // mean the same on both sides.
  reply->SetSlot<int32_t>(20, ID());
  reply->SetSlot<int32_t>(24, fHost.ID());
  reply->SetSlot<int32_t>(28, objectId);
  reply->SetSlot<int32_t>(32, reply->WriteAnsiString(fHost.ProtocolVersion()));
  SendReply(*reply);
}

void TQZSession::ServeExecutionContext(TQZMessageDynamicData& m) {
  // A new context for the client, held by the session (replacing the previous one) and
  // exported under IQZExecutionContextEx.
  Ref<IQZExecutionContextEx> context;
  Supports(TQZExecutionContext::New().get(), context);
  const int32_t interfaceId = GetRemoteInterfaceID(IQZExecutionContextEx::IID);
  IUnknown* target = context.get();
  const int32_t objectId = fObjects.Export(target, interfaceId, [&](const Ref<IUnknown>& t) {
    return fHost.CreateInvoker(t, interfaceId);
  });
  HoldExecutionContext(context);
  auto reply = GetDynamicData();
  // The two 4-byte ids at 20 and 24 end at 28, which is the static size.
  WriteReplyTo(*reply, m, 28);
  reply->SetSlot<int32_t>(20, fHost.ID());
  reply->SetSlot<int32_t>(24, objectId);
  SendReply(*reply);
}

void TQZSession::HoldExecutionContext(Ref<IUnknown> next) {
  {
    std::lock_guard g(fCallbackLock);
    fExecutionContext.swap(next);
  }
  // The one it held goes outside the lock: when the peer let go of it filled, its values go
  // with it, and a value's release may call the peer.
  next = nullptr;
}

void TQZSession::ServeDisposedObjects(TQZMessageDynamicData& m) {
  const auto disposed = fObjects.DisposedObjects();
  auto reply = GetDynamicData();
  WriteReplyTo(*reply, m, 24);
  // Each entry is three 4-byte numbers, the 12 bytes that RequestDisposedObjects expects.
  const int32_t position = reply->WriteCount(static_cast<int64_t>(disposed.size()));
  for (const auto& d : disposed) {
    reply->Write<int32_t>(fHost.ID());
    reply->Write<int32_t>(d.ObjectID);
    reply->Write<int32_t>(d.InterfaceID);
  }
  reply->SetSlot<int32_t>(20, position);
  SendReply(*reply);
}

void TQZSession::ServeReleaseMultiple(TQZMessageDynamicData& m) {
  m.set_StaticDataSize(36);
  int32_t count = 0;
  int32_t position = m.ReadCount(m.GetSlot<int32_t>(32), 12, count);
  // Only this host's own exports are released from the session's table: an object id means
  // nothing without its owner. Entries of another session of the host (references passed
  // through this one) go on to that session; an entry of any other owner is refused. An
  // entry that fails does not keep the others from being released; the first failure is
  // raised afterwards.
  std::exception_ptr failure;
  std::vector<std::pair<int32_t, std::vector<TQZReleaseEntry>>> forwarded;
  for (int32_t i = 0; i < count && !Closed(); ++i) {
    int32_t owner = 0, object = 0, n = 0;
    // All three numbers are read before the first test, so that a skipped or refused entry leaves
    // position at the next one.
    position = m.Read(position, owner);
    position = m.Read(position, object);
    position = m.Read(position, n);
    if (owner == NullOwnerID) continue;
    try {
      if (owner == fHost.ID()) {
        if (const Ref<TQZRemoteInvoker> invoker = fObjects.Find(object, true))
          fObjects.ReleaseInvoker(invoker.get(), n);
        continue;
      }
      // Refuses a negative owner, an unknown session and this session's own id, whose entries
      // would go straight back to the peer that sent them.
      if (owner < 0 || owner == ID() || !fHost.GetSession(owner))
        CreateErrorFmt(TQZRemoteObjectTable::SInvalidObjectId, {object})->Raise();
      // Entries are grouped by owner, so each session gets one message: owners 4, 7, 4 make two
      // messages, with two entries and one.
      auto it = std::find_if(forwarded.begin(), forwarded.end(),
                             [&](const auto& f) { return f.first == owner; });
      if (it == forwarded.end()) it = forwarded.insert(forwarded.end(), {owner, {}});
      it->second.push_back({owner, object, n});
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Always one-way, whatever serves the other session's transport: nothing here waits for
  // the other session (two sessions passing releases to each other never wait for each
  // other), and its peer answers its own refusals to its log. A session that has ended
  // drops them.
  for (const auto& [owner, entries] : forwarded)
    if (const Ref<TQZSession> target = fHost.GetSession(owner))
      target->SendReleaseMultipleObjects(entries, true, true);
  // Raised only after the other sessions got their entries. For a request the exception reply then
  // takes the place of the bare one.
  if (failure) std::rethrow_exception(failure);
  if (m.get_MessageType() != mtNotification) SendBareReply(m);
}

void TQZSession::StorePeerTable(const TQZMessageDynamicData& m, int32_t position) {
  // Kept as a list, not indexed by the peer's ids: a peer's large id must not size an array.
  int32_t n = 0;
  // An entry takes at least 8 bytes, its base id and the length of its list; each custom id adds
  // 4.
  position = m.ReadCount(position, 8, n);
  std::vector<TQZCustomInterfaceMapping> table;
  table.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    TQZCustomInterfaceMapping entry;
    int32_t k = 0;
    position = m.Read(position, entry.BaseID);
    position = m.ReadCount(position, 4, k);
    entry.CustomIDs.resize(static_cast<size_t>(k));
    for (int32_t j = 0; j < k; ++j) position = m.Read(position, entry.CustomIDs[j]);
    table.push_back(std::move(entry));
  }
  // RemoteInvokerSupportsCustomInterface searches by halves, so the order is made here and not
  // expected from the peer.
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.BaseID < b.BaseID; });
  std::lock_guard g(fPeerLock);
  // Moved in only when complete, so an error while reading leaves the previous table in place.
  fPeerTable = std::move(table);
}

namespace {
// Writes the layout that StorePeerTable reads and returns where it starts, which the callers put
// into a static slot. One base 5 with custom ids 8 and 9 becomes 1, 5, 2, 8, 9.
int32_t WriteCustomTable(TQZMessageDynamicData& m,
                         const std::vector<TQZCustomInterfaceMapping>& t) {
  const int32_t position = m.WriteCount(static_cast<int64_t>(t.size()));
  for (const auto& entry : t) {
    m.Write<int32_t>(entry.BaseID);
    m.WriteCount(static_cast<int64_t>(entry.CustomIDs.size()));
    for (int32_t id : entry.CustomIDs) m.Write<int32_t>(id);
  }
  return position;
}
}  // namespace

void TQZSession::ServeCustomInterfaces(TQZMessageDynamicData& m) {
  m.set_StaticDataSize(36);
  StorePeerTable(m, m.GetSlot<int32_t>(32));
  if (m.get_MessageType() == mtNotification) return;
  auto reply = GetDynamicData();
  WriteReplyTo(*reply, m, 24);
  reply->SetSlot<int32_t>(20, WriteCustomTable(*reply, fHost.CustomInterfaces()));
  SendReply(*reply);
}

std::vector<TQZCustomInterfaceMapping> TQZSession::PeerCustomInterfaces() const {
  std::lock_guard g(fPeerLock);
  return fPeerTable;
}

bool TQZSession::RemoteInvokerSupportsCustomInterface(int32_t baseId, int32_t customId) const {
  std::lock_guard g(fPeerLock);
  const auto it = std::lower_bound(
      fPeerTable.begin(), fPeerTable.end(), baseId,
      [](const TQZCustomInterfaceMapping& e, int32_t id) { return e.BaseID < id; });
  // The peer may have sent several entries for one base, so the whole run of equal ids is looked
  // through.
  for (auto i = it; i != fPeerTable.end() && i->BaseID == baseId; ++i) {
    if (std::find(i->CustomIDs.begin(), i->CustomIDs.end(), customId) != i->CustomIDs.end())
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Calls to the peer

Ref<TQZMessageDynamicData> TQZSession::DispatchMessage(TQZMessageDynamicData& request, bool raise,
                                                       bool keepIds) {
  return DispatchInternal(request, raise, keepIds, false);
}

// Sends a message and, for a request, waits for its reply. Null comes back for what went out
// one-way. With raise an exception reply is thrown, without it the caller gets the message. With
// keepIds the identifiers already written stay, and wait keeps a request a request on a transport
// that the session thread serves.
Ref<TQZMessageDynamicData> TQZSession::DispatchInternal(TQZMessageDynamicData& request, bool raise,
                                                        bool keepIds, bool wait) {
  if (Closed()) RaiseConnectionLost();
  if (!keepIds) {
    request.SetProcessID(fHost.ID());
    request.SetThreadID(CurrentThreadTag());
    request.SetMessageID(fMessageCounter.fetch_add(1, std::memory_order_acq_rel) + 1);
  }
  uint8_t type = request.get_MessageType();
  // The session thread is the reader of such a transport, so a request from another thread becomes
  // a notification and the caller goes on without a reply.
  if (type == mtRequest && !wait && fServedBySessionThread && !OnSessionThread()) {
    type = mtNotification;
    request.SetSlot<uint8_t>(MessageTypeOffset, type);
  }
  if (type == mtNotification) {
    // Methods marked as skipped are dropped while the session is locked, not queued for later.
    if (Locked() && RemoteRegistry().IsSkippedMethodWhenLocked(request.MethodID())) return nullptr;
    const Ref<IQZMessageTransport> transport = Transport();
    if (!transport) return nullptr;
    // Sent directly when there is no thread, or when the transport takes sends from other threads
    // and the session is not both locked and served by its thread. Otherwise the message is
    // queued, and while the session is locked the thread is not signalled.
    if (!fThread || (fSendsFromAnyThread && !(Locked() && fServedBySessionThread))) {
      transport->SendMessage(request.Data(), request.DataSize(), kNotificationChannel);
    } else {
      fThread->QueueOutgoing(request.Data(), request.DataSize(), !Locked());
    }
    return nullptr;
  }
  const int32_t messageId = request.get_MessageID();
  // Held until the reply is here, so calls of different threads take turns on the transport. A
  // nested call on the same thread gets through.
  TSessionLock guard(*this);
  const Ref<IQZMessageTransport> transport = Transport();
  // Looked at again, because the session may have closed while this thread waited for the lock.
  if (!transport || Closed()) RaiseConnectionLost();
  // Known as waiting while it waits: a nested call's wait keeps this call's reply for it.
  struct TWaiting {
    TQZSession& Session;
    int32_t ID;
    ~TWaiting() {
      // Nested calls end before the outer one, so the last entry is this call's. A reply kept for
      // it is dropped too, in case the call ended with an error.
      Session.fWaitingCalls.pop_back();
      std::erase_if(Session.fEarlyReplies, [&](const auto& r) { return r->get_MessageID() == ID; });
    }
  };
  fWaitingCalls.push_back(messageId);
  const TWaiting waiting{*this, messageId};
  std::vector<uint8_t> bytes;
  transport->SendReceive(request.Data(), request.DataSize(), MessageSinkOf(bytes));
  Ref<TQZMessageDynamicData> reply = GetDynamicData();
  reply->AssignReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
  reply->CheckReceivedHeader();
  // Runs until the reply with this call's id turns up. Say call 10 serves a request whose handler
  // makes call 11: if reply 10 arrives while 11 waits, it is put into fEarlyReplies, and call 10
  // finds it there when ProcessMessage returns.
  for (;;) {
    const uint8_t replyType = reply->get_MessageType();
    if (replyType == mtRequest || replyType == mtNotification) {
      ProcessMessage(*reply);
      // The reply of this call may have come while a nested call waited for its own.
      const auto early =
          std::find_if(fEarlyReplies.begin(), fEarlyReplies.end(),
                       [&](const auto& r) { return r->get_MessageID() == messageId; });
      if (early != fEarlyReplies.end()) {
        reply = *early;
        fEarlyReplies.erase(early);
        continue;
      }
    } else if (replyType == mtResponse || replyType == mtException) {
      const int32_t id = reply->get_MessageID();
      if (id == messageId) {
        if (replyType == mtResponse || !raise) return reply;
        ReadExceptionMessage(*reply, this)->Raise();
      }
      // The reply of an outer call that waits: kept until that call looks again.
      if (std::find(fWaitingCalls.begin(), fWaitingCalls.end(), id) != fWaitingCalls.end())
        fEarlyReplies.push_back(reply);
    }
    // Other types, and replies of calls given up earlier, are skipped.
    if (Closed()) RaiseConnectionLost();
    reply = Receive(*transport, kRequestChannel);
  }
}

Ref<TQZMessageDynamicData> TQZSession::NewRequest(int32_t owner, int32_t method,
                                                  int32_t staticSize) {
  auto m = GetDynamicData();
  m->set_StaticDataSize(staticSize);
  m->WriteRequestHeader(mtRequest, owner, owner, method);
  return m;
}

TQZRemoteObjectRef TQZSession::RequestMainObject(const TGUID& iid) {
  auto m = NewRequest(MainObjectOwnerID, GetMainObjectMethodID, MainObjectRequestSize);
  m->SetSlot(32, iid);
  // There is no host id yet, so placeholders are written, and keepIds below keeps DispatchInternal
  // from replacing them.
  m->SetProcessID(-2);
  m->SetThreadID(static_cast<uint64_t>(-2));
  m->SetMessageID(-2);
  // The last argument makes this wait for the reply even where other requests of this thread would
  // go out one-way.
  const auto reply = DispatchInternal(*m, true, true, true);
  reply->set_StaticDataSize(MainObjectReplySize);
  const int32_t clientHostId = reply->GetSlot<int32_t>(20);
  const int32_t owner = reply->GetSlot<int32_t>(24);
  const TQZRemoteObjectRef ref{owner, reply->GetSlot<int32_t>(28)};
  // The peer assigns both ids; requests sent from now on carry the new host id as their process
  // id.
  fHost.SetID(clientHostId);
  fID.store(owner, std::memory_order_release);
  return ref;
}

void TQZSession::ExchangeCustomInterfaces(const std::vector<TQZCustomInterfaceMapping>& own) {
  auto m = NewRequest(CustomInterfacesOwnerID, ExchangeCustomInterfacesMethodID, 36);
  m->SetSlot<int32_t>(32, WriteCustomTable(*m, own));
  const auto reply = DispatchMessage(*m);
  // No reply means that the request went out one-way, and the stored table of the peer stays as it
  // was.
  if (!reply) return;
  reply->set_StaticDataSize(24);
  StorePeerTable(*reply, reply->GetSlot<int32_t>(20));
}

void TQZSession::RequestReleaseMultipleObjects(std::span<const TQZReleaseEntry> entries,
                                               bool oneWay) {
  // A one-way release is a notification only where the session thread serves the transport.
  // Elsewhere it goes out as a request, and oneWay matters only once the session is closed.
  SendReleaseMultipleObjects(entries, oneWay, oneWay && fServedBySessionThread);
}

void TQZSession::SendReleaseMultipleObjects(std::span<const TQZReleaseEntry> entries, bool oneWay,
                                            bool notification) {
  try {
    auto m = NewRequest(ReleaseMultipleOwnerID, ReleaseMultipleObjectsMethodID, 36);
    if (notification) m->SetSlot<uint8_t>(MessageTypeOffset, mtNotification);
    const int32_t position = m->WriteCount(static_cast<int64_t>(entries.size()));
    for (const auto& e : entries) {
      m->Write<int32_t>(e.OwnerID);
      m->Write<int32_t>(e.ObjectID);
      m->Write<int32_t>(e.Count);
    }
    m->SetSlot<int32_t>(32, position);
    // DispatchMessage raises on a closed session, so these releases take the direct way to the
    // transport.
    if (oneWay && Closed()) {
      // The release of a session that is closing: sent while the transport is still held, as
      // a notification (nothing waits for a reply on a session that ends).
      const Ref<IQZMessageTransport> transport = Transport();
      if (!transport) return;
      m->SetProcessID(fHost.ID());
      m->SetThreadID(CurrentThreadTag());
      m->SetMessageID(fMessageCounter.fetch_add(1, std::memory_order_acq_rel) + 1);
      m->SetSlot<uint8_t>(MessageTypeOffset, mtNotification);
      transport->SendMessage(m->Data(), m->DataSize(), kNotificationChannel);
      return;
    }
    DispatchMessage(*m);
  } catch (const EQZDisconnectException&) {
    // The session or the peer is gone, and with it every reference it held.
  } catch (const EQZConnectionFailure&) {
    // The same, as the transport tells it.
  } catch (const std::exception& e) {
    // A refused entry (its references stay with the peer's object) or a request that could
    // not be sent: nothing waits for the outcome, so it is told to the log.
    LogException(llWarn, e);
  }
}

void TQZSession::RequestResetIdleTimeout() {
  auto m = NewRequest(ResetIdleTimeoutOwnerID, ResetIdleTimeoutMethodID, RequestHeaderSize);
  DispatchMessage(*m);
}

// Each element holds the owner, object and interface id, in that order. An empty list can also
// mean that no reply came.
std::vector<std::array<int32_t, 3>> TQZSession::RequestDisposedObjects() {
  auto m = NewRequest(DisposedObjectsOwnerID, RequestDisposedObjectsMethodID, RequestHeaderSize);
  std::vector<std::array<int32_t, 3>> out;
  const auto reply = DispatchMessage(*m);
  if (!reply) return out;
  reply->set_StaticDataSize(24);
  int32_t count = 0;
  int32_t position = reply->ReadCount(reply->GetSlot<int32_t>(20), 12, count);
  out.resize(static_cast<size_t>(count));
  for (auto& e : out) {
    for (auto& v : e) position = reply->Read(position, v);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// References

TQZRemoteObjectRef TQZSession::GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool release) {
  if (!obj) return NullRemoteObject;
  // An object the proxy provider recognises goes out under the reference it already has, and
  // nothing is exported.
  if (TQZProxyProvider* proxies = fHost.ProxyProvider()) {
    TQZRemoteObjectRef ref;
    if (proxies->ProxyReference(obj, release, ref)) return ref;
  }
  const int32_t id = fObjects.Export(obj, interfaceId, [&](const Ref<IUnknown>& target) {
    return fHost.CreateInvoker(target, interfaceId);
  });
  return {fHost.ID(), id};
}

Ref<IUnknown> TQZSession::GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) {
  if (ref.OwnerID < 0) return nullptr;
  if (Closed() || ID() < 0) RaiseConnectionLost();
  // A reference to one of this host's own objects comes back as the object itself and not as a
  // proxy.
  if (ref.OwnerID == fHost.ID()) {
    // ReleaseFlag is a bit within the object id, so it is masked off for the lookup and tested on
    // its own below.
    const Ref<TQZRemoteInvoker> invoker = fObjects.Find(
        static_cast<int32_t>(static_cast<uint32_t>(ref.ObjectID) & ~ReleaseFlag), false);
    // Taken as a counted reference before the release, which may free the invoker and with it the
    // last other reference to the target.
    Ref<IUnknown> target = InvokerTargetAs(*invoker, interfaceId);
    if (static_cast<uint32_t>(ref.ObjectID) & ReleaseFlag)
      fObjects.ReleaseInvoker(invoker.get(), 1);
    return target;
  }
  TQZProxyProvider* proxies = fHost.ProxyProvider();
  if (!proxies) EQZException(this, std::string(SNoProxyProvider)).Raise();
  return proxies->GetObjectProxy(*this, ref.OwnerID, ref.ObjectID, interfaceId);
}

int32_t TQZSession::ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) {
  return fObjects.ReleaseInvoker(&invoker, count);
}

// ---------------------------------------------------------------------------------------
// Thread services and closing

bool TQZSession::RunInSessionThread(std::function<void()> proc) {
  if (!fThread || Closed()) return false;
  return fThread->Post(std::move(proc));
}

void TQZSession::ResetIdleTimeout() {
  if (fThread) fThread->RestartIdle();
}

void TQZSession::Unlock() {
  // Only the call that really ends the lock goes on, so a repeated Unlock does not restart the
  // idle time.
  if (!fLocked.exchange(false, std::memory_order_acq_rel)) return;
  if (fThread) {
    // Comes before the signal: a thread that woke with the old start time could lock the session
    // again at once.
    fThread->RestartIdle();
    // Wakes the thread: the queued notifications go out and the next wait is for the lock
    // again.
    fThread->SignalOutgoing();
  }
}

void TQZSession::SetOnDisconnect(std::function<void()> proc) {
  std::lock_guard g(fCallbackLock);
  fOnDisconnect = std::move(proc);
}

void TQZSession::SetParameters(const TQZSessionParameters& parameters) {
  if (!fThread) return;
  fThread->SetParameters(parameters);
  fThread->Wake();
}

void TQZSession::SetIdleCallbacks(std::function<void()> onLock,
                                  std::function<void()> onDisconnect) {
  std::lock_guard g(fCallbackLock);
  fOnIdleLock = std::move(onLock);
  fOnIdleDisconnect = std::move(onDisconnect);
}

void TQZSession::Close() {
  // The first call does the work. Later ones return at once, possibly before it is finished.
  if (fClosed.exchange(true, std::memory_order_acq_rel)) return;
  std::function<void()> onDisconnect;
  {
    std::lock_guard g(fCallbackLock);
    // Taken out of the field, so that it runs once and is called without the lock.
    onDisconnect.swap(fOnDisconnect);
  }
  // This and the disconnecting of the proxies come before the transport is dropped, so that
  // releases can still be sent on the closed session.
  if (onDisconnect) {
    try {
      onDisconnect();
    } catch (const std::exception& e) {
      LogException(llError, e);
    }
  }
  if (fThread) fThread->SignalClosed();
  try {
    fHost.DisconnectProxies(this);
  } catch (const std::exception& e) {
    LogException(llError, e);
  }
  // With a thread, Execute does this clean-up when it leaves its loop.
  if (!fThread) {
    fObjects.ClearAll();
    HoldExecutionContext(nullptr);
  }
  // The thread ends its loop on the closed event; waiting for it here is safe unless this
  // thread holds the session's critical section (the thread may be waiting for it), in which
  // case the host and the session's end wait for it.
  if (fThread && !fThread->OnThread() && !HoldsSessionLock(this)) fThread->WaitFinished();
  Ref<IQZMessageTransport> transport;
  Ref<IQZRemoteMessage> factory;
  {
    std::lock_guard g(fRefsLock);
    // Swapped out under the lock and released after it, so that no destructor runs with fRefsLock
    // held.
    transport.swap(fTransport);
    factory.swap(fFactory);
  }
  if (transport) {
    // Takes the handlers bound to this session off a transport that others may still hold.
    transport->set_OnMessage({});
    transport->set_OnDisconnect({});
  }
}

// ---------------------------------------------------------------------------------------
// TQZSessionHost

TQZSessionHost::TQZSessionHost(int32_t id) : fID(id) {}

TQZSessionHost::~TQZSessionHost() {
  try {
    DisconnectProxies(nullptr);
  } catch (const std::exception& e) {
    LogException(llError, e);
  }
  std::vector<Ref<TQZSession>> sessions;
  {
    std::unique_lock g(fSessionsLock);
    // Set under the same lock that empties the list, so a session is either added in time to be
    // closed here or refused by AddSession.
    fClosing = true;
    sessions.swap(fSessions);
  }
  for (auto& s : sessions) s->Close();
  // Close can return early when another thread is closing the session. This wait makes sure that
  // no session thread still uses the host.
  for (auto& s : sessions) {
    if (s->fThread) s->fThread->WaitFinished();
  }
}

Ref<TQZSession> TQZSessionHost::AddSession(Ref<IQZRemoteMessage> factory,
                                           Ref<IQZMessageTransport> transport,
                                           const TQZSessionParameters* parameters,
                                           TQZSessionClockPtr clock) {
  Ref<TQZSession> session;
  {
    std::unique_lock g(fSessionsLock);
    if (fClosing) EQZException(std::string(SSessionHostClosing)).Raise();
    const int32_t id = ++fCounter;
    session = Make<TQZSession>(*this, id, std::move(factory), transport, std::move(clock));
    fSessions.push_back(session);
    // Set before the thread starts, so that its first wait already uses them.
    if (session->fThread) session->fThread->SetParameters(parameters ? *parameters : fParameters);
  }
  session->StartThread();
  // Delivery comes last, when the handlers are set and the thread is there to be signalled.
  transport->StartDelivery();
  return session;
}

void TQZSessionHost::SetSessionParameters(const TQZSessionParameters& parameters) {
  std::vector<Ref<TQZSession>> sessions;
  {
    std::unique_lock g(fSessionsLock);
    fParameters = parameters;
    // Copied, so that the sessions are called without the lock. One added later takes the new
    // parameters from fParameters.
    sessions = fSessions;
  }
  for (const Ref<TQZSession>& session : sessions)
    if (!session->Closed()) session->SetParameters(parameters);
}

Ref<TQZSession> TQZSessionHost::GetSession(int32_t id) const {
  std::shared_lock g(fSessionsLock);
  if (fSessions.empty()) return nullptr;
  // Ids rise in the order of the list, so the distance to the first id is tried as the index: with
  // 4, 5, 6 the id 6 is at 2. After a removal, with 4, 6, 7, index 2 holds 7 and the scan below
  // finds 6. The 64-bit subtraction cannot overflow.
  const int64_t index = static_cast<int64_t>(id) - fSessions.front()->ID();
  if (index >= 0 && index < static_cast<int64_t>(fSessions.size()) &&
      fSessions[static_cast<size_t>(index)]->ID() == id)
    return fSessions[static_cast<size_t>(index)];
  for (const auto& s : fSessions) {
    if (s->ID() == id) return s;
  }
  return nullptr;
}

std::vector<Ref<TQZSession>> TQZSessionHost::Sessions() const {
  std::vector<Ref<TQZSession>> out;
  std::shared_lock g(fSessionsLock);
  for (const auto& s : fSessions) {
    if (!s->Closed()) out.push_back(s);
  }
  return out;
}

void TQZSessionHost::RemoveSession(TQZSession* session) {
  Ref<TQZSession> removed;
  std::unique_lock g(fSessionsLock);
  const auto it = std::find_if(fSessions.begin(), fSessions.end(),
                               [&](const Ref<TQZSession>& s) { return s.get() == session; });
  if (it == fSessions.end()) return;
  // Keeps the reference past the unlock, because dropping the last one disposes of the session,
  // which must not happen under the list's lock.
  removed = std::move(*it);
  fSessions.erase(it);
  g.unlock();
}

void TQZSessionHost::RegisterMainObject(Ref<IUnknown> object, const TGUID& iid,
                                        int32_t interfaceId) {
  std::lock_guard g(fRegistryLock);
  fMainObjects.push_back({std::move(object), iid, interfaceId});
}

bool TQZSessionHost::FindMainObject(const TGUID& iid, TMainObject& out) const {
  std::lock_guard g(fRegistryLock);
  // When an interface was registered twice, the earlier object is found.
  for (const auto& m : fMainObjects) {
    if (m.IID == iid) {
      out = m;
      return true;
    }
  }
  return false;
}

void TQZSessionHost::RegisterRpcExceptionDelegate(TQZRpcExceptionHandler handler) {
  std::lock_guard g(fRegistryLock);
  // Setting the same handler again is accepted and null clears it; a different one is refused
  // until then.
  if (handler && fRpcHandler && handler != fRpcHandler)
    EQZException(std::string(SRpcHandlerRegistered)).Raise();
  fRpcHandler = handler;
}

void TQZSessionHost::NotifyRpcException(const Exception& e) const {
  TQZRpcExceptionHandler handler;
  {
    std::lock_guard g(fRegistryLock);
    handler = fRpcHandler;
  }
  // Called without the lock, so that the handler may use the host.
  if (handler) handler(e);
}

void TQZSessionHost::SetProtocolVersion(std::string version) {
  std::lock_guard g(fRegistryLock);
  fVersion = std::move(version);
}

std::string TQZSessionHost::ProtocolVersion() const {
  std::lock_guard g(fRegistryLock);
  return fVersion;
}

void TQZSessionHost::SetInvokerFactory(TQZSessionInvokerFactory factory) {
  std::lock_guard g(fRegistryLock);
  fInvokerFactory = std::move(factory);
}

TQZRemoteInvoker* TQZSessionHost::CreateInvoker(const Ref<IUnknown>& target,
                                                int32_t interfaceId) const {
  TQZSessionInvokerFactory factory;
  {
    std::lock_guard g(fRegistryLock);
    factory = fInvokerFactory;
  }
  // A factory set here replaces the class lookup for each interface id, 0 included.
  if (factory) return factory(target, interfaceId);
  return CreateRemoteInvoker(target, interfaceId);
}

void TQZSessionHost::RegisterService(int32_t owner, TQZSessionService service) {
  std::lock_guard g(fRegistryLock);
  for (auto& s : fServices) {
    if (s.first == owner) {
      // One entry for each owner id: a second registration replaces the first.
      s.second = std::move(service);
      return;
    }
  }
  fServices.emplace_back(owner, std::move(service));
}

const TQZSessionService* TQZSessionHost::FindService(int32_t owner) const {
  std::lock_guard g(fRegistryLock);
  for (const auto& s : fServices) {
    // An empty function counts as not registered, so registering one brings the built-in handling
    // back.
    if (s.first == owner && s.second) return &s.second;
  }
  return nullptr;
}

void TQZSessionHost::SetCustomInterfaces(std::vector<TQZCustomInterfaceMapping> table) {
  std::lock_guard g(fRegistryLock);
  fCustomInterfaces = std::move(table);
}

std::vector<TQZCustomInterfaceMapping> TQZSessionHost::CustomInterfaces() const {
  {
    std::lock_guard g(fRegistryLock);
    // A table that was set wins even when it is empty; otherwise the registry of the process is
    // asked, after the lock is released.
    if (fCustomInterfaces) return *fCustomInterfaces;
  }
  return GetCustomInvokerInterfaceMappings();
}

void TQZSessionHost::DisconnectProxies(TQZSession* session) {
  if (fProxies) fProxies->DisconnectProxies(session);
}

// ---------------------------------------------------------------------------------------
// TQZSessionHostEnumerator

TQZSessionHostEnumerator::TQZSessionHostEnumerator(const TQZSessionHost& host) : fHost(host) {
  // Held as long as the enumerator lives, which keeps the bare session pointers valid. Adding or
  // removing a session waits for it, so the enumerating thread must do neither.
  fHost.fSessionsLock.EnterShared();
}

TQZSessionHostEnumerator::~TQZSessionHostEnumerator() { fHost.fSessionsLock.LeaveShared(); }

// Skips closed sessions. The current one is not counted, so take a reference to use it beyond the
// enumerator's life.
bool TQZSessionHostEnumerator::MoveNext() {
  while (fIndex < fHost.fSessions.size()) {
    TQZSession* s = fHost.fSessions[fIndex++].get();
    if (!s->Closed()) {
      fCurrent = s;
      return true;
    }
  }
  fCurrent = nullptr;
  return false;
}

}  // namespace qz
