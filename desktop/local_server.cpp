#include "desktop/local_server.h"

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

}  // namespace

TQZServedLocalServer::TQZServedLocalServer(TQZSessionHost& host, TQZOrmelinServer& server)
    : fHost(host), fServer(server) {
  fHost.RegisterRpcExceptionDelegate(&LogServerRpcException);
  fTimeouts =
      fServer.OnIdleTimeoutsChanged([this] { fHost.SetSessionParameters(IdleTimeouts(fServer)); });
  fHost.SetSessionParameters(IdleTimeouts(fServer));
}

TQZServedLocalServer::~TQZServedLocalServer() {
  fServer.RemoveIdleTimeoutsSubscriber(fTimeouts);
  fHost.RegisterRpcExceptionDelegate(nullptr);
}

std::unique_ptr<TQZServedLocalServer> ServeLocalServer(
    TQZSessionHost& host, TQZOrmelinServer& server, std::function<Ref<TQZSession>()> pageSession) {
  server.Sessions().SetHostProcedure(
      [pageSession = std::move(pageSession)](TQZOrmelinServerSession&, std::function<void()> proc) {
        const Ref<TQZSession> session = pageSession();
        return session && session->RunInSessionThread(std::move(proc));
      });
  host.RegisterMainObject(Ref<IUnknown>(server.Sessions().LocalServer().get()),
                          IQZLocalOrmelinServer::IID, IQZLocalOrmelinServer_InterfaceID);
  return std::make_unique<TQZServedLocalServer>(host, server);
}

}  // namespace qz::desktop
