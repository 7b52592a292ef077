#pragma once
// The editor's field with its text controller, in a window of its own, for the tests of what
// the field holds and gives away.

#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/screens/markdown_editor/buffer_text_controller.h"
#include "lib/screens/markdown_editor/editor_field.h"
#include "ui/gtk_test_base.h"

namespace corvelo::testing {

inline std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A text buffer and its controller, without a field.
class BufferTextControllerTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    buffer = Gtk::TextBuffer::create();
    controller = std::make_unique<BufferTextController>(buffer);
  }

  // Turns the main loop until `done`, calling `eachTurn` (the test's checks while it waits)
  // after every turn; fails when it takes more turns or time than any wait of a test does.
  // A turn waits for something to run, and the time's end wakes it.
  void runUntil(const std::function<bool()>& done,
                const std::function<void()>& eachTurn = nullptr) {
    constexpr int kMostTurns = 200000;
    constexpr auto kMostTime = std::chrono::seconds(30);
    const auto guard = std::chrono::steady_clock::now() + kMostTime;
    bool late = false;
    sigc::connection wake = Glib::signal_timeout().connect_seconds(
        [&late] {
          late = true;
          return false;
        },
        kMostTime.count());
    for (int turn = 0; turn < kMostTurns && !done(); ++turn) {
      if (late || std::chrono::steady_clock::now() > guard) break;
      Glib::MainContext::get_default()->iteration(true);
      if (!eachTurn) continue;
      eachTurn();
      if (HasFatalFailure()) break;
    }
    wake.disconnect();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(done()) << "not reached within " << kMostTurns << " turns of the loop or 30 s";
  }
  // Runs the loop until what a fill brings is in the buffer, then until nothing is pending.
  void finishFill(const std::function<void()>& eachTurn = nullptr) {
    runUntil([this] { return !controller->filling(); }, eachTurn);
    drainEvents();
  }

  // Made once the display is open.
  Glib::RefPtr<Gtk::TextBuffer> buffer;
  std::unique_ptr<BufferTextController> controller;
};

// A selection of this process's own to paste from: every test process shares the one display,
// and a name two tests took would hand one test the other's text.
inline GtkClipboard* ownSelection() {
  const std::string name = "CORVELO_FIELD_TEST_" + std::to_string(::getpid());
  return gtk_clipboard_get(gdk_atom_intern(name.c_str(), FALSE));
}

class EditorFieldTest : public BufferTextControllerTest {
 protected:
  void SetUp() override {
    BufferTextControllerTest::SetUp();
    if (IsSkipped()) return;
    view = std::make_unique<EditorField>(buffer, *controller);
    view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    controller->attachTo(*view);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(600, 400);
    scroll = std::make_unique<Gtk::ScrolledWindow>();
    scroll->add(*view);
    window->add(*scroll);
    window->show_all();
    drainEvents();
  }
  void TearDown() override {
    if (window) window->remove();
    if (scroll) scroll->remove();
    view.reset();
    controller.reset();
    scroll.reset();
    window.reset();
  }

  // Made once the display is open.
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::ScrolledWindow> scroll;
  std::unique_ptr<EditorField> view;
};

}  // namespace corvelo::testing
