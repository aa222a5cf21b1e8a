#include "desktop/local_server.h"

namespace qz::desktop {

std::unique_ptr<TQZOrmelinServer> StartLocalServer(const std::string& workFolder) {
  TQZOrmelinServerOptions options;
  options.WorkFolder = workFolder;
  return TQZOrmelinServer::Create(std::move(options));
}

}  // namespace qz::desktop
