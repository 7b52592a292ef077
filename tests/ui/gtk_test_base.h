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

}  // namespace corvelo::testing
