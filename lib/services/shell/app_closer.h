#pragma once
// Ends the app cleanly when its window is closed (or the tray's exit is chosen): the proxy
// core is stopped, the app reported detached (which resets the desktop proxy settings), and
// the settings written out, before the window goes. The window's close is held meanwhile,
// but never longer than the limit, so a host that does not answer cannot keep it open.

#include <sigc++/sigc++.h>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/services/shell/window_facility.h"

namespace corvelo {

class ProxyService;

class AppCloser {
 public:
  static constexpr Duration kCloseLimit = std::chrono::seconds(3);

  AppCloser(WindowFacility& window, ProxyService& proxy, Duration limit = kCloseLimit);
  ~AppCloser();

  // Holds the window's close button from now on.
  Task<void> start();
  // Runs the clean-up (once, however often asked) and then destroys the window.
  Task<void> close();

  bool closing() const { return closing_; }

 private:
  Task<void> cleanUp();

  WindowFacility& window_;
  ProxyService& proxy_;
  Duration limit_;
  bool closing_ = false;
  sigc::connection events_;
};

}  // namespace corvelo
