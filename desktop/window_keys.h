// The browser window's own zoom keys, sent to it as the X server would deliver them: the
// DevTools pipe has no command for the browser's zoom, and key events sent over it reach the
// page, not the browser.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qz::desktop {

// Ctrl+0 (direction 0: 100 %), Ctrl+minus (below 0: one step out) or Ctrl+equal (above 0: one
// step in) to the shown top-level windows of the process browserPid on the X display named
// (empty: $DISPLAY). False when no such window was found or there is no display.
bool SendZoomKey(pid_t browserPid, int32_t direction, const std::string& display = {});

}  // namespace qz::desktop
