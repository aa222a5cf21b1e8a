/*
 * Turns what an X server reports into the screens the window placement works with. ReadScreens
 * gathers the monitors, the primary one's index and the work area over one short connection;
 * ScreensFromMonitors, which touches no server, then chooses and clips. A missing display,
 * extension or property leads to a fallback, down to the built-in default screen, so the caller
 * has no error to handle.
 */
#include "desktop/screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>

namespace qz::desktop {

// The edge sizes are not read from anywhere and keep their default of 2.
TQZScreens ScreensFromMonitors(const std::vector<TQZRect>& monitors, int primary,
                               const TQZRect* workArea) {
  TQZScreens screens;
  std::vector<TQZRect> usable;
  for (const TQZRect& m : monitors)
    if (m.Width() > 0 && m.Height() > 0) usable.push_back(m);
  if (usable.empty()) return screens;
  // primary counts in monitors, where empty entries still have their place, so it is checked there
  // and not against usable.
  if (primary < 0 || static_cast<size_t>(primary) >= monitors.size() ||
      monitors[primary].Width() <= 0 || monitors[primary].Height() <= 0)
    primary = -1;
  // A copy, because usable is moved from on the next line.
  const TQZRect main = primary < 0 ? usable.front() : monitors[primary];
  screens.Displays = std::move(usable);
  screens.PrimaryWorkArea = main;
  if (workArea) {
    // The overlap of the two; rectangles that do not meet give a width or height of 0 or below,
    // and the whole monitor is kept.
    const TQZRect clipped{std::max(main.Left, workArea->Left), std::max(main.Top, workArea->Top),
                          std::min(main.Right, workArea->Right),
                          std::min(main.Bottom, workArea->Bottom)};
    if (clipped.Width() > 0 && clipped.Height() > 0) screens.PrimaryWorkArea = clipped;
  }
  return screens;
}

namespace {

// The first work area the window manager publishes on the root window.
bool ReadWorkArea(Display* x, Window root, TQZRect& area) {
  // True looks up an existing atom without creating one; None means the name is unknown to this
  // server.
  const Atom property = XInternAtom(x, "_NET_WORKAREA", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: x, y, width and height of the first desktop.
  if (XGetWindowProperty(x, root, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success)
    return false;
  bool found = false;
  if (data && type == XA_CARDINAL && format == 32 && count >= 4) {
    const long* v = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
    area = TQZRect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                   static_cast<int32_t>(v[0] + v[2]), static_cast<int32_t>(v[1] + v[3])};
    found = true;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

TQZScreens ReadScreens(const std::string& display) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (!name || !*name) return TQZScreens{};
  Display* x = XOpenDisplay(name);
  if (!x) return TQZScreens{};
  const Window root = DefaultRootWindow(x);
  std::vector<TQZRect> monitors;
  int primary = -1;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5; an older server gets the fallback below.
  if (XRRQueryExtension(x, &eventBase, &errorBase) && XRRQueryVersion(x, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XRRMonitorInfo* list = XRRGetMonitors(x, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        // Empty monitors go in too, which keeps i valid as the primary one's index.
        monitors.push_back(
            TQZRect{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height});
        if (list[i].primary && primary < 0) primary = i;
      }
      XRRFreeMonitors(list);
    }
  }
  if (monitors.empty()) {
    const int screen = DefaultScreen(x);
    monitors.push_back(TQZRect{0, 0, DisplayWidth(x, screen), DisplayHeight(x, screen)});
  }
  TQZRect workArea;
  const bool hasWorkArea = ReadWorkArea(x, root, workArea);
  XCloseDisplay(x);
  return ScreensFromMonitors(monitors, primary, hasWorkArea ? &workArea : nullptr);
}

}  // namespace qz::desktop
