/*
 * Checks how parameters and environment become browser switches, and how the profile's preference
 * file is changed. Most switch tests set the command line, run ConfigureChromium and pass its
 * setup to ChromiumArguments, so they cover both steps at once. The profile tests work in a
 * temporary folder and read the JSON back from disk to see what was added, what was kept and what
 * was left untouched.
 */
#include "desktop/chromium_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/log/log.h"
#include "core/platform/cmdline.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "storage/testing/temp_folder.h"

namespace qz::desktop {
namespace {

// ConfigureChromium reads the parameters of the whole process, so the guard has to live until that
// call is done; its destructor then restores the earlier ones.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> params) : fSaved(GetCmdLineParams()) {
    SetCmdLineParams(std::move(params));
  }
  ~CommandLine() { SetCmdLineParams(fSaved); }

 private:
  std::vector<std::string> fSaved;
};

// Compares whole arguments, so "--disable-gpu-vsync" does not pass for "--disable-gpu".
bool Has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

// The port is accepted in either letter case but needs two hyphens. Out of range (70000) and not a
// number (x) both count as no request: port 0, no flags, no warning. The flags start with a blank
// when the port brought them in, but not when they come from --js-flags alone.
TEST(ChromiumSetup, RemoteDebuggingOnlyOnRequestAndWithAWarning) {
  struct Case {
    std::vector<std::string> Params;
    int Port;
    std::string Flags;
  } cases[] = {
      {{}, 0, ""},
      {{"--remote-debugging-port=9222"}, 9222, " --expose-gc"},
      {{"--REMOTE-DEBUGGING-PORT=9222"}, 9222, " --expose-gc"},
      {{"--remote-debugging-port=70000"}, 0, ""},
      {{"--remote-debugging-port=x"}, 0, ""},
      {{"/remote-debugging-port=9222"}, 0, ""},
      {{"--js-flags=--expose-gc --max-old-space-size=100"}, 0, "--expose-gc"},
      {{"--remote-debugging-port=9222", "--js-flags=--expose-gc --max-old-space-size=100"},
       9222,
       " --expose-gc --expose-gc"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.Params);
    // Each case gets a logger of its own, so the count below is the number of messages from this
    // one ConfigureChromium call.
    auto logger = Make<TQZMemoryLogger>(llTrace);
    ScopedLogger scoped(logger.get());
    const TQZChromiumSetup setup = ConfigureChromium(false);
    const std::string name = c.Params.empty() ? "" : c.Params[0];
    EXPECT_EQ(setup.RemoteDebuggingPort, c.Port) << name;
    EXPECT_EQ(setup.JavaScriptFlags, c.Flags) << name;
    const auto records = logger->Records();
    EXPECT_EQ(records.size(), c.Port > 0 ? 1u : 0u) << name;
    if (c.Port > 0) {
      EXPECT_EQ(records[0].Level, llWarn);
      EXPECT_EQ(records[0].Message,
                "Remote debugging is on at 127.0.0.1:9222: any local program can drive the window");
    }
    TQZChromiumLaunch launch;
    launch.StartAddress = "http://127.0.0.1:1/index.html";
    launch.ProfileFolder = "/w/CEF";
    const auto args = ChromiumArguments(setup, launch);
    // 9222 is the one valid port among the cases, so looking for this exact text is enough.
    EXPECT_EQ(Has(args, "--remote-debugging-port=9222"), c.Port > 0) << name;
    // The window is controlled over the pipe, so that switch must be there whether or not a port
    // was asked for.
    EXPECT_TRUE(Has(args, "--remote-debugging-pipe")) << name;
  }
}

// Of the five parameters two pass. The others fail on the slash, the value after "=" and the
// capital letters.
TEST(ChromiumSetup, GpuSwitchesPassOnlyAsWritten) {
  CommandLine line({"--disable-gpu-vsync", "/disable-gpu-x", "--disable-gpu-y=1", "--DISABLE-GPU-Z",
                    "--disable-gpu"});
  const TQZChromiumSetup setup = ConfigureChromium(false);
  EXPECT_EQ(setup.GpuSwitches, (std::vector<std::string>{"--disable-gpu-vsync", "--disable-gpu"}));
  const auto args = ChromiumArguments(setup, TQZChromiumLaunch{});
  // The user's --disable-gpu is in the setup, yet it must not be added to the one in the fixed
  // list.
  EXPECT_EQ(std::count(args.begin(), args.end(), "--disable-gpu"), 1);
  EXPECT_TRUE(Has(args, "--disable-gpu-vsync"));
  EXPECT_TRUE(Has(args, "--disable-gpu-compositing"));
}

