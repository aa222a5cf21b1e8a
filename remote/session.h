// Sessions of the remote interface protocol (unit QZ_Session).
//
// A session joins one message transport to the objects of this process: it serves the
// requests and notifications the peer sends (calls on exported objects and the session
// services), sends the calls that local code makes on the peer's objects and waits for their
// replies while serving the peer's nested calls, and keeps the table of the objects it has
// exported (remote/object_table.h). A session host owns the sessions of the process, the host
// identifier and the main objects that a fresh client asks for first. A session thread serves
// the transport's arrivals, the queued one-way messages and the posted procedures, and applies
// the idle lock and idle disconnect rules.
//
// Identifiers: the owner identifier in an interface reference is the identifier of the host
// owning the object. The main-object reply tells a fresh client its host identifier (the
// server's identifier of the client's session) and the identifier of the server's host, which
// the client takes as the identifier of its session to the server.
//
// Threads: the session's critical section serialises waiting calls, the serving of arrivals
// and posted procedures; the peer's nested calls are served by the waiting thread inside it.
// A request made on another thread than the session thread, on a transport served by a
// session thread, goes one-way (as a notification): that thread never waits for a reply.
//
// A request on an exported object is handed to its invoker (Invoke, remote/remote_invoker.h);
// references to the peer's objects become proxies through the host's proxy provider
// (TQZSessionHost::SetProxyProvider).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "core/threads/sync.h"
#include "remote/interface_provider.h"
#include "remote/message_data.h"
#include "remote/message_intf.h"
#include "remote/object_table.h"
#include "remote/remote_exceptions.h"
#include "remote/remote_invoker.h"
#include "remote/session_intf.h"
#include "remote/transport_intf.h"

namespace qz {

class TQZSession;
class TQZSessionHost;

// ---------------------------------------------------------------------------------------
// Reserved owner identifiers (ObjectOwnerID and ObjectID alike) and their method ids.
inline constexpr int32_t NullOwnerID = -1;
inline constexpr int32_t MainObjectOwnerID = -2;        // GetMainObject, method 3
inline constexpr int32_t ExecutionContextOwnerID = -3;  // GetExecutionContext, method 4
inline constexpr int32_t PropertyValuesOwnerID = -4;    // RequestPropertyValues, method 7
inline constexpr int32_t DisposedObjectsOwnerID = -5;   // RequestDisposedObjects, method 8
inline constexpr int32_t ReleaseMultipleOwnerID = -6;   // ReleaseMultipleObjects, method 9
inline constexpr int32_t CustomInterfacesOwnerID = -7;  // ExchangeCustomInterfaces, method 10
inline constexpr int32_t ResetIdleTimeoutOwnerID = -8;  // ResetIdleTimeout, method 11

inline constexpr int32_t QueryInterfaceMethodID = 0;
inline constexpr int32_t AddRefMethodID = 1;
inline constexpr int32_t ReleaseMethodID = 2;
inline constexpr int32_t GetMainObjectMethodID = 3;
inline constexpr int32_t GetExecutionContextMethodID = 4;
inline constexpr int32_t GetObjectIdMethodID = 5;
inline constexpr int32_t RequestPropertyValuesMethodID = 7;
inline constexpr int32_t RequestDisposedObjectsMethodID = 8;
inline constexpr int32_t ReleaseMultipleObjectsMethodID = 9;
inline constexpr int32_t ExchangeCustomInterfacesMethodID = 10;
inline constexpr int32_t ResetIdleTimeoutMethodID = 11;

inline constexpr int32_t MainObjectRequestSize = 48;  // the GUID at 32
inline constexpr int32_t MainObjectReplySize = 36;    // session 20, owner 24, object 28, version 32

// ---------------------------------------------------------------------------------------
// Texts.
inline constexpr std::string_view SSessionLocked =
    "Failed to perform the operation because the session is locked";
inline constexpr std::string_view SConnectionLost = "Connection lost";
inline constexpr std::string_view SMainObjectNotRegistered =
    "The main server object is not registered";
inline constexpr std::string_view SInvalidMainObjectInterface =
    "Invalid interface identifier of the main server object received";
inline constexpr std::string_view SSessionHostClosing =
    "Failed to add a new session while SessionHost closing";
inline constexpr std::string_view SRpcHandlerRegistered =
    "Another RPC exception handler already registered";
inline constexpr std::string_view STransportNil = "FTransport = nil";
inline constexpr TQZMessage<1> SSessionLockedByIdle =
    "Session was locked by idle timeout: %d seconds";
inline constexpr TQZMessage<1> SSessionClosedByIdle =
    "Connection was closed by idle timeout: %d seconds";
inline constexpr std::string_view SNoProxyProvider =
    "Remote object proxies are not available in this process";

// ---------------------------------------------------------------------------------------
// Parameters and the clock of the idle rules.

// Milliseconds; -1 means never.
struct TQZSessionParameters {
  int32_t IdleLockTimeout = -1;
  int32_t IdleDisconnectTimeout = -1;
};
enum TQZSessionIdleTimeoutAction : uint8_t { itaLock = 0, itaDisconnect = 1 };

// The time and the waits of a session thread. Tests install a manual clock, so the idle rules
// are tested without waiting for real time.
class TQZSessionClock {
 public:
  virtual ~TQZSessionClock() = default;
  // Milliseconds of a monotonic clock.
  virtual uint64_t Now() = 0;
  // Waits until one of the handles is signalled (answers its index) or timeoutMs of this
  // clock have passed (answers -1; -1 waits without limit). A failed wait answers -2.
  virtual int32_t Wait(std::span<const TQZHandle> handles, int32_t timeoutMs) = 0;
};
using TQZSessionClockPtr = std::shared_ptr<TQZSessionClock>;
// The system's monotonic tick count and its waits.
TQZSessionClockPtr SystemSessionClock();

// ---------------------------------------------------------------------------------------
// The session as invokers and proxies see it: what the invokers use (TQZInvokerSession) and
// the sending of a whole message on either channel.
class IQZSession : public TQZInvokerSession {
 public:
  using TQZInvokerSession::SendMessage;
  // Sends a whole message (a reply or a notification) on the session's transport; without a
  // transport raises "FTransport = nil", unless it is a notification, which is dropped.
  virtual void SendMessage(const uint8_t* data, int32_t size, bool notification) = 0;

