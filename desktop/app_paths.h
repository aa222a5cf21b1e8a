// The desktop program's paths and its first address: the window title, the help folder, the
// route of the start address built from the first plain parameter, and the lock that tells
// whether another instance already uses the same work folder (the work folder itself is
// core's GetWorkDirectory: "-workdir=<d>" or "/workdir=<d>", else
// $XDG_CONFIG_HOME/Tavrelo/Vessa/, always with a trailing "/").
#pragma once

#include <string>
#include <string_view>

namespace qz::desktop {

inline constexpr std::string_view kWindowTitle = "Tavrelo Vessa";
// The package files' mask, its caption in the program's file masks, and its extension.
inline constexpr std::string_view kPackageMask = "*.tvp";
inline const std::string SPackagesCaption = "Tavrelo packages";
inline constexpr std::string_view kPackageExtension = ".tvp";
// Registers the package mask with its caption among the program's file masks (once).
void RegisterPackageFileMask();
// The marker of a package's first loaded module in the web client's addresses (U+1FBF1,
// percent-encoded), followed by the module's workflow view.
inline constexpr std::string_view kFirstModuleWorkflow = "/%F0%9F%AF%B1/workflow";

// The folder of the program file with a trailing "/", then "help".
std::string GetHelpDirectory();

// The fragment of the start address for a plain parameter (empty: no fragment):
//  - "\" becomes "/";
//  - a parameter without a part ending in ".tvp" stays as it is ("foo/bar");
//  - otherwise the first part "packages" is skipped and the parts are joined up to the first
//    one whose path ends in ".tvp" and is not an existing folder: that is the package file,
//    made absolute; the route is "packages/" + its path + the remaining parts ("packages"
//    alone when no such part exists);
//  - "%" becomes "%25";
//  - a package file that exists gets the first module's workflow view appended.
// "/abs/sales.tvp" (existing) -> "packages//abs/sales.tvp/%F0%9F%AF%B1/workflow".
std::string StartRoute(std::string_view param);
// The route of the program's first plain parameter ("" without one).
std::string StartRouteFromCommandLine();

// The program serves without a window: the switch "no-window", written as the program's own
// switches are ("-no-window", "/no-window") or with two hyphens as the documentation and the
// tests write it ("--no-window"), ASCII case ignored.
bool NoWindowRequested();

// The work-folder lock: an exclusive flock on the file kWorkDirectoryLockFile in the work
// folder, held for the life of the process (the kernel drops it with the process, so a crashed
// instance leaves nothing behind; the file itself stays). Decided once: the first call takes
// it; in use when another process holds it. A lock that cannot be made (no folder, no right)
// counts as not in use.
inline constexpr const char* kWorkDirectoryLockFile = "Instance.lock";
bool IsWorkDirectoryInUse();
void ReleaseWorkDirectoryLock() noexcept;

}  // namespace qz::desktop
