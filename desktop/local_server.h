// The in-process server of the desktop program, started in one place so that the local server
// and its local session can take its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "remote/session.h"
#include "server/server.h"

namespace qz::desktop {

// Runs the server's start-up on the work folder; raises what makes it fail.
std::unique_ptr<TQZOrmelinServer> StartLocalServer(const std::string& workFolder);

// What serving the server gives the session host beyond its main object, undone when this goes
// (before the host): the server's log filter of remote exceptions (critical ones at error
// level, the rest at debug level) and the idle time-outs of the server's settings for the
// host's sessions, kept up to date with the settings.
class TQZServedLocalServer {
 public:
  TQZServedLocalServer(TQZSessionHost& host, TQZOrmelinServer& server);
  ~TQZServedLocalServer();
  TQZServedLocalServer(const TQZServedLocalServer&) = delete;
  TQZServedLocalServer& operator=(const TQZServedLocalServer&) = delete;

 private:
  TQZSessionHost& fHost;
  TQZOrmelinServer& fServer;
  Ref<IQZDelegateConnectionCookie> fTimeouts;
};

// Makes the server the session host's main object (IQZLocalOrmelinServer): the page's connect
// sequence asks for it and calls CreateSession for its session (numbered from 1). The server's
// work for a session (the auto-save of its packages) runs on the thread of the page's remote
// session, which pageSession answers (nil once the page has gone: the work is refused). A
// second main object, IQZRemoteOrmelinServerSession, is the page's unlock: its UnLock (allowed
// while the session is locked) lifts the idle lock of the page's session.
[[nodiscard]] std::unique_ptr<TQZServedLocalServer> ServeLocalServer(
    TQZSessionHost& host, TQZOrmelinServer& server, std::function<Ref<TQZSession>()> pageSession);

}  // namespace qz::desktop