 protected:
  ~IQZSession() = default;
};

// The invoker of a target exported under an interface id (an owner-held object).
using TQZSessionInvokerFactory =
    std::function<TQZRemoteInvoker*(const Ref<IUnknown>& target, int32_t interfaceId)>;

// What the host knows of client proxies (the proxy classes provide it).
class TQZProxyProvider {
 public:
  virtual ~TQZProxyProvider() = default;
  // The proxy of the peer's object (owner, object) under the interface id, reached through
  // session.
  virtual Ref<IUnknown> GetObjectProxy(TQZSession& session, int32_t owner, int32_t object,
                                       int32_t interfaceId) = 0;
  // When obj is a proxy of a session of this host: true with its reference (the release flag
  // hands one reference back when release is set and the proxy's last local reference goes).
  // A disconnected proxy raises its disconnection error.
  virtual bool ProxyReference(IUnknown* obj, bool release, TQZRemoteObjectRef& ref) = 0;
  // Disconnects the proxies of a session (all when null) and releases them at their owners.
  virtual void DisconnectProxies(TQZSession* session) = 0;
};

// A session service selected by a reserved owner (the execution context, the batched property
// reads) that another part of the protocol provides.
using TQZSessionService = std::function<void(TQZSession& session, TQZMessageDynamicData& request)>;

// One entry of a ReleaseMultipleObjects request.
struct TQZReleaseEntry {
  int32_t OwnerID = -1;
  int32_t ObjectID = -1;
  int32_t Count = 0;
};

// ---------------------------------------------------------------------------------------
class TQZSessionThread;

class TQZSession final : public TQZInterfacedObject, public IQZSession {
  QZ_CLASS(TQZSession, TQZInterfacedObject)

 public:
  // Sessions are made by their host (AddSession) and must not outlive it.
  TQZSession(TQZSessionHost& host, int32_t id, Ref<IQZRemoteMessage> factory,
             Ref<IQZMessageTransport> transport, TQZSessionClockPtr clock);
  int32_t ID() const noexcept { return fID.load(std::memory_order_acquire); }
  TQZSessionHost& Host() const noexcept { return fHost; }
  bool Closed() const noexcept { return fClosed.load(std::memory_order_acquire); }
  bool Locked() const noexcept { return fLocked.load(std::memory_order_acquire); }
  bool HasThread() const noexcept { return fThread != nullptr; }
  TQZRemoteObjectTable& Objects() noexcept { return fObjects; }

