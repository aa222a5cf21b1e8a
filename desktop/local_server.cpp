#include "desktop/local_server.h"

#include "server/server_intf_ids.h"
#include "server/server_session.h"

namespace qz::desktop {

std::unique_ptr<TQZOrmelinServer> StartLocalServer(const std::string& workFolder) {
  TQZOrmelinServerOptions options;
  options.WorkFolder = workFolder;
  return TQZOrmelinServer::Create(std::move(options));
}

void ServeLocalServer(TQZSessionHost& host, TQZOrmelinServer& server,
                      std::function<Ref<TQZSession>()> pageSession) {
  server.Sessions().SetHostProcedure(
      [pageSession = std::move(pageSession)](TQZOrmelinServerSession&, std::function<void()> proc) {
        const Ref<TQZSession> session = pageSession();
        return session && session->RunInSessionThread(std::move(proc));
      });
  host.RegisterMainObject(Ref<IUnknown>(server.Sessions().LocalServer().get()),
                          IQZLocalOrmelinServer::IID, IQZLocalOrmelinServer_InterfaceID);
}

}  // namespace qz::desktop
