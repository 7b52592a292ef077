#pragma once
// View tests of the AI settings and the prompt sheet under the test display: English texts,
// a fresh settings file, the support folder in a temporary folder and a main window.

#include <gtkmm.h>

#include <cstdlib>
#include <string>

#include "dialogs/ai_settings/translated_test_base.h"
#include "lib/core/async/pending_work.h"
#include "lib/ui/control_names.h"
#include "lib/ui/main_window.h"
#include "ui/gtk_test_base.h"

namespace corvelo::testing {

class AISettingsViewTest : public TranslatedTest {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    const char* data = std::getenv("XDG_DATA_HOME");
    savedDataHome_ = data ? data : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(988, 788);
    ui::setMainWindow(window.get());
    window->show_all();
  }
  void TearDown() override {
    // File work of pages already gone ends before its folder does.
    runLoopUntil([] { return PendingWork::jobCount() == 0; });
    ui::setMainWindow(nullptr);
    for (Gtk::Window* top : Gtk::Window::list_toplevels())
      if (top != window.get() && top->get_visible()) top->hide();
    window.reset();
    savedDataHome_.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
  }

  // The shown window of that name, waiting for it to appear; null after the wait.
  static Gtk::Window* shownWindow(const std::string& name) {
    Gtk::Window* found = nullptr;
    runLoopUntil([&] {
      for (Gtk::Window* top : Gtk::Window::list_toplevels())
        if (top->get_name() == name && top->get_visible()) found = top;
      return found != nullptr;
    });
    return found;
  }
  static bool isShown(const std::string& name) {
    for (Gtk::Window* top : Gtk::Window::list_toplevels())
      if (top->get_name() == name && top->get_visible()) return true;
    return false;
  }
  template <typename W>
  static W& control(Gtk::Widget& root, const std::string& name) {
    W* widget = nullptr;
    runLoopUntil([&] { return (widget = ui::findControl<W>(root, name)) != nullptr; });
    return *widget;
  }
  std::unique_ptr<Gtk::Window> window;

 private:
  std::string savedDataHome_;
};

}  // namespace corvelo::testing
