// The desktop program's shell: the page host object, the session host with the in-memory
// transport and its session, the in-process server, the loopback host and the window.
//
// With a display and Chromium the page opens in a Chromium app window; without either, or with
// --no-window, the start address is printed (one line, "Tavrelo Vessa: <address>") and the
// program serves until SIGTERM or until the page closes the window.
//
// The close sequence runs once, whatever ends the program (Window.Close of the page, SIGTERM
// or SIGINT, Chromium's end): a file dialog still open is ended, the page's local storage is
// saved, the page sockets are closed,
// the session ends and the session host goes, the window placement is written to Options.cfg
// (the old one kept as Options.~cfg), Chromium is closed and the server goes; the exit code is 0.
// After a start that failed neither the storage nor Options.cfg is written.
// A window-manager close while the page has registered a close handler goes to the page's
// handler instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/chromium_setup.h"
#include "desktop/chromium_window.h"
#include "desktop/file_dialogs.h"
#include "desktop/host_objects.h"
#include "desktop/local_server.h"
#include "desktop/loopback_host.h"
#include "desktop/options.h"
#include "remote/memory_transport.h"
#include "remote/proxy_table.h"
#include "remote/session.h"
#include "server/server.h"

namespace qz::desktop {

struct TQZShellOptions {
  std::string WorkFolder;
  bool NoWindow = false;
  std::string Chromium;  // the executable ("" : none found)
  std::string Program;   // this program (for the dialog process)
  TQZUrlLauncher Launcher = SystemUrlLauncher();
  // Further text sockets of the loopback host (TQZLoopbackHostOptions::TextSockets).
  std::map<std::string, std::function<std::string(const std::string& message)>> TextSockets;
};

class TQZDesktopShell {
 public:
  explicit TQZDesktopShell(TQZShellOptions options);
  ~TQZDesktopShell();
  TQZDesktopShell(const TQZDesktopShell&) = delete;
  TQZDesktopShell& operator=(const TQZDesktopShell&) = delete;

  // Runs until the program is to end; the exit code.
  int Run();
  // Asks the program to end (any thread; later calls do nothing).
  void RequestStop();

  TQZPageHost& Host() noexcept { return fHost; }
  // The session of the current page (nil once closed).
  Ref<TQZSession> CurrentSession();

 private:
  void Start();
  void CloseShell();
  void WireHost();
  // Runs the page's registered function of a window event (0 close, 1 maximize, 2 restore).
  void SendWindowEvent(int kind);
  // A reload: a new transport and session for the new page.
  void RenewTransport();
  // The in-memory transport of a page, taking frames up to the page's message limit.
  Ref<TQZEmbeddedMessageTransport> NewTransport() const;

  TQZShellOptions fOptions;
  TQZPageHost fHost;
  // The proxies of the page's objects (the sinks it advises), outliving the session host.
  std::unique_ptr<TQZProxyTable> fProxies;
  std::unique_ptr<TQZSessionHost> fSessionHost;
  Ref<TQZEmbeddedMessageTransport> fTransport;
  std::mutex fSessionLock;
  Ref<TQZSession> fSession;
  std::unique_ptr<TQZOrmelinServer> fServer;
  std::unique_ptr<TQZServedLocalServer> fServed;  // goes before the session host
  std::unique_ptr<TQZLoopbackHost> fLoopback;
  std::unique_ptr<TQZChromiumWindow> fWindow;
  TQZWindowPlacement fPlacement;
  TQZStorageLoad fStorageLoad = TQZStorageLoad::Missing;
  TQZDialogProcesses fDialogs;
  int32_t fMaxMessageSize = 0;    // the server's MaxMessageSize, read at start
  bool fServing = false;          // the start went through: the close saves the options and storage
  std::string fTemporaryProfile;  // the profile of a second instance, removed at the end

  std::mutex fStopLock;
  std::condition_variable fStopChanged;
  bool fStopRequested = false;
  std::atomic<bool> fClosed{false};
};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (call before any thread starts) and
// has a thread turn them into shell.RequestStop().
void StopOnSignals(TQZDesktopShell& shell);
// Before the shell goes: later signals reach nothing.
void StopSignalsReachNoShell() noexcept;

}  // namespace qz::desktop