TEST(ChromiumSetup, TheProfileAndTheFixedSwitches) {
  {
    // With a value the switch is no longer the plain flag, so the cache stays on; what turns it
    // off next is the argument saying that the work folder is in use.
    CommandLine line({"--disable-cache=1"});
    EXPECT_TRUE(ConfigureChromium(false).UseDiskCache);
    EXPECT_FALSE(ConfigureChromium(true).UseDiskCache);  // another instance on the folder
  }
  CommandLine line({"--disable-cache"});
  const TQZChromiumSetup setup = ConfigureChromium(false);
  EXPECT_FALSE(setup.UseDiskCache);
  TQZChromiumLaunch launch;
  launch.StartAddress = "http://127.0.0.1:5/index.html?launch=t#packages";
  launch.ProfileFolder = "/tmp/p";
  launch.RunningAsRoot = false;
  auto args = ChromiumArguments(setup, launch);
  for (const char* a :
       {"--app=http://127.0.0.1:5/index.html?launch=t#packages", "--user-data-dir=/tmp/p",
        "--disable-background-networking", "--disable-extensions", "--disable-component-update",
        "--mute-audio", "--disable-gpu-shader-disk-cache", "--disable-pdf-extension",
        "--disable-site-isolation-trials", "--disable-back-forward-cache", "--disable-gpu",
        "--disable-gpu-compositing", "--remote-debugging-pipe",
        "--enable-experimental-web-platform-features"})
    EXPECT_TRUE(Has(args, a)) << a;
  // No window geometry unless a placement is given; never a debugging port unless asked.
  for (const std::string& a : args) {
    // Searching by prefix catches the switch with any value. The launch's sizes are still 0 and no
    // port was given, so neither may appear.
    EXPECT_NE(a.rfind("--window-size", 0), 0u) << a;
    EXPECT_NE(a.rfind("--remote-debugging-port", 0), 0u) << a;
  }
  EXPECT_FALSE(Has(args, "--no-sandbox"));
  // The same launch is used again with one field changed, which ties --no-sandbox to running as
  // root.
  launch.RunningAsRoot = true;
  args = ChromiumArguments(setup, launch);
  EXPECT_TRUE(Has(args, "--no-sandbox"));
}

// The table tests the conversion by itself; the rest checks which variable is chosen. "x" gives ""
// because a language name needs at least two letters.
TEST(ChromiumSetup, TheLocaleFromTheEnvironment) {
  struct Case {
    const char* Posix;
    const char* Lang;
  } cases[] = {
      {"de_DE.UTF-8", "de-DE"},
      {"ru_RU.UTF-8@euro", "ru-RU"},
      {"en_US", "en-US"},
      {"fr", "fr"},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChromiumLocale(c.Posix), c.Lang) << c.Posix;
  ScopedEnv all("LC_ALL", "");
  ScopedEnv messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  // An empty command line keeps the test runner's own parameters out of the setup.
  CommandLine line({});
  const TQZChromiumSetup setup = ConfigureChromium(false);
  EXPECT_EQ(setup.Locale, "de-DE");  // an empty LC_ALL counts as not set
  EXPECT_TRUE(Has(ChromiumArguments(setup, TQZChromiumLaunch{}), "--lang=de-DE"));
}

