#pragma once
// The toolbox's view tests: the test desktop's display, the network tests' fresh app state,
// and ways to find the dialogs the tools open (top-level windows, by name).

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "lib/screens/acceleration/network_acceleration_page.h"
#include "lib/ui/control_names.h"
#include "screens/acceleration/acceleration_test_base.h"

namespace corvelo::testing {

class ToolboxViewTest : public AccelerationTestBase {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
  }

  // The shown top-level window of that name, or null.
  static Gtk::Window* shownWindow(const std::string& name) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
      if (window->get_name() == name && window->is_visible()) return window;
    return nullptr;
  }
  // Runs the loop until the window shows; fails the test when it does not.
  Gtk::Window& waitForWindow(const std::string& name) {
    runLoopUntil([&] { return shownWindow(name) != nullptr; }, std::chrono::seconds(20));
    return *shownWindow(name);
  }
  // The control of that name and type under root; a missing one fails the test.
  template <typename W>
  static W& control(Gtk::Widget& root, const std::string& name) {
    if (W* widget = ui::findControl<W>(root, name)) return *widget;
    throw std::runtime_error("no control " + name + " of the type asked for");
  }
  static std::string label(Gtk::Widget& root, const std::string& name) {
    return control<Gtk::Label>(root, name).get_text();
  }
  // The acceleration frame in a window of its own, moved to the tab of that sidebar entry;
  // answers the page the tab shows.
  Gtk::Widget* showTab(const std::string& entry) {
    frameWindow_ = std::make_unique<Gtk::Window>();
    auto* frame = Gtk::make_managed<NetworkAccelerationPage>();
    frameWindow_->add(*frame);
    frameWindow_->show_all();
    control<Gtk::Button>(*frame, "acceleration.sidebar." + entry).clicked();
    return frame->currentPage();
  }
  static void drain() {
    for (int i = 0; i < 1000 && Glib::MainContext::get_default()->iteration(false); ++i) {
    }
  }

 private:
  std::unique_ptr<Gtk::Window> frameWindow_;
};

}  // namespace corvelo::testing
