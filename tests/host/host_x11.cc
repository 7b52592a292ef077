#include "host_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <initializer_list>

namespace host_test {

namespace {

// Other clients' windows come and go between the root's listing and a question about one of
// them: a BadWindow then is no fault, where Xlib's own handler ends the test process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

Display* openDisplay() {
  static const bool handled = (XSetErrorHandler(ignoreXError), true);
  (void)handled;
  return XOpenDisplay(nullptr);
}

// The process also owns an unmapped group-leader window; only the shown one titled "Corvelo"
// (or, once the app logic has titled it, "Corvelo & Parlora") counts.
bool isShownMainWindow(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  char* name = nullptr;
  bool named = XFetchName(display, window, &name) && name && strncmp(name, "Corvelo", 7) == 0;
  if (name) XFree(name);
  return named;
}

// Calls `visit` with each of the root's children that belongs to `pid` until it answers true.
template <typename Visit>
void forEachTopLevelOf(Display* display, pid_t pid, Visit visit) {
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, root, &root, &parent, &children, &count);
  bool done = false;
  for (unsigned i = 0; i < count && !done; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      done = visit(children[i]);
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
}

// The shown main window of `pid` among the root's children, or None.
Window shownMainWindowOf(Display* display, pid_t pid) {
  Window found = None;
  forEachTopLevelOf(display, pid, [&](Window window) {
    if (isShownMainWindow(display, window)) found = window;
    return found != None;
  });
  return found;
}

}  // namespace

// Asks the top-level window of `pid` to close, as a window manager's close button does.
bool closeWindowOf(pid_t pid) {
  Display* display = openDisplay();
  if (!display) return false;
  Window window = shownMainWindowOf(display, pid);
  if (window != None) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XFlush(display);
  XCloseDisplay(display);
  return window != None;
}

std::string describeWindowsOf(pid_t pid) {
  Display* display = openDisplay();
  if (!display) return "the display did not open";
  std::string out = "top-level windows of " + std::to_string(pid) + ":";
  forEachTopLevelOf(display, pid, [&](Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    char* name = nullptr;
    XFetchName(display, window, &name);
    out += " [" + std::to_string(window) + " map state " + std::to_string(attributes.map_state) +
           " \"" + (name ? name : "") + "\"]";
    if (name) XFree(name);
    return false;
  });
  XCloseDisplay(display);
  return out;
}

bool windowShownOf(pid_t pid) {
  Display* display = openDisplay();
  if (!display) return false;
  const bool shown = shownMainWindowOf(display, pid) != None;
  XCloseDisplay(display);
  return shown;
}

FakeWindowManagerName::FakeWindowManagerName(const char* name) : display_(openDisplay()) {
  if (!display_) return;
  Display* display = static_cast<Display*>(display_);
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  check_ = check;
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom wmName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (Window w : {root, check}) {
    XChangeProperty(display, w, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
  }
  XChangeProperty(display, check, wmName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name), static_cast<int>(strlen(name)));
  XSync(display, False);
}

FakeWindowManagerName::~FakeWindowManagerName() {
  if (!display_) return;
  Display* display = static_cast<Display*>(display_);
  XDeleteProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  XDestroyWindow(display, static_cast<Window>(check_));
  XCloseDisplay(display);
}

}  // namespace host_test