  // Serves one incoming request or notification; errors go back to the caller as exception
  // messages (for a notification they are logged and dropped).
  void ProcessMessage(TQZMessageDynamicData& message);
  // Sends a request (type 0) or a notification (type 2) built in request (header and slots)
  // and waits for the reply, serving the peer's nested calls meanwhile. Answers the reply, or
  // nil for a notification (also for a request sent one-way). An exception reply is raised
  // when raise is set, else answered. keepIds leaves ProcessID, ThreadID and MessageID as the
  // caller wrote them.
  Ref<TQZMessageDynamicData> DispatchMessage(TQZMessageDynamicData& request, bool raise = true,
                                             bool keepIds = false);

  // IQZSession
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool release) override;
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) override;
  int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) override;
  Ref<TQZMessageDynamicData> GetDynamicData() override;
  void SendMessage(TQZMessageDynamicData& message) override;
  void SendMessage(const uint8_t* data, int32_t size, bool notification) override;

  // Client side of the session services.
  // Asks the peer for its main object of the interface GUID. The reply's identifiers are
  // adopted: the host takes the session identifier it tells, this session the owner
  // identifier of the peer's objects. Answers the main object's reference.
  TQZRemoteObjectRef RequestMainObject(const TGUID& iid);
  // Sends the own custom-interface table and stores the peer's from the reply.
  void ExchangeCustomInterfaces(const std::vector<TQZCustomInterfaceMapping>& own);
  // Releases references of the peer's objects in one request (one-way: as a notification
  // when the transport is served by a session thread, and always once the session is closing,
  // which sends it while it still holds its transport). Never raises: a refused entry (the
  // peer's answer) or a request that could not be sent is logged at warning level; an ended
  // session or a lost connection is not.
  void RequestReleaseMultipleObjects(std::span<const TQZReleaseEntry> entries, bool oneWay);
  // Asks the peer to restart its idle timer.
  void RequestResetIdleTimeout();
  // The peer's exported objects whose target was disposed: (owner, object, interface id).
  std::vector<std::array<int32_t, 3>> RequestDisposedObjects();

  // The table received from the peer, and whether it lists a custom interface for a base.
  std::vector<TQZCustomInterfaceMapping> PeerCustomInterfaces() const;
  bool RemoteInvokerSupportsCustomInterface(int32_t baseId, int32_t customId) const;

  // Runs proc on the session thread under the session's critical section; false without a
  // thread or when the session is closed.
  bool RunInSessionThread(std::function<void()> proc);
  // Restarts the idle timer (what a ResetIdleTimeout request does).
  void ResetIdleTimeout();
  // Clears the locked flag: the idle timer restarts and the notifications queued while locked
  // are sent. (The server's unlock method calls it.)
  void Unlock();
  // Run once when the session closes.
  void SetOnDisconnect(std::function<void()> proc);
  // Called when the idle lock or the idle disconnect happens (on the session thread).
  void SetIdleCallbacks(std::function<void()> onLock, std::function<void()> onDisconnect);
  // New idle time-outs for the session thread (nothing for a session without one); its wait
  // is measured again from the latest restart of the idle timer.
  void SetParameters(const TQZSessionParameters& parameters);
  // Closes the session (once): proxies disconnected, the thread ended, the transport dropped.
  void Close();
  // True on the thread that serves the session.
  bool OnSessionThread() const noexcept;
  // Enters the session's critical section for a caller that will wait for a reply, until the
  // answered token is dropped (on this thread): the caller reads the reply before the peer's
  // later messages are served. Nil when the call goes one-way (another thread than the session
  // thread on a transport served by it), which never enters the critical section.
  Ref<IUnknown> HoldReplies();

 protected:
  ~TQZSession() override;
  void DoDispose() override;

 private:
  // RequestReleaseMultipleObjects, sent as a notification when notification is set (a
  // release passed on to this session by another is, whatever serves the transport).
  void SendReleaseMultipleObjects(std::span<const TQZReleaseEntry> entries, bool oneWay,
                                  bool notification);

  friend class TQZSessionHost;
  friend class TQZSessionThread;
  friend class TSessionLock;

  Ref<TQZMessageDynamicData> DispatchInternal(TQZMessageDynamicData& request, bool raise,
                                              bool keepIds, bool wait);

  Ref<IQZMessageTransport> Transport() const;
  Ref<IQZRemoteMessage> Factory() const;
  // A fresh buffer with the next message of a channel, its header checked.
  Ref<TQZMessageDynamicData> Receive(IQZMessageTransport& transport, bool notification);
  void Serve(TQZMessageDynamicData& message);
  void ServeMainObject(TQZMessageDynamicData& m);
  void ServeExecutionContext(TQZMessageDynamicData& m);
  void ServeDisposedObjects(TQZMessageDynamicData& m);
  void ServeReleaseMultiple(TQZMessageDynamicData& m);
  void ServeCustomInterfaces(TQZMessageDynamicData& m);
  void ServeOwnObject(TQZMessageDynamicData& m);
  void Forward(TQZMessageDynamicData& m, int32_t owner);
  void SendBareReply(TQZMessageDynamicData& request);
  void SendReply(TQZMessageDynamicData& reply);
  void ReplyWithException(TQZMessageDynamicData& request, const Exception& e);
  Ref<TQZMessageDynamicData> NewRequest(int32_t owner, int32_t method, int32_t staticSize);
  void StorePeerTable(const TQZMessageDynamicData& m, int32_t position);
  void OnTransportMessage(IUnknown* sender);
  void OnTransportDisconnect(IUnknown* sender);
  void StartThread();
  [[noreturn]] void RaiseConnectionLost() const;

  TQZSessionHost& fHost;
  std::atomic<int32_t> fID;
  std::atomic<int32_t> fMessageCounter{-1};
  TQZCriticalSection fLock;  // waiting calls, arrivals, posted procedures
  mutable std::mutex fRefsLock;
  Ref<IQZMessageTransport> fTransport;
  Ref<IQZRemoteMessage> fFactory;
  bool fServedBySessionThread = false;
  bool fSendsFromAnyThread = false;
  std::atomic<bool> fClosed{false};
  std::atomic<bool> fLocked{false};
  TQZRemoteObjectTable fObjects;
  mutable std::mutex fPeerLock;
  std::vector<TQZCustomInterfaceMapping> fPeerTable;  // sorted by base interface id
  std::mutex fCallbackLock;
  std::function<void()> fOnDisconnect;
  std::function<void()> fOnIdleLock;
  std::function<void()> fOnIdleDisconnect;
  Ref<IUnknown> fExecutionContext;  // the last one handed to the peer
  // Holds next as the last one handed to the peer, letting go of the previous one.
  void HoldExecutionContext(Ref<IUnknown> next);
  // The calls waiting for their replies, innermost last, and replies that came for an outer
  // one while an inner one waited (the peer may answer in any order); under fLock.
  std::vector<int32_t> fWaitingCalls;
  std::vector<Ref<TQZMessageDynamicData>> fEarlyReplies;
  std::unique_ptr<TQZSessionThread> fThread;
};

