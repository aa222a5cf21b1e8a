/*
 * Starts the browser as a child process and steers its window with DevTools messages over two
 * pipes. Start creates three threads: one reads messages, one waits for the process to end, and
 * one finds the window and then follows its size. Call sends a command and sleeps on fChanged
 * until the reader has stored the answer with its id, so the reader must not use Call itself and
 * hands such work to RunAside. fLock guards the shared state and goes with fChanged. FindWindow
 * prepares the page once it is found and must succeed before window commands can be sent.
 */
#include "desktop/chromium_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

extern char** environ;

namespace qz::desktop {

using json = nlohmann::json;

namespace {

// A member of an answer, whatever the browser sent in its place.
int64_t IntOf(const json& object, const char* name, int64_t fallback = 0) {
  // Call gives null when it fails, so callers can pass its result straight in and get the
  // fallback.
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it != object.end() && it->is_number() ? it->get<int64_t>() : fallback;
}

std::string TextOf(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The close guard in the page. The browser asks before unloading a guarded page, which it
// does for a close of the window and for a reload alike; a reload that the user asked for with
// its keys (F5, Ctrl+R, with or without Shift) passes, so that only a close goes to the page.
constexpr const char* kCloseGuardOn =
    "(function () {"
    "  var reloadKeyAt = -1;"
    "  window.addEventListener('keydown', function (e) {"
    "    var k = e.key;"
    "    if (k === 'F5' || k === 'BrowserRefresh' ||"
    "        (e.ctrlKey && !e.altKey && (k === 'r' || k === 'R'))) reloadKeyAt = performance.now();"
    "  }, true);"
    "  window.onbeforeunload = function (e) {"
    "    var reload = reloadKeyAt >= 0 && performance.now() - reloadKeyAt < 3000;"
    "    reloadKeyAt = -1;"
    "    if (reload) return undefined;"
    "    e.preventDefault();"
    "    return '';"
    "  };"
    "  return true;"
    "})()";
// The keydown listener of kCloseGuardOn stays registered; without the unload handler the time it
// notes is not read.
constexpr const char* kCloseGuardOff = "window.onbeforeunload = null; true";

}  // namespace

std::string HomeAddressToLocalOrigin(std::string_view address, std::string_view origin) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const size_t start = scheme + 3;
  const size_t end = std::min(address.find_first_of("/?#", start), address.size());
  std::string_view host = address.substr(start, end - start);
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const size_t colon = host.find(':'); colon != std::string_view::npos)
    host = host.substr(0, colon);
  // The length is checked first, so the loop stays within host and "homes" does not match.
  if (host.size() != 4) return {};
  for (size_t i = 0; i < 4; ++i)
    if ((host[i] | 0x20) != "home"[i]) return {};
  std::string rest(address.substr(end));
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  return std::string(origin) + rest;
}

TQZChromiumWindow::~TQZChromiumWindow() {
  // The order matters. The watcher stops first so that it sends no more commands; Close then
  // returns once the exit is noted, which lets the reader and the waiter finish. The pipes are
  // closed last, when no thread uses them any more.
  StopWatching();
  Close();
  if (fReader.joinable()) fReader.join();
  if (fWaiter.joinable()) fWaiter.join();
  {
    // The browser is gone: their commands come back at once.
    std::unique_lock lock(fLock);
    // The threads of RunAside are detached and cannot be joined, but they use this object, so
    // their count has to fall to 0 before it goes.
    fChanged.wait(lock, [&] { return fAside == 0; });
  }
  if (fToBrowser >= 0) ::close(fToBrowser);
  if (fFromBrowser >= 0) ::close(fFromBrowser);
}

bool TQZChromiumWindow::Start(const std::string& executable, const std::vector<std::string>& args) {
  int commands[2], answers[2];
  // With O_CLOEXEC the child inherits none of the four ends by accident; it keeps the copies made
  // by dup2 on 3 and 4, which do not carry the flag.
  if (::pipe2(commands, O_CLOEXEC) != 0) return false;
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser reads commands on 3 and writes on 4; its standard input is nothing.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its console chatter (D-Bus, GPU) is no concern of the program's output.
  if (!std::getenv("TAVRELO_CHROMIUM_LOG"))
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // The pointers lead into the strings of argv, so argv must not change or go away before
  // posix_spawn returns.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, raw.data(), environ);
  // The parent now closes its copies of the child's ends. If it kept answers[1], the reader would
  // not see the end of the stream when the browser exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(commands[0]);
  ::close(answers[1]);
  if (rc != 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    return false;
  }
  // The threads read these fields without the lock, so they are set before the first thread
  // starts.
  fPid = pid;
  fToBrowser = commands[1];
  fFromBrowser = answers[0];
  fReader = std::thread([this] { ReadLoop(); });
  fWaiter = std::thread([this] { WaitLoop(); });
  fWatcher = std::thread([this] { WatchLoop(); });
  return true;
}

