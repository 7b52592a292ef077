/*
 * On X11 only, publishes a check window when the root window has no valid _NET_SUPPORTING_WM_CHECK
 * property. It creates a 1×1 window and points that property at the new window, both on the window
 * itself and on the root.
 */
#include "support/window_manager_check.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace corvelo::bench {

namespace {

Window windowProperty(Display* x, Window of, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Window found = None;
  // Asks for exactly one 32-bit item of type WINDOW. A missing property, another type or another
  // format all leave the result at None.
  if (XGetWindowProperty(x, of, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &left,
                         &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1)
    found = *reinterpret_cast<Window*>(data);
  // Xlib allocates data even when the property does not match, so it is freed whenever it was set.
  if (data) XFree(data);
  return found;
}

}  // namespace

void publishWindowManagerCheck() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  if (windowProperty(x, root, check) != None) return;  // a window manager runs
  // The window lives as long as this connection, i.e. the benchmark.
  Window self = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  auto* value = reinterpret_cast<unsigned char*>(&self);
  XChangeProperty(x, self, check, XA_WINDOW, 32, PropModeReplace, value, 1);
  XChangeProperty(x, root, check, XA_WINDOW, 32, PropModeReplace, value, 1);
  // Flushes the queued requests and waits for them, so both properties are set before this
  // function returns.
  XSync(x, False);
}

}  // namespace corvelo::bench
