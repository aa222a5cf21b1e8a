/*
 * Finds the browser's windows by process id among the viewable top-level windows and their direct
 * children, and sends each match a Ctrl key press and release. The key is chosen once from the
 * sign of the direction, and the display connection lasts for one call.
 */
#include "desktop/window_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

namespace qz::desktop {

namespace {

// The process that owns the window (_NET_WM_PID), or -1.
long WindowPid(Display* d, Window w, Atom pidAtom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib returns format 32 data as an array of longs, even where a long has 64 bits, hence the
    // read through unsigned long.
    if (type == XA_CARDINAL && format == 32 && count == 1)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// Key events carry keycodes, not keysyms, so the key is first translated through the display's
// keyboard mapping. Press and release differ only in type and event mask.
void SendKey(Display* d, Window w, KeySym key) {
  XKeyEvent e{};
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = CurrentTime;
  e.same_screen = True;
  e.state = ControlMask;
  e.keycode = XKeysymToKeycode(d, key);
  for (int type : {KeyPress, KeyRelease}) {
    e.type = type;
    XEvent event{};
    event.xkey = e;
    XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
}

}  // namespace

bool SendZoomKey(pid_t browserPid, int32_t direction, const std::string& display) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return false;
  // True asks only for an existing atom: None means that nothing on this display has defined the
  // property, so there is no window to look for.
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  const KeySym key = direction == 0 ? XK_0 : direction < 0 ? XK_minus : XK_equal;
  bool sent = false;
  if (pidAtom != None) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d, children[i], &attributes) ||
            attributes.map_state != IsViewable)
          continue;
        // A window manager puts the browser's window into a frame of its own: look one level
        // down as well.
        std::vector<Window> candidates{children[i]};
        Window r2 = 0, p2 = 0, *inner = nullptr;
        unsigned int innerCount = 0;
        if (XQueryTree(d, children[i], &r2, &p2, &inner, &innerCount)) {
          for (unsigned int j = 0; j < innerCount; ++j) candidates.push_back(inner[j]);
          if (inner) XFree(inner);
        }
        for (Window w : candidates) {
          if (WindowPid(d, w, pidAtom) != browserPid) continue;
          SendKey(d, w, key);
          sent = true;
          // One match is enough for each top-level window; sending to both a frame and its child
          // would zoom two steps.
          break;
        }
      }
      if (children) XFree(children);
    }
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace qz::desktop
