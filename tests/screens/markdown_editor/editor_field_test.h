#pragma once
// The editor's field with its text controller, in a window of its own, for the tests of what
// the field holds and gives away.

#include <gtkmm.h>
#include <unistd.h>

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
