/*
 * Initializes GTK and gtkmm at most once per process through a static local, so every later call
 * returns the first outcome.
 */
#include "support/bench_display.h"

#include <gtkmm.h>

#include "support/window_manager_check.h"

namespace corvelo::bench {

bool openDisplay() {
  static const bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    publishWindowManagerCheck();
    return true;
  }();
  return ok;
}

}  // namespace corvelo::bench
