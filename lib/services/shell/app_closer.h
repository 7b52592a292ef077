#pragma once
// Ends the app cleanly when its window is closed (or the tray's exit is chosen, or the host is
// told to stop): the window is hidden at once, then, behind it, the pages hand over what is
// pending and running answers are saved (the app reported detached, which also resets the
// desktop proxy settings), the proxy core is stopped and the settings written out; the store
// then writes its queue and its thread is joined, and the window is destroyed, which ends the
// process. Each wait is bounded, so a host or store that does not answer cannot keep the
// process alive. A conversation the store fails to take, or does not take in time, is kept in
// a file of its own for the next start to put back (Conversation::endForClose), so nothing
// asked or answered is lost to a full or stuck disk. What neither takes (ExitLosses) is
// recorded for the next start to tell, and the window comes back to say what it is and why,
// asking whether to try again or to close and lose it.

#include <functional>

#include <sigc++/sigc++.h>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/services/shell/window_facility.h"

namespace corvelo {

class ProxyService;

class AppCloser {
 public:
  static constexpr Duration kCloseLimit = std::chrono::seconds(3);
  static constexpr Duration kStoreLimit = std::chrono::seconds(1);
  // The store's end: its queue written, its database closed and its thread joined.
  using StoreCloser = std::function<Task<void>()>;
  // Asks, with the window shown, about what could not be saved (`losses`, one a line): true
  // to try again, false to close and lose it.
  using LossQuestion = std::function<Task<bool>(std::string losses)>;

  // Without a store closer the app's own store is closed; without a question nothing is
  // asked (what was lost is told at the next start).
  AppCloser(WindowFacility& window, ProxyService& proxy, Duration limit = kCloseLimit,
            StoreCloser closeStore = {}, LossQuestion askAboutLosses = {});
  ~AppCloser();

  // Holds the window's close button from now on.
  Task<void> start();
  // Runs the clean-up (once, however often asked) and then destroys the window.
  Task<void> close();

  bool closing() const { return closing_; }

 private:
  Task<void> cleanUp();
  // Until nothing is lost any more, or the user chose to lose it.
  Task<void> settleLosses();
  // What of the clean-up has not ended yet, for the log.
  std::string unfinished() const;

  WindowFacility& window_;
  ProxyService& proxy_;
  Duration limit_;
  StoreCloser closeStore_;
  LossQuestion askAboutLosses_;
  bool closing_ = false;
  bool proxyStopped_ = false;
  bool pagesDetached_ = false;
  bool settingsWritten_ = false;
  sigc::connection events_;
};

}  // namespace corvelo
