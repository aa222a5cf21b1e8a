#include "desktop/chromium_setup.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "core/log/log.h"
#include "core/platform/cmdline.h"

namespace qz::desktop {

namespace {

constexpr std::string_view kExposeGc = "--expose-gc";

int ParsePort(std::string_view text) {
  int value = -1;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 0;
  return value >= 0 && value <= 65535 ? value : 0;
}

std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

TQZChromiumSetup ConfigureChromium(bool workDirectoryInUse) {
  TQZChromiumSetup setup;
  std::string value;
  if (FindCmdLineSwitchValue("-remote-debugging-port", "-", true, value))
    setup.RemoteDebuggingPort = ParsePort(value);
  if (setup.RemoteDebuggingPort > 0) {
    setup.JavaScriptFlags = " ";
    setup.JavaScriptFlags += kExposeGc;
    LogWarningFmt("Remote debugging is on at 127.0.0.1:%d: any local program can drive the window",
                  setup.RemoteDebuggingPort);
  }
  if (FindCmdLineSwitchValue("-js-flags", "-", true, value)) {
    std::string kept;
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(' ', start);
      if (end == std::string::npos) end = value.size();
      if (std::string_view(value).substr(start, end - start) == kExposeGc) {
        if (!kept.empty()) kept += ' ';
        kept += kExposeGc;
      }
      start = end + 1;
    }
    if (!kept.empty()) {
      if (!setup.JavaScriptFlags.empty()) setup.JavaScriptFlags += ' ';
      setup.JavaScriptFlags += kept;
    }
  }
  std::vector<std::string> names, values;
  const std::string noValue(1, '\0');
  GetCmdLineSwitches("-", noValue, names, values);
  for (size_t i = 0; i < names.size(); ++i) {
    if (values[i] != noValue) continue;  // written with "="
    if (names[i].rfind("-disable-gpu", 0) == 0) setup.GpuSwitches.push_back("-" + names[i]);
  }
  setup.UseDiskCache = !FindCmdLineFlag("-disable-cache", "-", true) && !workDirectoryInUse;
  return setup;
}

std::vector<std::string> ChromiumArguments(const TQZChromiumSetup& setup,
                                           const TQZChromiumLaunch& launch) {
  std::vector<std::string> args = {
      "--app=" + launch.StartAddress,
      "--user-data-dir=" + launch.ProfileFolder,
      "--remote-debugging-pipe",
      "--no-first-run",
      "--no-default-browser-check",
      "--mute-audio",
      "--disable-pdf-extension",
      "--disable-site-isolation-trials",
      "--disable-extensions",
      "--disable-back-forward-cache",
      "--disable-component-update",
      "--disable-background-networking",
      "--disable-sync",
      "--disable-gpu",
      "--disable-gpu-compositing",
      "--enable-experimental-web-platform-features",
  };
  for (const std::string& s : setup.GpuSwitches)
    if (s != "--disable-gpu" && s != "--disable-gpu-compositing") args.push_back(s);
  if (!setup.UseDiskCache) args.emplace_back("--disable-gpu-shader-disk-cache");
  if (setup.RemoteDebuggingPort > 0)
    args.push_back("--remote-debugging-port=" + std::to_string(setup.RemoteDebuggingPort));
  if (!setup.JavaScriptFlags.empty()) {
    // The flags as Chromium takes them: without the leading blank.
    const size_t first = setup.JavaScriptFlags.find_first_not_of(' ');
    args.push_back("--js-flags=" + setup.JavaScriptFlags.substr(first));
  }
  if (launch.RunningAsRoot) {
    args.emplace_back("--no-sandbox");
    args.emplace_back("--test-type");
  }
  if (launch.Headless) args.emplace_back("--headless");
  if (launch.WindowWidth > 0 && launch.WindowHeight > 0) {
    args.push_back("--window-position=" + std::to_string(launch.WindowLeft) + "," +
                   std::to_string(launch.WindowTop));
    args.push_back("--window-size=" + std::to_string(launch.WindowWidth) + "," +
                   std::to_string(launch.WindowHeight));
  }
  if (launch.Maximized) args.emplace_back("--start-maximized");
  return args;
}

std::string FindChromium() {
  if (const char* own = std::getenv("TAVRELO_CHROMIUM"); own && *own)
    return ::access(own, X_OK) == 0 ? std::string(own) : std::string();
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string found = FindOnPath(name);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace qz::desktop
