#pragma once
// A bare X server (Xvfb) runs no window manager. GDK then looks for one again at every frame
// it draws, a round trip that waits until the server has rendered everything sent before it,
// so a benchmark's main loop would wait on the server's software rendering as no desktop
// makes it wait. This publishes the check window by which a window manager makes itself known
// (it claims no features), when none is there. Call it once the display is open.

namespace corvelo::bench {

void publishWindowManagerCheck();

}  // namespace corvelo::bench