void TQZChromiumWindow::StopWatching() {
  {
    std::lock_guard guard(fLock);
    // Set under the lock, so the change cannot fall between the watcher's test and its sleep and
    // be missed. A second call does no harm, as the thread is then no longer joinable.
    fStopping = true;
  }
  fChanged.notify_all();
  if (fWatcher.joinable()) fWatcher.join();
}

void TQZChromiumWindow::WatchLoop() {
  // The page's window as soon as the browser has it, so that it is prepared before the page
  // can use it.
  while (!FindWindow()) {
    // The browser may not have its window yet, so FindWindow is tried again every 100 ms until it
    // succeeds or one of the three end conditions holds.
    std::unique_lock lock(fLock);
    if (fChanged.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return fStopping || fExited || fReaderDone; }))
      return;
  }
  for (;;) {
    {
      std::unique_lock lock(fLock);
      fChanged.wait(lock, [&] { return fResized || fStopping || fExited || fReaderDone; });
      if (fStopping || fExited || fReaderDone) return;
      // Cleared before the window is read: a resize that arrives during Observe sets it again and
      // gets a round of its own.
      fResized = false;
    }
    bool fullscreen = false;
    Observe(fullscreen);
  }
}

bool TQZChromiumWindow::Observe(bool& fullscreen) {
  bool changed = false;
  {
    // One reading at a time, so that an older one is never noted after a newer one.
    std::lock_guard reading(fObserveLock);
    json bounds;
    // When the bounds cannot be read, fullscreen keeps the value the caller gave it.
    if (!ReadBounds(bounds)) return false;
    bool tooSmall = false;
    changed = Note(bounds, fullscreen, tooSmall);
    // Each dimension is raised by itself: 300 x 900 becomes 500 x 900. The command is sent under
    // fObserveLock, so the next reading comes after it.
    if (tooSmall) {
      int64_t windowId;
      {
        std::lock_guard guard(fLock);
        windowId = fWindowId;
      }
      Call("Browser.setWindowBounds",
           {{"windowId", windowId},
            {"bounds",
             {{"width", std::max<int64_t>(IntOf(bounds, "width"), kMinWindowWidth)},
              {"height", std::max<int64_t>(IntOf(bounds, "height"), kMinWindowHeight)}}}});
    }
  }
  bool stopping;
  {
    std::lock_guard guard(fLock);
    stopping = fStopping;
  }
  // Called with neither lock held, so the handler may use this object's methods. It runs on
  // whichever thread called Observe, which can be the watcher or a caller of GetPlacement or
  // SetFullscreen.
  if (changed && !stopping && OnFullscreenChanged) OnFullscreenChanged(fullscreen);
  return true;
}

bool TQZChromiumWindow::ReadBounds(json& bounds) {
  if (!FindWindow()) return false;
  int64_t windowId;
  {
    std::lock_guard guard(fLock);
    windowId = fWindowId;
  }
  json answer = Call("Browser.getWindowBounds", {{"windowId", windowId}});
  // On a non-const object a missing "bounds" reads as null, so it fails the test like any other
  // wrong type.
  if (!answer.is_object() || !answer["bounds"].is_object()) return false;
  bounds = answer["bounds"];
  return true;
}

bool TQZChromiumWindow::Note(const json& bounds, bool& fullscreen, bool& tooSmall) {
  std::string state = TextOf(bounds, "windowState");
  // A missing state is taken as normal.
  if (state.empty()) state = "normal";
  int64_t width = IntOf(bounds, "width"), height = IntOf(bounds, "height");
  tooSmall = state == "normal" && width > 0 && height > 0 &&
             (width < kMinWindowWidth || height < kMinWindowHeight);
  // The size it is given back.
  if (tooSmall) {
    width = std::max<int64_t>(width, kMinWindowWidth);
    height = std::max<int64_t>(height, kMinWindowHeight);
  }
  std::lock_guard guard(fLock);
  // Only bounds of the normal state are noted, so while the window is maximized or fullscreen
  // GetPlacement still gives the last normal rectangle.
  if (state == "normal" && width > 0 && height > 0) {
    fNormalKnown = true;
    fNormalLeft = static_cast<int32_t>(IntOf(bounds, "left"));
    fNormalTop = static_cast<int32_t>(IntOf(bounds, "top"));
    fNormalWidth = static_cast<int32_t>(width);
    fNormalHeight = static_cast<int32_t>(height);
  }
  // Taken from fState before it is overwritten below; the comparison needs the old and the new
  // state.
  const bool was = fState == "fullscreen";
  fullscreen = state == "fullscreen";
  // Entering fullscreen by the browser's own key: the state to come back to is the last seen.
  // (SetFullscreen notes it itself: its way goes through the normal state.)
  if (fullscreen && !was && !fEnteringFullscreen)
    fStateBeforeFullscreen = fState == "maximized" ? "maximized" : "normal";
  // The flag outlives readings of the normal state on the way and ends with the first one that
  // shows fullscreen.
  if (fullscreen) fEnteringFullscreen = false;
  // The first reading has no earlier state to compare with, so a window that starts in fullscreen
  // is not reported as a change.
  const bool changed = !fState.empty() && was != fullscreen;
  fState = state;
  return changed;
}

