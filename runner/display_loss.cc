#include "runner/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <utility>

namespace display_loss {
namespace {

std::function<void()>& lossHandler() {
  static std::function<void()> handler;
  return handler;
}

bool& lost() {
  static bool value = false;
  return value;
}

gboolean tellLoss(gpointer) {
  if (auto& handler = lossHandler()) handler();
  return G_SOURCE_REMOVE;
}

// Xlib calls this on the thread whose call found the connection broken, inside that call: only
// the loss is noted here, and the rest waits for the main loop.
int onIoError(Display*) {
  if (!std::exchange(lost(), true)) {
    std::fprintf(stderr, "Lost the connection to the X server; closing\n");
    g_idle_add(tellLoss, nullptr);
  }
  return 0;
}

// Xlib's exit after an I/O error is left out: the connection stays marked broken, its calls
// return at once from now on, and the host ends by its own closing.
void onIoErrorExit(Display*, void*) {}

}  // namespace

void watch(GdkDisplay* display, std::function<void()> onLoss) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  lossHandler() = std::move(onLoss);
  XSetIOErrorHandler(onIoError);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), onIoErrorExit, nullptr);
}

}  // namespace display_loss
