#include "lib/ui/after_signal.h"

namespace corvelo::ui {

RebuildAfterSignal::RebuildAfterSignal(std::function<void()> rebuild)
    : rebuild_(std::move(rebuild)) {}

RebuildAfterSignal::~RebuildAfterSignal() {
  pending_.disconnect();
}

void RebuildAfterSignal::request() {
  if (pending_.connected()) return;
  // Before GTK's own resize and redraw, which run at lower idle priorities.
  pending_ = Glib::signal_idle().connect(
      [this] {
        rebuild_();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

}  // namespace corvelo::ui
