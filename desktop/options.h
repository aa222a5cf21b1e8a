// The desktop host's per-user state in the work folder: the window placement and zoom in
// Options.cfg (root "Options", scheme "EmbeddedOptions": one element "Window" of the scheme
// type "WindowSize" with Maximized, Left, Top, Width, Height and Zoom), and the page's local
// storage text in LocalStorage/LocalStorage.txt (UTF-8 without byte order mark; one is skipped
// when reading).
//
// Faults handled soundly: an Options.cfg that cannot be read is kept as Options.cfg.damaged
// (replacing an older one), a warning is logged and the default placement is used; the local
// storage is written through a temporary file renamed over the old one, so that a failed
// write leaves the old file whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_tree.h"
#include "core/text/format.h"

namespace qz::desktop {

inline constexpr int32_t kSizeNotSet = INT32_MIN;
inline constexpr TQZMessage<1> SOptionsFileDamaged =
    "Damaged options file kept as %s; the window starts at its default place";
inline constexpr std::string_view SLocalStorageLoadFailed = "Local Storage load failed";
inline constexpr std::string_view SLocalStorageSaveFailed = "Local Storage save failed";

struct TQZRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const noexcept { return Right - Left; }
  int32_t Height() const noexcept { return Bottom - Top; }
  bool operator==(const TQZRect&) const = default;
};

struct TQZWindowPlacement {
  TQZRect Bounds;
  bool Maximized = false;
  int32_t Zoom = 100;
};

// The displays: the primary one's work area, every display's bounds and the window edge.
struct TQZScreens {
  TQZRect PrimaryWorkArea{0, 0, 1920, 1080};
  std::vector<TQZRect> Displays{{0, 0, 1920, 1080}};
  int32_t EdgeWidth = 2, EdgeHeight = 2;
};

// The centred default: the work area widened by the edges, width / 1.2 and height / 1.1,
// rounded half to even.
TQZRect DefaultWindowBounds(const TQZScreens& screens);

// 0 read, 1 size not stored (640 x 480 at Left, Top), 2 unusable (no element, a size of 0
// or below).
int ReadPlacement(IQZConfigReaderElement* window, TQZRect& bounds, bool& maximized);
void WritePlacement(IQZConfigWriterElement* window, const TQZRect& bounds, bool maximized);

// The scheme types (built once per process).
Ref<IQZConfigSchemeType> WindowSizeSchemeType();
Ref<IQZConfigSchemeType> EmbeddedOptionsSchemeType();

std::string OptionsFileName(const std::string& workFolder);
std::string LocalStorageFileName(const std::string& workFolder);

// The browser's zoom steps in percent (100 is step 6).
inline constexpr int32_t kZoomSteps[16] = {25,  33,  50,  67,  75,  90,  100, 110,
                                           125, 150, 175, 200, 250, 300, 400, 500};
// The step nearest to percent (the lower one of two as near).
int32_t NearestZoomStep(int32_t percent);

// The placement to start with: the stored one when its size is stored and it overlaps a
// display; otherwise the default bounds (Maximized as stored). The zoom is the stored one when
// the size is stored (also for a window off every display), else 100.
TQZWindowPlacement LoadOptionsFile(const std::string& workFolder, const TQZScreens& screens);
// Writes Options.cfg (the previous one kept as Options.~cfg); false when it failed (logged).
bool SaveOptionsFile(const std::string& workFolder, const TQZWindowPlacement& placement);

enum class TQZStorageLoad { Missing, Loaded, Failed };
// Missing when there is no file; Failed when it is there but could not be read ("Local
// Storage load failed" logged, also when it cannot even be looked at); text untouched then.
TQZStorageLoad LoadLocalStorage(const std::string& workFolder, std::string& text);
// An empty text deletes the file, unless the file could not be read at the start: the page
// never saw what it holds. Failures are logged ("Local Storage save failed").
void SaveLocalStorage(const std::string& workFolder, const std::string& text,
                      TQZStorageLoad loaded = TQZStorageLoad::Loaded);

// The page's user setting that names the product's web service (news and new-version check
// of the home page): its origin is the one outside address the page may fetch from.
inline constexpr std::string_view kProductServiceAddressKey = "ProductServiceAddress";

// The value stored under key in a local storage text (lines key=value, keys and values
// escaped as the page writes them: \\, \n, \r, and \x3d in keys); empty when the key is not
// there. The last line of a key wins, as in the page.
std::string LocalStorageValue(std::string_view text, std::string_view key);

// The origin (scheme://host[:port], scheme and host in lower case) of an http or https
// address, for the page's connect sources; empty for anything else: another scheme, user
// information, an empty host, a host of other characters than letters, digits, '.' and '-',
// a port that is not a number from 1 to 65535.
std::string WebServiceOrigin(std::string_view address);

}  // namespace qz::desktop