// ---------------------------------------------------------------------------------------
// The server session's unlock for one session: a server whose sessions lock hands it to the
// session's client, whose UnLock then lifts the lock (Unlock: the idle timer restarts and the
// notifications queued while locked are sent). Holds the session until it closes (its end
// clears the exported objects).
class TQZSessionUnlock final
    : public TQZImplements<TQZInterfacedObject, IQZRemoteOrmelinServerSession> {
  QZ_CLASS(TQZSessionUnlock, TQZInterfacedObject)

 public:
  explicit TQZSessionUnlock(Ref<TQZSession> session) noexcept : fSession(std::move(session)) {}
  void UnLock() override { fSession->Unlock(); }

 private:
  Ref<TQZSession> fSession;
};

// ---------------------------------------------------------------------------------------
class TQZSessionHost {
 public:
  // id: 0 for the server's host.
  explicit TQZSessionHost(int32_t id = 0);
  // Disconnects every proxy, closes the sessions, waits for their threads and drops them.
  ~TQZSessionHost();
  TQZSessionHost(const TQZSessionHost&) = delete;
  TQZSessionHost& operator=(const TQZSessionHost&) = delete;

  int32_t ID() const noexcept { return fID.load(std::memory_order_acquire); }
  void SetID(int32_t id) noexcept { fID.store(id, std::memory_order_release); }

