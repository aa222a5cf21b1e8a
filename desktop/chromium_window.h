// The Chromium process that shows the page, driven over its DevTools pipe
// (--remote-debugging-pipe: commands on the child's descriptor 3, answers and events on 4, each
// a JSON text ended by a NUL byte). The pipe belongs to this program alone, unlike a debugging
// port that any local process could reach.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/options.h"

namespace qz::desktop {

// The window is never made smaller than this by the program; a user who drags it smaller gets
// it back at this size.
constexpr int32_t kMinWindowWidth = 500;
constexpr int32_t kMinWindowHeight = 400;

// A page address whose host is "home" (any case), led to the local origin (origin: its
// "http://host:port"): path, query and fragment are kept. "" when the host is another one.
std::string HomeAddressToLocalOrigin(std::string_view address, std::string_view origin);

class TQZChromiumWindow {
 public:
  // Called on the window's reader thread.
  std::function<void()> OnExited;  // the process ended (however)
  std::function<void()>
      OnCloseRequested;  // the user closed the window while the page wants to be asked
  // The window entered (true) or left (false) fullscreen, however that came about. Called on
  // the window's watcher thread.
  std::function<void(bool fullscreen)> OnFullscreenChanged;

  TQZChromiumWindow() = default;
  // The local origin ("http://127.0.0.1:<port>"), given before Start: once the page's window is
  // known, the clipboard is allowed for this origin only and navigations to the host "home"
  // are led here.
  void SetLocalOrigin(std::string origin) { fLocalOrigin = std::move(origin); }
  // Closes the browser (it is killed when it does not go).
  ~TQZChromiumWindow();
  TQZChromiumWindow(const TQZChromiumWindow&) = delete;
  TQZChromiumWindow& operator=(const TQZChromiumWindow&) = delete;

  // Starts executable with args; false when it could not be started.
  bool Start(const std::string& executable, const std::vector<std::string>& args);
  bool Running() const;
  pid_t Pid() const noexcept { return fPid; }

  // One command; the "result" object, or null on an error answer or when the browser is gone.
  nlohmann::json Call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& sessionId = {});

  // Window control over the page target's window ("normal", "minimized", "maximized",
  // "fullscreen"); false when the window is not known (yet).
  bool SetWindowState(const std::string& state);
  // Enters fullscreen, or leaves it for the state the window had before (maximized or
  // normal); leaving does nothing when the window is not in fullscreen.
  bool SetFullscreen(bool on);
  // The window's state and its last normal bounds (those seen before it was maximized or
  // went fullscreen); false when not known.
  bool GetPlacement(TQZWindowPlacement& placement);
  // The page's zoom in percent (the browser's, rounded); false when not known.
  bool GetZoom(int32_t& percent);
  // Asks the page to be warned before the window closes (the page's close handler).
  void SetCloseGuard(bool on);
  // The page was replaced (a reload): the new one has no guard until it asks for one.
  void PageReplaced();
  // Ends the following of the window's state: OnFullscreenChanged is not called any more once
  // this returns (from another thread than the callback's).
  void StopWatching();
  // Closes the browser: Browser.close, then the process is waited for (killed after a while).
  void Close();

 private:
  bool FindWindow();
  // Runs work on a thread of its own (an answer to an event must not hold the reader); the
  // destructor waits for every such thread.
  void RunAside(std::function<void()> work);
  // What the page's window gets once it is known: the clipboard for the local origin and the
  // interception of navigations to "home".
  void Prepare(const std::string& session);
  // A paused request of the interception: led to the local origin, or let go.
  void ContinuePaused(const nlohmann::json& params, const std::string& session);
  void ReadLoop();
  void WaitLoop();
  // Follows the window's state after every resize of the page.
  void WatchLoop();
  // The window's current bounds; false when not known.
  bool ReadBounds(nlohmann::json& bounds);
  // Takes the state and bounds into the last seen ones; true when fullscreen changed.
  // tooSmall: the window is normal and smaller than the least size.
  bool Note(const nlohmann::json& bounds, bool& fullscreen, bool& tooSmall);
  // Reads and notes them and tells of a change of fullscreen; false when not known.
  bool Observe(bool& fullscreen);

  std::string fLocalOrigin;
  pid_t fPid = -1;
  int fToBrowser = -1;
  int fFromBrowser = -1;
  std::thread fReader;
  std::thread fWaiter;
  std::thread fWatcher;
  mutable std::mutex fLock;
  std::mutex fObserveLock;
  std::condition_variable fChanged;
  int64_t fNextId = 1;
  std::map<int64_t, nlohmann::json> fAnswers;
  bool fExited = false;
  bool fReaderDone = false;
  int fAside = 0;  // threads of RunAside still running
  int64_t fWindowId = -1;
  std::string fTargetId;
  std::string fSessionId;
  bool fGuard = false;
  // What the watcher saw last.
  bool fResized = false;   // a resize waits for the watcher
  bool fStopping = false;  // the watcher is to end
  std::string fState;      // "" until seen
  std::string fStateBeforeFullscreen = "normal";
  bool fEnteringFullscreen = false;
  bool fNormalKnown = false;
  int32_t fNormalLeft = 0, fNormalTop = 0, fNormalWidth = 0, fNormalHeight = 0;
};

}  // namespace qz::desktop
