#pragma once
// The X server going away (its crash, a killed Xvfb, a remote display's network) is one more
// way the app ends. GDK's own handler exits at once, losing what was typed since the last
// save; here the loss is told to `onLoss` on the main loop instead, and the host goes on
// without a display, as after a stop signal, until its closing has written everything.

#include <functional>

#include <gdk/gdk.h>

namespace display_loss {

// Takes over the I/O error handling of the display's X connection (nothing happens on other
// displays). `onLoss` runs once, from an idle callback of the main loop.
void watch(GdkDisplay* display, std::function<void()> onLoss);

}  // namespace display_loss
