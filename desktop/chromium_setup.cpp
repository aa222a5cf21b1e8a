/*
 * Turns the program's command line and environment into the browser's argument list, finds the
 * executable and prepares the profile's preferences. ConfigureChromium gathers the user's choices
 * into a setup, and ChromiumArguments joins that with the launch data; neither starts anything.
 * The two profile functions hand a callback to one shared routine that reads the JSON, lets the
 * callback change it and writes it back.
 */
#include "desktop/chromium_setup.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/log/log.h"
#include "core/platform/cmdline.h"
#include "core/platform/file_utils.h"
#include "desktop/chromium_window.h"
#include "desktop/options.h"
#include "storage/plain_stream.h"

namespace qz::desktop {

namespace {

constexpr std::string_view kExposeGc = "--expose-gc";

// 0 stands for both "off" and "not a port". The whole text must be a number: "9222" gives 9222,
// "9222x" stops before the end and gives 0, and "70000" parses but is out of range, so it gives 0
// too.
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
    // A shell reads an empty PATH element as the current folder; here it is skipped.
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
  // The switch character is the first hyphen and the name starts with the second, so it takes "--"
  // to match; "/remote-debugging-port=9222" does not.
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
    // For "--expose-gc --max-old-space-size=100" the first word (0 to 11) is kept and the second
    // (12 to 36) dropped; start then becomes 37 and the loop ends. Empty words from double blanks
    // match nothing and drop out.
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
      // Flags are appended without looking for duplicates: a port together with
      // --js-flags=--expose-gc gives " --expose-gc --expose-gc".
      if (!setup.JavaScriptFlags.empty()) setup.JavaScriptFlags += ' ';
      setup.JavaScriptFlags += kept;
    }
  }
  std::vector<std::string> names, values;
  // A command-line argument cannot contain a NUL, so this marker tells "--x" from "--x=" with an
  // empty value.
  const std::string noValue(1, '\0');
  GetCmdLineSwitches("-", noValue, names, values);
  for (size_t i = 0; i < names.size(); ++i) {
    if (values[i] != noValue) continue;  // written with "="
    // The names come without their first hyphen, which is put back here. The prefix comparison
    // lets --disable-gpu-vsync through but not --DISABLE-GPU-Z.
    if (names[i].rfind("-disable-gpu", 0) == 0) setup.GpuSwitches.push_back("-" + names[i]);
  }
  setup.UseDiskCache = !FindCmdLineFlag("-disable-cache", "-", true) && !workDirectoryInUse;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      // The first variable that has text decides, even if the result is "": with LC_ALL=C the loop
      // ends here and LANG is not asked.
      setup.Locale = ChromiumLocale(value);
      break;
    }
  }
  return setup;
}

std::string ChromiumLocale(std::string_view posixLocale) {
  // Cuts at whichever of "." and "@" comes first: "ru_RU.UTF-8@euro" becomes "ru_RU" and then
  // "ru-RU". Without either, find_first_of gives npos and the whole name stays.
  std::string_view name = posixLocale.substr(0, posixLocale.find_first_of(".@"));
  if (name.size() < 2 || name == "C" || name == "POSIX") return {};
  std::string locale(name);
  for (char& c : locale)
    if (c == '_') c = '-';
  return locale;
}

namespace {

// Edits the profile's preferences (Default/Preferences); edit answers whether there is
// anything to write. A file that is no JSON object is Chromium's, not ours to repair.
bool EditPreferences(const std::string& profileFolder, const char* what,
                     const std::function<bool(nlohmann::json&)>& edit) {
  const std::string folder = profileFolder + "/Default";
  const std::string fileName = folder + "/Preferences";
  using json = nlohmann::json;
  // A missing file leaves this empty object in place, so a new profile takes the same path as an
  // existing one.
  json prefs = json::object();
  try {
    std::ifstream in(fileName, std::ios::binary);
    if (in) {
      // With exceptions off, broken JSON yields a discarded value, which is no object, so the
      // function returns before anything is written.
      prefs = json::parse(in, nullptr, false);
      if (!prefs.is_object()) return false;
    }
    // The edit runs before the folder is made or the file opened for writing, so a refusal or an
    // exception in it leaves the disk as it was.
    if (!edit(prefs)) return false;
    ForceDirectories(folder);
    const std::string text = prefs.dump();
    TQZFileStream stream(fileName, TQZFileStreamMode::CreateReplacing);
    // Commit is reached once the whole text has been taken; a short write returns before it.
    if (stream.Write(text.data(), static_cast<int32_t>(text.size())) !=
        static_cast<int32_t>(text.size()))
      return false;
    stream.Commit();
    return true;
  } catch (const std::exception& e) {
    // Members of an unexpected type also end here: operator[] with a key throws when, say,
    // "partition" is a number.
    LogWarn(std::string(what) + " could not be given to the browser profile: " + e.what());
    return false;
  }
}

}  // namespace

