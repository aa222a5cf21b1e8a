// Test helper of the window tests: a window manager's close, without a window manager.
#pragma once

#include <string>

namespace qz::desktop::testing {

// Asks the window of that title to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when there is no such window.
bool AskWindowToClose(const std::string& display, const std::string& title);

}  // namespace qz::desktop::testing