bool TQZChromiumWindow::Running() const {
  std::lock_guard guard(fLock);
  return fPid > 0 && !fExited;
}

void TQZChromiumWindow::WaitLoop() {
  int status = 0;
  // A signal can interrupt the wait without the child having ended; the call is then simply
  // repeated.
  while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard guard(fLock);
    fExited = true;
  }
  fChanged.notify_all();
  // Runs on the waiter thread without the lock. The handler must not destroy this object, because
  // the destructor joins this very thread.
  if (OnExited) OnExited();
}

void TQZChromiumWindow::ReadLoop() {
  // Messages end with a NUL, and one read may bring half a message or several. Whatever follows
  // the last NUL waits here for the next read.
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fFromBrowser, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\0')) != std::string::npos) {
      json message = json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!message.is_object()) continue;
      if (const int64_t id = IntOf(message, "id", -1); id >= 0) {
        std::lock_guard guard(fLock);
        // Stored under its id, which is how Call finds its own answer when several threads are
        // waiting.
        fAnswers[id] = std::move(message);
        fChanged.notify_all();
        continue;
      }
      if (TextOf(message, "method") == "Fetch.requestPaused" && message.contains("params")) {
        const std::string session = TextOf(message, "sessionId");
        // The lambda owns copies, since message is gone by the time it runs. It runs aside because
        // ContinuePaused waits for answers that this thread has to read.
        RunAside([this, params = message["params"], session] { ContinuePaused(params, session); });
        continue;
      }
      if (TextOf(message, "method") == "Page.frameResized") {
        std::lock_guard guard(fLock);
        // Just a flag for the watcher, so a burst of resizes may lead to a single reading of the
        // bounds.
        fResized = true;
        fChanged.notify_all();
        continue;
      }
      // The page is about to go while it has a close handler: the page decides instead.
      if (TextOf(message, "method") == "Page.javascriptDialogOpening" &&
          message.contains("params") && TextOf(message["params"], "type") == "beforeunload") {
        const std::string session = TextOf(message, "sessionId");
        RunAside([this, session] {
          // Refusing the dialog keeps the page open; the close request is passed on after that.
          Call("Page.handleJavaScriptDialog", {{"accept", false}}, session);
          if (OnCloseRequested) OnCloseRequested();
        });
      }
    }
  }
  std::lock_guard guard(fLock);
  // Wakes each Call still waiting, so none of them sits out its 10 s for an answer that cannot
  // come.
  fReaderDone = true;
  fChanged.notify_all();
}

void TQZChromiumWindow::RunAside(std::function<void()> work) {
  {
    std::lock_guard guard(fLock);
    // Counted before the thread exists, so the destructor cannot see 0 while work is about to
    // start.
    ++fAside;
  }
  std::thread([this, work = std::move(work)] {
    work();
    // The notification is sent with the lock held: the destructor can go on only after this thread
    // has let go, so fChanged still exists when it is used.
    std::lock_guard guard(fLock);
    --fAside;
    fChanged.notify_all();
  }).detach();
}

