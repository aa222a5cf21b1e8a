#include "desktop/chromium_setup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/log/log.h"
#include "core/platform/cmdline.h"
#include "core/testing/scoped_logger.h"

namespace qz::desktop {
namespace {

class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> params) : fSaved(GetCmdLineParams()) {
    SetCmdLineParams(std::move(params));
  }
  ~CommandLine() { SetCmdLineParams(fSaved); }

 private:
  std::vector<std::string> fSaved;
};

bool Has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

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
    EXPECT_EQ(Has(args, "--remote-debugging-port=9222"), c.Port > 0) << name;
    EXPECT_TRUE(Has(args, "--remote-debugging-pipe")) << name;
  }
}

TEST(ChromiumSetup, GpuSwitchesPassOnlyAsWritten) {
  CommandLine line({"--disable-gpu-vsync", "/disable-gpu-x", "--disable-gpu-y=1", "--DISABLE-GPU-Z",
                    "--disable-gpu"});
  const TQZChromiumSetup setup = ConfigureChromium(false);
  EXPECT_EQ(setup.GpuSwitches, (std::vector<std::string>{"--disable-gpu-vsync", "--disable-gpu"}));
  const auto args = ChromiumArguments(setup, TQZChromiumLaunch{});
  EXPECT_EQ(std::count(args.begin(), args.end(), "--disable-gpu"), 1);
  EXPECT_TRUE(Has(args, "--disable-gpu-vsync"));
  EXPECT_TRUE(Has(args, "--disable-gpu-compositing"));
}

TEST(ChromiumSetup, TheProfileAndTheFixedSwitches) {
  {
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
        "--mute-audio", "--disable-gpu-shader-disk-cache",
        "--enable-experimental-web-platform-features"})
    EXPECT_TRUE(Has(args, a)) << a;
  EXPECT_FALSE(Has(args, "--no-sandbox"));
  launch.RunningAsRoot = true;
  args = ChromiumArguments(setup, launch);
  EXPECT_TRUE(Has(args, "--no-sandbox"));
}

}  // namespace
}  // namespace qz::desktop
