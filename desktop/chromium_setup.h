// The system Chromium as the program's window: the executable to start and every switch it
// gets. The program reads its own command line; Chromium gets only what is decided here:
//  - the fixed switches (one process per site off: site-isolation trials, extensions, the PDF
//    viewer, the back-forward cache, component update, background networking, audio muted,
//    GPU off with --disable-gpu and --disable-gpu-compositing, the experimental web platform
//    features), no first-run page, no default-browser check;
//  - the program's "--disable-gpu..." switches (two hyphens, no value, name compared with
//    regard to case) passed on as they stand;
//  - remote debugging only when "--remote-debugging-port=<0..65535>" is given with a port
//    above 0 (a warning is logged: any local process may then drive the page); the page's
//    V8 flags then get --expose-gc, which "--js-flags=" may also ask for (no other V8 flag
//    passes);
//  - the profile folder <work folder>CEF, or, with "--disable-cache" or when another
//    instance uses the work folder, a temporary one;
//  - --app=<start address>, window control over --remote-debugging-pipe, --no-sandbox only
//    when running as root, --test-type with it (no warning bar about the switch);
//  - --headless for a window-less run;
//  - --lang=<the user's locale> when the environment names one;
//  - the window's position and size (at least the least window size) and maximized state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::desktop {

struct TQZChromiumSetup {
  int RemoteDebuggingPort = 0;  // 0: off
  std::string Locale;           // --lang (the user's locale as de-DE), or "" for Chromium's own
  std::string JavaScriptFlags;  // " --expose-gc" ... (with its leading blank), or ""
  std::vector<std::string> GpuSwitches;
  bool UseDiskCache = true;  // the profile is <work folder>CEF
};

// Reads the program's command line (core/platform/cmdline.h) and the work-folder lock.
TQZChromiumSetup ConfigureChromium(bool workDirectoryInUse);

struct TQZChromiumLaunch {
  std::string StartAddress;
  std::string ProfileFolder;  // the user data folder
  bool Headless = false;
  bool RunningAsRoot = false;
  int WindowLeft = 0, WindowTop = 0, WindowWidth = 0, WindowHeight = 0;  // 0 width: not given
  bool Maximized = false;
};

// The arguments after the executable.
std::vector<std::string> ChromiumArguments(const TQZChromiumSetup& setup,
                                           const TQZChromiumLaunch& launch);

// The user's locale for --lang from LC_ALL, LC_MESSAGES or LANG (the first that is set):
// "de_DE.UTF-8@euro" gives "de-DE"; "", "C" and "POSIX" give "" (Chromium's own choice).
std::string ChromiumLocale(std::string_view posixLocale);

// Chromium keeps the page's zoom in its profile (per host). A profile that has no zoom for
// host yet gets the zoom step nearest to percent, so that the page starts at the zoom it had;
// a zoom the profile keeps itself is left alone, and so is a profile whose preferences cannot
// be read. True when the profile was given the zoom.
bool SeedProfileZoom(const std::string& profileFolder, std::string_view host, int32_t percent);

// The browser asks where to save each download (its save dialog, under the suggested name)
// instead of putting it into the user's download folder. False when the profile's preferences
// cannot be read or written (the browser then keeps its own choice).
bool AskWhereToSaveDownloads(const std::string& profileFolder);

// The Chromium executable: $TAVRELO_CHROMIUM when set, else the first of chromium,
// chromium-browser, google-chrome found on PATH; "" when there is none.
std::string FindChromium();

}  // namespace qz::desktop
