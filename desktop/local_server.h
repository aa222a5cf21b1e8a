// The in-process server of the desktop program, started in one place so that the local server
// and its local session can take its place.
#pragma once

#include <memory>
#include <string>

#include "server/server.h"

namespace qz::desktop {

// Runs the server's start-up on the work folder; raises what makes it fail.
std::unique_ptr<TQZOrmelinServer> StartLocalServer(const std::string& workFolder);

}  // namespace qz::desktop
