// The in-process server of the desktop program, started in one place so that the local server
// and its local session can take its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "remote/session.h"
#include "server/server.h"

namespace qz::desktop {

// Runs the server's start-up on the work folder; raises what makes it fail.
std::unique_ptr<TQZOrmelinServer> StartLocalServer(const std::string& workFolder);

// Makes the server the session host's main object (IQZLocalOrmelinServer): the page's connect
// sequence asks for it and calls CreateSession for its session (numbered from 1). The server's
// work for a session (the auto-save of its packages) runs on the thread of the page's remote
// session, which pageSession answers (nil once the page has gone: the work is refused).
void ServeLocalServer(TQZSessionHost& host, TQZOrmelinServer& server,
                      std::function<Ref<TQZSession>()> pageSession);

}  // namespace qz::desktop