// Gives the answer's "result", or null if the browser is gone, the write fails, no answer comes in
// time or the browser reports an error. Must be called without fLock, which it takes itself.
json TQZChromiumWindow::Call(const std::string& method, json params, const std::string& sessionId) {
  int64_t id;
  std::string text;
  {
    std::lock_guard guard(fLock);
    if (fToBrowser < 0 || fExited || fReaderDone) return nullptr;
    id = fNextId++;
    json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    text = message.dump() + std::string(1, '\0');
    // The lock is held over the whole write, because write may take only part of the text and
    // another thread's command must not get in between.
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fToBrowser, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;
      done += static_cast<size_t>(n);
    }
  }
  // An answer that came in before the lock was taken again is not lost: wait_for tests its
  // condition before it sleeps.
  std::unique_lock lock(fLock);
  // A browser that stops answering does not hold the program: 10 s per command.
  fChanged.wait_for(lock, std::chrono::seconds(10),
                    [&] { return fAnswers.count(id) || fExited || fReaderDone; });
  auto it = fAnswers.find(id);
  if (it == fAnswers.end()) return nullptr;
  json answer = std::move(it->second);
  fAnswers.erase(it);
  if (!answer.contains("result")) return nullptr;
  return answer["result"];
}

// The first success is remembered in fWindowId and later calls return at once. The first target of
// type page or app is taken.
bool TQZChromiumWindow::FindWindow() {
  {
    std::lock_guard guard(fLock);
    if (fWindowId >= 0) return true;
  }
  json targets = Call("Target.getTargets");
  if (!targets.is_object() || !targets["targetInfos"].is_array()) return false;
  std::string targetId;
  for (const json& t : targets["targetInfos"])
    if (TextOf(t, "type") == "page" || TextOf(t, "type") == "app") {
      targetId = TextOf(t, "targetId");
      break;
    }
  if (targetId.empty()) return false;
  json window = Call("Browser.getWindowForTarget", {{"targetId", targetId}});
  const int64_t windowId = IntOf(window, "windowId", -1);
  if (windowId < 0) return false;
  // With flatten, the session's messages travel over the same pipe and carry a sessionId, the
  // field that Call fills in.
  json attached = Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  std::string session = TextOf(attached, "sessionId");
  // Without this the page would send neither the frameResized nor the dialog events that ReadLoop
  // waits for.
  if (!session.empty()) Call("Page.enable", json::object(), session);
  Prepare(session);
  // Published together and last, so whoever sees a window id also finds the session, and the page
  // is already prepared. The session can still be empty; methods that need it test for that.
  std::lock_guard guard(fLock);
  fWindowId = windowId;
  fTargetId = targetId;
  fSessionId = session;
  return true;
}

void TQZChromiumWindow::Prepare(const std::string& session) {
  if (fLocalOrigin.empty()) return;
  // The clipboard without asking, for the program's own page only; every other permission is
  // the browser's to ask for.
  Call("Browser.grantPermissions",
       {{"permissions", {"clipboardReadWrite", "clipboardSanitizedWrite"}},
        {"origin", fLocalOrigin}});
  if (session.empty()) return;
  // Navigations to the host "home" stop before they leave the browser (ContinuePaused).
  json patterns = json::array();
  for (const char* pattern : {"*://home/*", "*://home:*", "*@home/*"})
    patterns.push_back(
        {{"urlPattern", pattern}, {"resourceType", "Document"}, {"requestStage", "Request"}});
  Call("Fetch.enable", {{"patterns", std::move(patterns)}}, session);
}

