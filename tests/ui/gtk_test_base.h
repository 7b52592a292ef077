#pragma once
// View tests: GTK on the test's display (scripts/test runs them under Xvfb), skipped
// when there is none.

#include <gtest/gtest.h>
#include <gtkmm.h>

namespace corvelo::testing {

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Runs the GLib main context until nothing is pending.
  static void drainEvents();
};

// A press of the first mouse button on the window, delivered as the display would.
void pressOn(Gtk::Window& window);

}  // namespace corvelo::testing
