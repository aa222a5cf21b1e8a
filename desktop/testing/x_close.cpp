/*
 * Walks the windows of one X display from the root down, compares titles, and sends a matching
 * window the client message by which a window manager requests a close. The walk uses an explicit
 * stack and stops once a message has been sent.
 */
#include "desktop/testing/x_close.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace qz::desktop::testing {

bool AskWindowToClose(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool sent = false;
  std::vector<Window> pending{DefaultRootWindow(d)};
  while (!pending.empty() && !sent) {
    const Window w = pending.back();
    pending.pop_back();
    XTextProperty text{};
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    // The older WM_NAME is read only when _NET_WM_NAME gives no text; a window with neither is
    // passed over, but its children are still searched.
    if ((XGetTextProperty(d, w, &text, netName) && text.value) ||
        (XGetWMName(d, w, &text) && text.value)) {
      const std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
      if (title == name) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // Success means the request was sent, not that the window has closed.
        sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
      }
      XFree(text.value);
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) pending.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace qz::desktop::testing