  // Adds a session on the transport: the next identifier from the host's counter; a session
  // thread when the transport is served by one or threaded (with the parameters, the default
  // record of -1 and -1 when null, and the clock, the system's when null); then the
  // transport's delivery starts. Raises "Failed to add a new session while SessionHost
  // closing" once the host closes.
  Ref<TQZSession> AddSession(Ref<IQZRemoteMessage> factory, Ref<IQZMessageTransport> transport,
                             const TQZSessionParameters* parameters = nullptr,
                             TQZSessionClockPtr clock = nullptr);
  // The idle time-outs of the sessions: given to every live session, and to the sessions
  // added later without parameters of their own.
  void SetSessionParameters(const TQZSessionParameters& parameters);
  // The session with the identifier, or nil.
  Ref<TQZSession> GetSession(int32_t id) const;
  // The sessions that are not closed.
  std::vector<Ref<TQZSession>> Sessions() const;

  // Main objects, in registration order: the object, its interface's GUID and remote id.
  void RegisterMainObject(Ref<IUnknown> object, const TGUID& iid, int32_t interfaceId);
  // Told of every exception raised while serving a request; a second, different handler
  // raises "Another RPC exception handler already registered" (nullptr removes it).
  using TQZRpcExceptionHandler = void (*)(const Exception& e);
  void RegisterRpcExceptionDelegate(TQZRpcExceptionHandler handler);
  // The protocol version text sent with the main object (empty in this program).
  void SetProtocolVersion(std::string version);

  // Seams to the other parts of the protocol.
  void SetProxyProvider(TQZProxyProvider* provider) noexcept { fProxies = provider; }
  TQZProxyProvider* ProxyProvider() const noexcept { return fProxies; }
  // The invokers of exported objects (the default: CreateRemoteInvoker, by the registered
  // invoker classes).
  void SetInvokerFactory(TQZSessionInvokerFactory factory);
  // A service of a reserved owner (-3 execution context, -4 property values).
  void RegisterService(int32_t owner, TQZSessionService service);
  // The own custom-interface table that ExchangeCustomInterfaces answers with, in place of
  // the registered providers' map (GetCustomInvokerInterfaceMappings).
  void SetCustomInterfaces(std::vector<TQZCustomInterfaceMapping> table);

  void DisconnectProxies(TQZSession* session);

 private:
  friend class TQZSession;
  friend class TQZSessionThread;
  friend class TQZSessionHostEnumerator;

  struct TMainObject {
    Ref<IUnknown> Object;
    TGUID IID;
    int32_t InterfaceID;
  };

  void RemoveSession(TQZSession* session);
  TQZRemoteInvoker* CreateInvoker(const Ref<IUnknown>& target, int32_t interfaceId) const;
  bool FindMainObject(const TGUID& iid, TMainObject& out) const;
  const TQZSessionService* FindService(int32_t owner) const;
  std::vector<TQZCustomInterfaceMapping> CustomInterfaces() const;
  void NotifyRpcException(const Exception& e) const;
  std::string ProtocolVersion() const;

  std::atomic<int32_t> fID;
  mutable TQZSRWLock fSessionsLock;
  std::vector<Ref<TQZSession>> fSessions;
  bool fClosing = false;
  int32_t fCounter = 0;
  TQZSessionParameters fParameters;  // under fSessionsLock
  mutable std::mutex fRegistryLock;
  std::vector<TMainObject> fMainObjects;
  TQZRpcExceptionHandler fRpcHandler = nullptr;
  std::string fVersion;
  TQZSessionInvokerFactory fInvokerFactory;
  std::vector<std::pair<int32_t, TQZSessionService>> fServices;
  std::optional<std::vector<TQZCustomInterfaceMapping>> fCustomInterfaces;
  TQZProxyProvider* fProxies = nullptr;
};

// Enumerates the open sessions; holds the session list in shared mode for its whole life.
class TQZSessionHostEnumerator {
 public:
  explicit TQZSessionHostEnumerator(const TQZSessionHost& host);
  ~TQZSessionHostEnumerator();
  TQZSessionHostEnumerator(const TQZSessionHostEnumerator&) = delete;
  TQZSessionHostEnumerator& operator=(const TQZSessionHostEnumerator&) = delete;
  // Moves to the next session that is not closed; false at the end.
  bool MoveNext();
  TQZSession* Current() const noexcept { return fCurrent; }

 private:
  const TQZSessionHost& fHost;
  size_t fIndex = 0;
  TQZSession* fCurrent = nullptr;
};

}  // namespace qz