void TQZChromiumWindow::ContinuePaused(const json& params, const std::string& session) {
  const std::string requestId = TextOf(params, "requestId");
  const json request = params.contains("request") ? params["request"] : json();
  // The browser gives the fragment separately; it is put back so that the part after "#" survives
  // the redirection.
  const std::string address = TextOf(request, "url") + TextOf(request, "urlFragment");
  const std::string local = HomeAddressToLocalOrigin(address, fLocalOrigin);
  if (local.empty() || fLocalOrigin.empty()) {
    // A paused request waits until it is answered, so one that is not for "home" has to be
    // continued explicitly.
    Call("Fetch.continueRequest", {{"requestId", requestId}}, session);
    return;
  }
  // The frame goes to the local origin instead, as a navigation of the browser's own, which
  // carries the page's cookie as the first load did.
  Call("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}}, session);
  json navigate = {{"url", local}};
  // Keeps the navigation in the frame that asked for it, which may be an embedded one.
  if (const std::string frame = TextOf(params, "frameId"); !frame.empty())
    navigate["frameId"] = frame;
  Call("Page.navigate", std::move(navigate), session);
}

bool TQZChromiumWindow::SetWindowState(const std::string& state) {
  if (!FindWindow()) return false;
  int64_t windowId;
  {
    std::lock_guard guard(fLock);
    windowId = fWindowId;
  }
  if (state != "normal") {
    // A window leaves fullscreen or maximized through the normal state.
    json current = Call("Browser.getWindowBounds", {{"windowId", windowId}});
    if (current.is_object() && TextOf(current["bounds"], "windowState") != "normal")
      Call("Browser.setWindowBounds",
           {{"windowId", windowId}, {"bounds", {{"windowState", "normal"}}}});
  }
  // The browser accepts with an empty object, which is not null; null means that the command
  // failed.
  return !Call("Browser.setWindowBounds",
               {{"windowId", windowId}, {"bounds", {{"windowState", state}}}})
              .is_null();
}

bool TQZChromiumWindow::GetPlacement(TQZWindowPlacement& placement) {
  bool fullscreen = false;
  // Takes a fresh reading, which may also enlarge a window that is too small and report a change
  // of fullscreen.
  if (!Observe(fullscreen)) return false;
  std::lock_guard guard(fLock);
  placement.Maximized = fState == "maximized";
  if (fNormalKnown) {
    placement.Bounds.Left = fNormalLeft;
    placement.Bounds.Top = fNormalTop;
    // Edges, not sizes: left 30 and width 1000 give right 1030. If no normal state has been seen
    // yet, Bounds stays as the caller passed it.
    placement.Bounds.Right = fNormalLeft + fNormalWidth;
    placement.Bounds.Bottom = fNormalTop + fNormalHeight;
  }
  return true;
}

bool TQZChromiumWindow::GetZoom(int32_t& percent) {
  if (!FindWindow()) return false;
  std::string session;
  {
    std::lock_guard guard(fLock);
    session = fSessionId;
  }
  if (session.empty()) return false;
  // The layout viewport's zoom: CSS pixels to device-independent pixels, the browser's zoom.
  json metrics = Call("Page.getLayoutMetrics", json::object(), session);
  if (!metrics.is_object()) return false;
  const json& viewport = metrics.contains("cssVisualViewport") ? metrics["cssVisualViewport"]
                                                               : metrics["visualViewport"];
  if (!viewport.is_object() || !viewport.contains("zoom") || !viewport["zoom"].is_number())
    return false;
  const double zoom = viewport["zoom"].get<double>();
  // Written as !(zoom > 0) so that NaN is refused as well; the upper limit keeps the percentage at
  // 10000 or below.
  if (!(zoom > 0) || zoom > 100) return false;
  percent = static_cast<int32_t>(std::lround(zoom * 100));
  return true;
}

bool TQZChromiumWindow::SetFullscreen(bool on) {
  bool fullscreen = false;
  if (!Observe(fullscreen)) return false;
  if (on) {
    if (fullscreen) return true;
    {
      std::lock_guard guard(fLock);
      // Noted before the switch, because SetWindowState passes through normal and a reading on the
      // way would make a maximized window come back as normal.
      fStateBeforeFullscreen = fState == "maximized" ? "maximized" : "normal";
      fEnteringFullscreen = true;
    }
    if (SetWindowState("fullscreen")) return true;
    std::lock_guard guard(fLock);
    // The window did not get there, so the flag must not keep Note from recording the state when
    // the user enters fullscreen later.
    fEnteringFullscreen = false;
    return false;
  }
  if (!fullscreen) return true;
  std::string back;
  {
    std::lock_guard guard(fLock);
    back = fStateBeforeFullscreen;
  }
  return SetWindowState(back);
}

void TQZChromiumWindow::SetCloseGuard(bool on) {
  if (!FindWindow()) return;
  std::string session;
  {
    std::lock_guard guard(fLock);
    // Asking for the state it already has sends nothing, so the script is not installed twice in
    // one page.
    if (fGuard == on) return;
    fGuard = on;
    session = fSessionId;
  }
  if (session.empty()) return;
  // userGesture matters: browsers show the unload question only for a page the user has interacted
  // with, and that dialog is what ReadLoop turns into a close request.
  Call("Runtime.evaluate",
       {{"expression", on ? kCloseGuardOn : kCloseGuardOff}, {"userGesture", true}}, session);
}

void TQZChromiumWindow::PageReplaced() {
  std::lock_guard guard(fLock);
  // A new page starts without the handler, so the next SetCloseGuard(true) must send the script
  // again and not take it as done.
  fGuard = false;
}

void TQZChromiumWindow::Close() {
  if (fPid <= 0) return;
  {
    std::lock_guard guard(fLock);
    if (fExited) return;
  }
  Call("Browser.close");
  // The exit is noted by WaitLoop, so its thread has to be running still. Call may already have
  // taken up to 10 s, so a browser that hangs is killed after about 20 s at most.
  std::unique_lock lock(fLock);
  if (!fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fExited; })) {
    ::kill(fPid, SIGKILL);
    fChanged.wait(lock, [&] { return fExited; });
  }
}

}  // namespace qz::desktop
