// The displays the window is placed on (options.h TQZScreens), read from the X server.
#pragma once

#include <string>
#include <vector>

#include "desktop/options.h"

namespace qz::desktop {

// The screens from what the X server tells: its monitors (the primary one's index; none or a
// bad index: the first), and the desktop's work area (_NET_WORKAREA; nil when not set), which
// is clipped to the primary monitor. No monitors give the default (one 1920 x 1080 screen).
TQZScreens ScreensFromMonitors(const std::vector<TQZRect>& monitors, int primary,
                               const TQZRect* workArea);

// The screens of the X display named (empty: $DISPLAY): its RandR monitors, else the root
// window's size. Without a display, or one that cannot be opened, the default.
TQZScreens ReadScreens(const std::string& display = std::string());

}  // namespace qz::desktop
