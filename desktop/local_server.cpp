/*
 * Starts the in-process server and makes it reachable for the page through a session host. Serving
 * registers two main objects, routes the server's session work to the page session's thread, and
 * ties the log filter and idle time-outs to an object that removes them again. That object holds
 * plain references, so it must go before both host and server. The page session is looked up at
 * each use, so a replaced page is picked up without registering anew.
 */
#include "desktop/local_server.h"

#include "core/events/delegates.h"
#include "remote/session_intf_ids.h"
#include "server/server_intf_ids.h"
#include "server/server_services.h"
#include "server/server_session.h"

namespace qz::desktop {

std::unique_ptr<TQZOrmelinServer> StartLocalServer(const std::string& workFolder) {
  TQZOrmelinServerOptions options;
  options.WorkFolder = workFolder;
  return TQZOrmelinServer::Create(std::move(options));
}

namespace {

void LogServerRpcException(const Exception& e) { LogRpcException(e); }

TQZSessionParameters IdleTimeouts(TQZOrmelinServer& server) {
  return TQZSessionParameters{server.Settings()->get_IdleLockTimeout(),
                              server.Settings()->get_IdleDisconnectTimeout()};
}

// Hands each change of the idle time-outs to the host's sessions.
class TIdleTimeoutsSink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TIdleTimeoutsSink, TQZInterfacedObject)

 public:
  TIdleTimeoutsSink(TQZSessionHost& host, TQZOrmelinServer& server)
      : fHost(host), fServer(server) {}
  // Reads both time-outs afresh, so a change of one still hands the host a complete pair.
  void Invoke() override { fHost.SetSessionParameters(IdleTimeouts(fServer)); }

 private:
  TQZSessionHost& fHost;
  TQZOrmelinServer& fServer;
};

// The page's unlock of its session: UnLock lifts the idle lock of the page's current session
// (the one that serves the call).
class TPageSessionUnlock final
    : public TQZImplements<TQZInterfacedObject, IQZRemoteOrmelinServerSession> {
  QZ_CLASS(TPageSessionUnlock, TQZInterfacedObject)

 public:
  explicit TPageSessionUnlock(std::function<Ref<TQZSession>()> pageSession)
      : fPageSession(std::move(pageSession)) {}
  void UnLock() override {
    // With no page session the call does nothing. The local reference keeps the session alive
    // until Unlock returns.
    if (const Ref<TQZSession> session = fPageSession()) session->Unlock();
  }

 private:
  std::function<Ref<TQZSession>()> fPageSession;
};

}  // namespace

TQZServedLocalServer::TQZServedLocalServer(TQZSessionHost& host, TQZOrmelinServer& server)
    : fHost(host), fServer(server) {
  // Comes first because it raises when another handler is registered; at that point there is no
  // subscription to undo.
  fHost.RegisterRpcExceptionDelegate(&LogServerRpcException);
  Ref<TIdleTimeoutsSink> sink = Make<TIdleTimeoutsSink>(fHost, fServer);
  // Subscribes before the current values are handed over below. In the other order, a change
  // between the two steps would be missed.
  fTimeouts = fServer.OnIdleTimeoutsChange()->Advise(static_cast<IQZNotifyDelegate*>(sink.get()));
  fHost.SetSessionParameters(IdleTimeouts(fServer));
}

TQZServedLocalServer::~TQZServedLocalServer() {
  // Waits for a notification in progress.
  UnadviseCookie(fTimeouts, true);
  // Frees the host's handler place, so that another handler can be registered afterwards.
  fHost.RegisterRpcExceptionDelegate(nullptr);
}

std::unique_ptr<TQZServedLocalServer> ServeLocalServer(
    TQZSessionHost& host, TQZOrmelinServer& server, std::function<Ref<TQZSession>()> pageSession) {
  // The lambda takes a copy of pageSession, which is moved away further down. The server session
  // passed in is ignored: the work of each runs on the page's one session, and false tells the
  // server that it was refused.
  server.Sessions().SetHostProcedure(
      [pageSession](TQZOrmelinServerSession&, std::function<void()> proc) {
        const Ref<TQZSession> session = pageSession();
        return session && session->RunInSessionThread(std::move(proc));
      });
  host.RegisterMainObject(Ref<IUnknown>(server.Sessions().LocalServer().get()),
                          IQZLocalOrmelinServer::IID, IQZLocalOrmelinServer_InterfaceID);
  const Ref<TPageSessionUnlock> unlock = Make<TPageSessionUnlock>(std::move(pageSession));
  host.RegisterMainObject(Ref<IUnknown>(static_cast<IQZRemoteOrmelinServerSession*>(unlock.get())),
                          IQZRemoteOrmelinServerSession::IID,
                          IQZRemoteOrmelinServerSession_InterfaceID);
  // The caller must keep the result: dropping it removes the filter and the time-out updates at
  // once, while both main objects stay registered.
  return std::make_unique<TQZServedLocalServer>(host, server);
}

}  // namespace qz::desktop
