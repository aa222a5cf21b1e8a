#include "desktop/shell.h"

#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/core_intf_ids.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/platform/cmdline.h"
#include "core/platform/file_utils.h"
#include "desktop/app_paths.h"
#include "desktop/file_dialogs.h"
#include "desktop/local_server.h"
#include "desktop/screens.h"
#include "desktop/static_files.h"
#include "desktop/window_keys.h"
#include "remote/message_factory.h"
#include "remote/remote_module.h"
#include "server/server_intf_ids.h"
#include "server/server_session.h"

namespace qz::desktop {

using json = nlohmann::json;

TQZDesktopShell::TQZDesktopShell(TQZShellOptions options) : fOptions(std::move(options)) {}

TQZDesktopShell::~TQZDesktopShell() { CloseShell(); }

void TQZDesktopShell::RequestStop() {
  {
    std::lock_guard guard(fStopLock);
    fStopRequested = true;
  }
  fStopChanged.notify_all();
}

void TQZDesktopShell::WireHost() {
  std::string storage;
  fStorageLoad = LoadLocalStorage(fOptions.WorkFolder, storage);
  if (fStorageLoad == TQZStorageLoad::Loaded) fHost.SetLocalStorage(std::move(storage));
  fHost.OpenURL = [this](const std::string& address) {
    OpenHostUrl(address, fLoopback ? fLoopback->Origin() : std::string(), GetHelpDirectory(),
                fOptions.Launcher);
  };
  fHost.Dialog = [this](const TQZDialogRequest& request, std::string& chosen) {
    // The dialog's own title ("Open", "Save As"), then the path it would return.
    return RunFileDialog(fOptions.Program, request, {}, chosen, &fDialogs);
  };
  fHost.Window.Close = [this] { RequestStop(); };
  fHost.Window.Minimize = [this] {
    if (fWindow) fWindow->SetWindowState("minimized");
  };
  // Restore leaves fullscreen (for the state before it); a window that is not in fullscreen
  // stays as it is.
  fHost.Window.Restore = [this] {
    if (fWindow) fWindow->SetFullscreen(false);
  };
  fHost.Window.Fullscreen = [this](bool on) {
    if (fWindow) fWindow->SetFullscreen(on);
  };
  // Window.Zoom: the browser's own zoom keys (0 resets to 100 %, below 0 one step out, above
  // 0 one step in).
  fHost.Window.Zoom = [this](int32_t direction) {
    if (fWindow) SendZoomKey(fWindow->Pid(), direction);
  };
  fHost.Window.Subscribed = [this](int kind) {
    if (kind == 0 && fWindow) fWindow->SetCloseGuard(true);
  };
  fHost.Window.Unsubscribed = [this](int kind) {
    if (kind == 0 && fWindow) fWindow->SetCloseGuard(false);
  };
}

void TQZDesktopShell::Start() {
  ForceDirectories(fOptions.WorkFolder);
  // The page reaches the server through the remote interfaces: their registry first.
  RegisterRemoteModule();
  WireHost();
  fSessionHost = std::make_unique<TQZSessionHost>(0);
  // The server calls the page's objects (change notices to the sinks the page advises)
  // through their proxies.
  fProxies = std::make_unique<TQZProxyTable>();
  fSessionHost->SetProxyProvider(fProxies.get());
  fServer = StartLocalServer(fOptions.WorkFolder);
  // The longest message the page may send, from the server's settings.
  fMaxMessageSize = fServer->Settings()->MaxMessageSize();
  fTransport = NewTransport();
  fSession = fSessionHost->AddSession(Make<TQZBinaryMessage>(), fTransport);
  // The page's main objects: the local server (it creates the page's server session) and the
  // factory of the contexts that queue exceptions.
  fServed = ServeLocalServer(*fSessionHost, *fServer, [this] { return CurrentSession(); });
  fSessionHost->RegisterMainObject(Ref<IUnknown>(GetQueueExceptionContextFactory().get()),
                                   IQZQueueExceptionContextFactory::IID,
                                   IQZQueueExceptionContextFactory_InterfaceID);
  TQZLoopbackHostOptions host;
  host.Content = &EmbeddedContent();
  host.Control = [this](const std::string& message) { return fHost.HandleControl(message); };
  host.SyncCall = [this](const std::string& message) { return fHost.HandleControl(message, true); };
  host.TextSockets = fOptions.TextSockets;
  // The product's web service that the user's settings name (read at start: a change counts
  // from the next one) is the one outside origin the page may fetch from.
  if (std::string service =
          WebServiceOrigin(LocalStorageValue(fHost.LocalStorage(), kProductServiceAddressKey));
      !service.empty())
    host.ConnectSources.push_back(std::move(service));
  // A WebSocket message may carry one whole frame: its length word and the message.
  host.MaxMessageSize = static_cast<size_t>(fMaxMessageSize) + 4;
  host.PageReloaded = [this] {
    // The old page is gone with its handlers and its close guard.
    fHost.PageReplaced();
    if (fWindow) fWindow->PageReplaced();
    RenewTransport();
  };
  fLoopback = std::make_unique<TQZLoopbackHost>(std::move(host));
  fLoopback->AttachTransport(fTransport->Socket(), fTransport->NotificationSocket());
}

Ref<TQZEmbeddedMessageTransport> TQZDesktopShell::NewTransport() const {
  Ref<TQZEmbeddedMessageTransport> transport = Make<TQZEmbeddedMessageTransport>();
  transport->SetMaxFrameLength(fMaxMessageSize);
  return transport;
}

void TQZDesktopShell::RenewTransport() {
  // The old page is gone (or going): its session ends with its transport. The session is
  // taken out under the lock and closed outside it, as the close does: its thread may be
  // asking for the current session while it ends.
  Ref<TQZSession> old;
  {
    std::lock_guard guard(fSessionLock);
    if (!fSessionHost || fClosed) return;
    if (fTransport) {
      fTransport->Socket()->Close();
      fTransport->NotificationSocket()->Close();
    }
    old = std::move(fSession);
    fTransport = NewTransport();
    fSession = fSessionHost->AddSession(Make<TQZBinaryMessage>(), fTransport);
    fLoopback->AttachTransport(fTransport->Socket(), fTransport->NotificationSocket());
  }
  if (old) old->Close();
}

void TQZDesktopShell::SendWindowEvent(int kind) {
  const std::string name = fHost.WindowHandlerName(kind);
  if (!name.empty() && fLoopback) fLoopback->SendControl(json{{"event", name}}.dump());
}

Ref<TQZSession> TQZDesktopShell::CurrentSession() {
  std::lock_guard guard(fSessionLock);
  return fSession;
}

int TQZDesktopShell::Run() {
  Start();
  const std::string address = fLoopback->NewStartAddress(StartRouteFromCommandLine());
  fPlacement = LoadOptionsFile(fOptions.WorkFolder, ReadScreens());
  // From here on the close saves what the page and the window leave.
  fServing = true;
  bool windowed = !fOptions.NoWindow && !fOptions.Chromium.empty();
  if (windowed) {
    const TQZChromiumSetup setup = ConfigureChromium(IsWorkDirectoryInUse());
    TQZChromiumLaunch launch;
    launch.StartAddress = address;
    if (!setup.UseDiskCache) fTemporaryProfile = CreateUniqueFolder(GetTempFolder());
    launch.ProfileFolder = setup.UseDiskCache ? fOptions.WorkFolder + "CEF" : fTemporaryProfile;
    launch.RunningAsRoot = ::geteuid() == 0;
    launch.WindowLeft = fPlacement.Bounds.Left;
    launch.WindowTop = fPlacement.Bounds.Top;
    launch.WindowWidth = fPlacement.Bounds.Width();
    launch.WindowHeight = fPlacement.Bounds.Height();
    launch.Maximized = fPlacement.Maximized;
    // The page starts at its zoom (the profile keeps a zoom of its own when it has one).
    SeedProfileZoom(launch.ProfileFolder, "127.0.0.1", fPlacement.Zoom);
    // The page's downloads (its exports) go through the browser's save dialog.
    AskWhereToSaveDownloads(launch.ProfileFolder);
    fWindow = std::make_unique<TQZChromiumWindow>();
    fWindow->SetLocalOrigin(fLoopback->Origin());
    fWindow->OnExited = [this] { RequestStop(); };
    fWindow->OnCloseRequested = [this] { SendWindowEvent(0); };
    // The page's maximize handler runs when the window enters fullscreen, its restore handler
    // when it leaves it.
    fWindow->OnFullscreenChanged = [this](bool on) {
      if (!fClosed) SendWindowEvent(on ? 1 : 2);
    };
    if (!fWindow->Start(fOptions.Chromium, ChromiumArguments(setup, launch))) {
      LogWarn("Chromium could not be started; serving without a window");
      fWindow.reset();
      windowed = false;
    }
  }
  if (!windowed) {
    std::printf("%s: %s\n", std::string(kWindowTitle).c_str(), address.c_str());
    std::fflush(stdout);
  }
  {
    std::unique_lock lock(fStopLock);
    fStopChanged.wait(lock, [&] { return fStopRequested; });
  }
  CloseShell();
  return 0;
}

void TQZDesktopShell::CloseShell() {
  if (fClosed.exchange(true)) return;
  {
    std::lock_guard guard(fSessionLock);
    if (!fSessionHost) return;  // never started
  }
  // A dialog left open would hold the page's connection, and with it the host's end.
  fDialogs.EndAll();
  // A start that failed saves nothing: the files keep what the last run left.
  if (fServing) SaveLocalStorage(fOptions.WorkFolder, fHost.LocalStorage(), fStorageLoad);
  // The page's sockets, then the session and its host.
  Ref<TQZSession> session;
  std::unique_ptr<TQZSessionHost> sessionHost;
  {
    std::lock_guard guard(fSessionLock);
    if (fTransport) {
      fTransport->Socket()->Close();
      fTransport->NotificationSocket()->Close();
    }
    session = std::move(fSession);
    sessionHost = std::move(fSessionHost);
  }
  if (session) session->Close();
  session = nullptr;
  fServed.reset();
  sessionHost.reset();
  if (fWindow) {
    // The window's events reach the shell no more: what they would use goes from here on.
    fWindow->StopWatching();
    fWindow->GetPlacement(fPlacement);
    fWindow->GetZoom(fPlacement.Zoom);
  }
  if (fServing) SaveOptionsFile(fOptions.WorkFolder, fPlacement);
  if (fWindow) fWindow->Close();
  fLoopback.reset();
  fWindow.reset();
  // A second instance's profile lives only as long as its browser.
  if (!fTemporaryProfile.empty() && !DeleteDirectory(fTemporaryProfile, true, false, true))
    LogWarn("The temporary browser profile " + fTemporaryProfile + " could not be removed");
  {
    std::lock_guard guard(fSessionLock);
    fTransport = nullptr;
  }
  fServer.reset();
  ReleaseWorkDirectoryLock();
}

namespace {
std::mutex gSignalLock;
TQZDesktopShell* gSignalShell = nullptr;
}  // namespace

void StopSignalsReachNoShell() noexcept {
  std::lock_guard guard(gSignalLock);
  gSignalShell = nullptr;
}

void StopOnSignals(TQZDesktopShell& shell) {
  {
    std::lock_guard guard(gSignalLock);
    gSignalShell = &shell;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      std::lock_guard guard(gSignalLock);
      if (gSignalShell) gSignalShell->RequestStop();
    }
  }).detach();
}

}  // namespace qz::desktop
