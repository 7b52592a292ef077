#include "gtk_test_base.h"

namespace corvelo::testing {

void GtkTest::SetUp() {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Gtk::Main::init_gtkmm_internals();
}

void GtkTest::drainEvents() {
  for (int i = 0; i < 1000 && Glib::MainContext::get_default()->iteration(false); ++i) {
  }
}

}  // namespace corvelo::testing