bool SeedProfileZoom(const std::string& profileFolder, std::string_view host, int32_t percent) {
  const int32_t step = NearestZoomStep(percent);
  // A percentage that rounds to the 100 step, such as 104, needs no entry, so the file is not even
  // opened.
  if (step == 100) return false;
  using json = nlohmann::json;
  return EditPreferences(profileFolder, "The page's zoom", [&](json& prefs) {
    // partition.per_host_zoom_levels.x: the default partition's zoom by host, as a level
    // (percent = 100 * 1.2 ^ level).
    json& hosts = prefs["partition"]["per_host_zoom_levels"]["x"];
    // operator[] creates missing members as null along the path; a null or wrongly typed x is
    // turned into an object here.
    if (!hosts.is_object()) hosts = json::object();
    json& entry = hosts[std::string(host)];
    // A level of 0 means 100 %, which counts as no choice by the user and is overwritten; any
    // other number is kept.
    if (entry.is_object() && entry.contains("zoom_level") && entry["zoom_level"].is_number() &&
        entry["zoom_level"].get<double>() != 0.0)
      return false;
    // The browser's time: microseconds since 1601.
    const int64_t now = (static_cast<int64_t>(std::time(nullptr)) + 11644473600LL) * 1000000LL;
    // For 75 % the level is ln 0.75 / ln 1.2, about -1.58. The time is stored as text: numbers of
    // this size lie above 2^53, where a double no longer holds each integer exactly.
    entry = {{"zoom_level", std::log(step / 100.0) / std::log(1.2)},
             {"last_modified", std::to_string(now)}};
    return true;
  });
}

bool AskWhereToSaveDownloads(const std::string& profileFolder) {
  using json = nlohmann::json;
  return EditPreferences(profileFolder, "The download setting", [](json& prefs) {
    json& download = prefs["download"];
    if (!download.is_object()) download = json::object();
    download["prompt_for_download"] = true;
    return true;
  });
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
  // The two skipped switches are already in the fixed list, so each appears once even when the
  // user gives it as well.
  for (const std::string& s : setup.GpuSwitches)
    if (s != "--disable-gpu" && s != "--disable-gpu-compositing") args.push_back(s);
  if (!setup.UseDiskCache) args.emplace_back("--disable-gpu-shader-disk-cache");
  if (setup.RemoteDebuggingPort > 0)
    args.push_back("--remote-debugging-port=" + std::to_string(setup.RemoteDebuggingPort));
  if (!setup.JavaScriptFlags.empty()) {
    // The flags as Chromium takes them: without the leading blank.
    const size_t first = setup.JavaScriptFlags.find_first_not_of(' ');
    // " --expose-gc" is cut at index 1. The flags must hold something besides blanks: otherwise
    // first would be npos and substr would throw.
    args.push_back("--js-flags=" + setup.JavaScriptFlags.substr(first));
  }
  if (launch.RunningAsRoot) {
    args.emplace_back("--no-sandbox");
    args.emplace_back("--test-type");
  }
  if (launch.Headless) args.emplace_back("--headless");
  if (!setup.Locale.empty()) args.push_back("--lang=" + setup.Locale);
  // Position and size go together: if either dimension is 0, neither switch is sent and Chromium
  // places the window itself.
  if (launch.WindowWidth > 0 && launch.WindowHeight > 0) {
    args.push_back("--window-position=" + std::to_string(launch.WindowLeft) + "," +
                   std::to_string(launch.WindowTop));
    args.push_back(
        "--window-size=" + std::to_string(std::max(launch.WindowWidth, kMinWindowWidth)) + "," +
        std::to_string(std::max(launch.WindowHeight, kMinWindowHeight)));
  }
  if (launch.Maximized) args.emplace_back("--start-maximized");
  return args;
}

std::string FindChromium() {
  // An explicit choice is final. If it cannot be executed the answer is "", with no search on PATH
  // that might start a different browser.
  if (const char* own = std::getenv("TAVRELO_CHROMIUM"); own && *own)
    return ::access(own, X_OK) == 0 ? std::string(own) : std::string();
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string found = FindOnPath(name);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace qz::desktop