TEST(ChromiumSetup, TheProfileGetsThePagesZoomUnlessItKeepsOne) {
  using json = nlohmann::json;
  qz::testing::TTempFolder profile;
  // Reads the file again at each call, so it shows what the last SeedProfileZoom left on disk.
  auto level = [&]() -> double {
    const json prefs = json::parse(profile.Read("Default/Preferences"), nullptr, false);
    return prefs["partition"]["per_host_zoom_levels"]["x"]["127.0.0.1"]["zoom_level"];
  };
  EXPECT_FALSE(SeedProfileZoom(profile.Path(), "127.0.0.1", 100));
  EXPECT_FALSE(SeedProfileZoom(profile.Path(), "127.0.0.1", 104));  // nearest step: 100
  // Both calls above end at the 100 step, so not even an empty preferences file may appear.
  EXPECT_FALSE(profile.Exists("Default/Preferences"));
  // A new profile: the nearest step, 80 -> 75 %.
  ASSERT_TRUE(SeedProfileZoom(profile.Path(), "127.0.0.1", 80));
  // Turns the stored level back into per cent: about -1.58 gives 100 * 1.2^-1.58, or 75.
  EXPECT_NEAR(100 * std::pow(1.2, level()), 75, 1e-9);
  // The profile's own zoom stays.
  EXPECT_FALSE(SeedProfileZoom(profile.Path(), "127.0.0.1", 150));
  // The refused 150 has left the earlier 75 in the file.
  EXPECT_NEAR(100 * std::pow(1.2, level()), 75, 1e-9);
  // The browser's other preferences stay; a zoom of 100 % (level 0) is no zoom of its own.
  profile.Write("Default/Preferences",
                R"({"browser":{"x":1},"partition":{"per_host_zoom_levels":{"x":{)"
                R"("127.0.0.1":{"zoom_level":0.0},"other":{"zoom_level":2.0}}}}})");
  // The entry exists but its level is 0.0, so it is replaced: 125 % is a level of about 1.22.
  ASSERT_TRUE(SeedProfileZoom(profile.Path(), "127.0.0.1", 125));
  EXPECT_NEAR(100 * std::pow(1.2, level()), 125, 1e-9);
  const json prefs = json::parse(profile.Read("Default/Preferences"));
  EXPECT_EQ(prefs["browser"]["x"], 1);
  // The zoom of another host in the same object must survive the rewrite.
  EXPECT_EQ(prefs["partition"]["per_host_zoom_levels"]["x"]["other"]["zoom_level"], 2.0);
  // Preferences that cannot be read are not touched.
  profile.Write("Default/Preferences", "{broken");
  EXPECT_FALSE(SeedProfileZoom(profile.Path(), "127.0.0.1", 125));
  // Comparing the raw text shows that the file was not rewritten at all, not even as an empty
  // object.
  EXPECT_EQ(profile.Read("Default/Preferences"), "{broken");
}

TEST(ChromiumSetup, TheWindowStartsAtItsPlacementButNotBelowTheLeastSize) {
  TQZChromiumLaunch launch;
  launch.WindowLeft = 30;
  launch.WindowTop = 40;
  launch.WindowWidth = 1000;
  launch.WindowHeight = 700;
  // The empty setup has no port, flags, locale or extra GPU switches, so what is checked here
  // comes from the launch alone.
  auto args = ChromiumArguments({}, launch);
  EXPECT_TRUE(Has(args, "--window-position=30,40"));
  EXPECT_TRUE(Has(args, "--window-size=1000,700"));
  EXPECT_FALSE(Has(args, "--start-maximized"));
  // Both values lie below the least size, the height by just 1, and each is raised by itself: 200
  // to 500 and 399 to 400.
  launch.WindowWidth = 200;
  launch.WindowHeight = 399;
  launch.Maximized = true;
  args = ChromiumArguments({}, launch);
  EXPECT_TRUE(Has(args, "--window-size=500,400"));
  EXPECT_TRUE(Has(args, "--start-maximized"));
}

TEST(ChromiumSetup, DownloadsAskWhereToSave) {
  using json = nlohmann::json;
  qz::testing::TTempFolder profile;
  ASSERT_TRUE(AskWhereToSaveDownloads(profile.Path()));
  EXPECT_EQ(json::parse(profile.Read("Default/Preferences"))["download"]["prompt_for_download"],
            true);
  // The browser's own choices stay, the user's "no" is overruled.
  profile.Write("Default/Preferences",
                R"({"download":{"default_directory":"/d","prompt_for_download":false},"b":2})");
  ASSERT_TRUE(AskWhereToSaveDownloads(profile.Path()));
  const json prefs = json::parse(profile.Read("Default/Preferences"));
  EXPECT_EQ(prefs["download"]["prompt_for_download"], true);
  // The edit sets one member of "download"; its neighbours there and at the top level have to come
  // through the rewrite.
  EXPECT_EQ(prefs["download"]["default_directory"], "/d");
  EXPECT_EQ(prefs["b"], 2);
  profile.Write("Default/Preferences", "{broken");
  EXPECT_FALSE(AskWhereToSaveDownloads(profile.Path()));
  EXPECT_EQ(profile.Read("Default/Preferences"), "{broken");
}

}  // namespace
}  // namespace qz::desktop
