#include "desktop/chromium_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "storage/testing/temp_folder.h"

namespace qz::desktop {
namespace {

using json = nlohmann::json;

// A stand-in browser on the DevTools pipe: one page target in one window whose state follows
// Browser.setWindowBounds (maximized and fullscreen only from the normal state, as Chromium
// wants) and "Test.user" (what the user does with the window's own keys and buttons). Every
// resize is told as Page.frameResized; a window that is not normal reports the screen's
// bounds; the page's zoom is set by "Test.zoom"; "Test.navigate" pauses a navigation of the page
// (Fetch.requestPaused with the given parameters). Each command is logged to the file named by the
// first argument.
constexpr const char* kFakeBrowser = R"(
import json, os, sys
log = open(sys.argv[1], 'a', buffering=1)
commands = os.fdopen(3, 'rb', buffering=0)
answers = os.fdopen(4, 'wb', buffering=0)
state = {'left': 10, 'top': 20, 'width': 800, 'height': 600, 'windowState': 'normal'}
zoom = 1.0
def send(m):
    answers.write(json.dumps(m).encode() + b'\0')
pending = b''
while True:
    chunk = commands.read(65536)
    if not chunk:
        break
    pending += chunk
    while b'\0' in pending:
        raw, pending = pending.split(b'\0', 1)
        m = json.loads(raw)
        method, p = m['method'], m.get('params', {})
        log.write(json.dumps({'method': method, 'params': p}) + '\n')
        r = {}
        if method == 'Target.getTargets':
            r = {'targetInfos': [{'type': 'page', 'targetId': 'T'}]}
        elif method == 'Browser.getWindowForTarget':
            r = {'windowId': 1}
        elif method == 'Target.attachToTarget':
            r = {'sessionId': 'S'}
        elif method == 'Browser.getWindowBounds':
            b = dict(state)
            if b['windowState'] != 'normal':
                b.update({'left': 0, 'top': 0, 'width': 1280, 'height': 800})
            r = {'bounds': b}
        elif method in ('Browser.setWindowBounds', 'Test.user'):
            b = p.get('bounds', {})
            old, new = state['windowState'], b.get('windowState', state['windowState'])
            if method == 'Browser.setWindowBounds' and old != 'normal' and new not in ('normal', old):
                send({'id': m['id'], 'error': {'code': -32000, 'message': 'must be normal'}})
                continue
            state['windowState'] = new
            for k in ('left', 'top', 'width', 'height'):
                if k in b:
                    state[k] = b[k]
            send({'method': 'Page.frameResized', 'params': {}, 'sessionId': 'S'})
        elif method == 'Page.getLayoutMetrics':
            r = {'cssVisualViewport': {'zoom': zoom, 'scale': 1}}
        elif method == 'Test.navigate':
            send({'method': 'Fetch.requestPaused', 'params': p, 'sessionId': 'S'})
        elif method == 'Test.zoom':
            zoom = p['zoom']
        elif method == 'Browser.close':
            send({'id': m['id'], 'result': {}})
            sys.exit(0)
        send({'id': m['id'], 'result': r})
)";

class ChromiumWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir.Write("browser.py", kFakeBrowser);
    fWindow.SetLocalOrigin("http://127.0.0.1:5");
    fWindow.OnFullscreenChanged = [this](bool on) {
      std::lock_guard guard(fLock);
      fEvents.push_back(on ? "fullscreen" : "left");
    };
    ASSERT_TRUE(fWindow.Start("/usr/bin/python3", {fDir / "browser.py", fDir / "log"}));
  }

  std::string State() {
    return fWindow.Call("Browser.getWindowBounds", {{"windowId", 1}})["bounds"]["windowState"];
  }
  void User(const std::string& state) {
    fWindow.Call("Test.user", {{"bounds", {{"windowState", state}}}});
  }
  // The events once there are count of them (or after a while).
  std::vector<std::string> Events(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard guard(fLock);
        if (fEvents.size() >= count) return fEvents;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard guard(fLock);
    return fEvents;
  }
  // How many window-state changes the program asked for.
  int SetCalls() {
    std::istringstream lines(fDir.Read("log"));
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
      if (json::parse(line)["method"] == "Browser.setWindowBounds") ++n;
    return n;
  }

  // The commands the program sent, once one of method has come (or after a while).
  std::vector<json> Sent(const std::string& method, size_t count = 1) {
    std::vector<json> found;
    for (int i = 0; i < 500; ++i) {
      found.clear();
      std::istringstream lines(fDir.Read("log"));
      std::string line;
      while (std::getline(lines, line)) {
        json entry = json::parse(line);
        if (entry["method"] == method) found.push_back(entry["params"]);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }

  qz::testing::TTempFolder fDir;
  TQZChromiumWindow fWindow;
  std::mutex fLock;
  std::vector<std::string> fEvents;
};

TEST_F(ChromiumWindowTest, LeavingFullscreenGoesBackToTheStateBeforeIt) {
  // Not in fullscreen: nothing to leave, the window stays as it is.
  ASSERT_TRUE(fWindow.SetFullscreen(false));
  EXPECT_EQ(SetCalls(), 0);
  User("maximized");
  ASSERT_TRUE(fWindow.SetFullscreen(false));
  EXPECT_EQ(State(), "maximized");
  // The page's fullscreen, and back: maximized again.
  ASSERT_TRUE(fWindow.SetFullscreen(true));
  EXPECT_EQ(State(), "fullscreen");
  ASSERT_TRUE(fWindow.SetFullscreen(false));
  EXPECT_EQ(State(), "maximized");
  // The browser's own fullscreen (F11) from a normal window, left by the page: normal.
  User("normal");
  // Seen normal (a user's steps are far apart; resizes that come together are read once).
  TQZWindowPlacement seen;
  ASSERT_TRUE(fWindow.GetPlacement(seen));
  User("fullscreen");
  EXPECT_EQ((std::vector<std::string>{"fullscreen", "left", "fullscreen"}), Events(3));
  ASSERT_TRUE(fWindow.SetFullscreen(false));
  EXPECT_EQ(State(), "normal");
  EXPECT_EQ((std::vector<std::string>{"fullscreen", "left", "fullscreen", "left"}), Events(4));
}

TEST_F(ChromiumWindowTest, ThePlacementKeepsTheLastNormalBounds) {
  TQZWindowPlacement placement;
  ASSERT_TRUE(fWindow.GetPlacement(placement));
  EXPECT_EQ(placement.Bounds, (TQZRect{10, 20, 810, 620}));
  EXPECT_FALSE(placement.Maximized);
  User("maximized");
  User("fullscreen");
  User("maximized");
  placement = {};
  ASSERT_TRUE(fWindow.GetPlacement(placement));
  EXPECT_EQ(placement.Bounds, (TQZRect{10, 20, 810, 620}));  // not the screen's
  EXPECT_TRUE(placement.Maximized);
}

TEST_F(ChromiumWindowTest, TheZoomIsTheBrowsersRounded) {
  int32_t percent = 0;
  ASSERT_TRUE(fWindow.GetZoom(percent));
  EXPECT_EQ(percent, 100);
  fWindow.Call("Test.zoom", {{"zoom", 1.100000023841858}});  // as the browser reports 110 %
  ASSERT_TRUE(fWindow.GetZoom(percent));
  EXPECT_EQ(percent, 110);
  fWindow.Call("Test.zoom", {{"zoom", 0.6666666}});
  ASSERT_TRUE(fWindow.GetZoom(percent));
  EXPECT_EQ(percent, 67);
}

TEST(HomeAddress, LeadsToTheLocalOriginOnly) {
  const std::string origin = "http://127.0.0.1:5";
  const struct {
    const char* address;
    const char* led;
  } cases[] = {
      {"http://home/index.html?a=1#packages", "http://127.0.0.1:5/index.html?a=1#packages"},
      {"http://HOME/", "http://127.0.0.1:5/"},
      {"https://home:8080/help/x.html", "http://127.0.0.1:5/help/x.html"},
      {"http://user@home/x", "http://127.0.0.1:5/x"},
      {"http://home", "http://127.0.0.1:5/"},
      {"http://home#top", "http://127.0.0.1:5/#top"},
      {"http://homer/x", ""},
      {"http://my.home/x", ""},
      {"http://127.0.0.1:5/home/x", ""},
      {"http://example.com/?next=http://home/", ""},
      {"home/x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HomeAddressToLocalOrigin(c.address, origin), c.led) << c.address;
}

TEST_F(ChromiumWindowTest, ThePageIsPreparedOnceTheWindowIsKnown) {
  // The clipboard for the local origin alone.
  const std::vector<json> granted = Sent("Browser.grantPermissions");
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0]["origin"], "http://127.0.0.1:5");
  EXPECT_EQ(granted[0]["permissions"], (json{"clipboardReadWrite", "clipboardSanitizedWrite"}));
  // Navigations to "home" are held before they leave the browser.
  const std::vector<json> fetch = Sent("Fetch.enable");
  ASSERT_EQ(fetch.size(), 1u);
  bool home = false;
  for (const json& p : fetch[0]["patterns"]) {
    EXPECT_EQ(p["resourceType"], "Document");
    if (p["urlPattern"] == "*://home/*") home = true;
  }
  EXPECT_TRUE(home);
}

TEST_F(ChromiumWindowTest, ANavigationToHomeGoesToTheLocalOrigin) {
  Sent("Fetch.enable");
  fWindow.Call(
      "Test.navigate",
      {{"requestId", "R1"},
       {"frameId", "F"},
       {"request", {{"url", "http://home/index.html?x=1"}, {"urlFragment", "#packages"}}}});
  const std::vector<json> navigated = Sent("Page.navigate");
  ASSERT_EQ(navigated.size(), 1u);
  EXPECT_EQ(navigated[0]["url"], "http://127.0.0.1:5/index.html?x=1#packages");
  EXPECT_EQ(navigated[0]["frameId"], "F");
  const std::vector<json> failed = Sent("Fetch.failRequest");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["requestId"], "R1");
  // Another host goes on unchanged.
  fWindow.Call("Test.navigate",
               {{"requestId", "R2"}, {"frameId", "F"}, {"request", {{"url", "http://homer/"}}}});
  const std::vector<json> continued = Sent("Fetch.continueRequest");
  ASSERT_EQ(continued.size(), 1u);
  EXPECT_EQ(continued[0]["requestId"], "R2");
  EXPECT_EQ(Sent("Page.navigate").size(), 1u);
}

TEST_F(ChromiumWindowTest, AWindowMadeTooSmallGetsTheLeastSize) {
  TQZWindowPlacement placement;
  ASSERT_TRUE(fWindow.GetPlacement(placement));
  fWindow.Call("Test.user", {{"bounds", {{"width", 300}, {"height", 450}}}});
  json bounds;
  for (int i = 0; i < 500; ++i) {
    bounds = fWindow.Call("Browser.getWindowBounds", {{"windowId", 1}})["bounds"];
    if (bounds["width"] == kMinWindowWidth) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(bounds["width"], kMinWindowWidth);
  EXPECT_EQ(bounds["height"], 450);
  ASSERT_TRUE(fWindow.GetPlacement(placement));
  EXPECT_EQ(placement.Bounds, (TQZRect{10, 20, 510, 470}));
  // A window large enough is left as it is.
  fWindow.Call("Test.user", {{"bounds", {{"width", 600}, {"height", 400}}}});
  ASSERT_TRUE(fWindow.GetPlacement(placement));
  EXPECT_EQ(placement.Bounds, (TQZRect{10, 20, 610, 420}));
}

}  // namespace
}  // namespace qz::desktop
