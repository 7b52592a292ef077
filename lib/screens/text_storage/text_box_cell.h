#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/ui/after_signal.h"
#include "lib/ui/icon_button.h"

namespace corvelo {

// One numbered box of the grid: its number, copy, paste and clear, and its text. The text
// shows as a label until the box is clicked (or reached with the keyboard): then an editor
// takes its place. Labels and buttons cost far less to build than editors, and a grid builds
// every box in view at once. The text area is named "text_storage.box.<position>.text", the
// editor "text_storage.box.<position>", the buttons "<that>.copy", ".paste" and ".clear".
class TextBoxCell : public Gtk::Box {
 public:
  struct Actions {
    std::function<void(int position, std::string text)> edited;
    std::function<void(int position)> focused;
    std::function<void(int position)> copy;
    std::function<void(int position)> paste;
    std::function<void(int position)> clear;
  };

  TextBoxCell(int position, const std::string& text, const Actions& actions);

  // The square's side; the label shows as many lines as fit.
  void setSize(int size);
  // The copy, paste and clear buttons, added once the first frame is drawn.
  void addButtons();
  bool hasButtons() const { return copy_ != nullptr; }
  // The editor in place of the label, with the input focus.
  Gtk::TextView& startEditing();
  // Shows a text the grid's state set (not an edit of the user's).
  void showText(const std::string& text);
  bool editing() const { return editor_ && editor_->has_focus(); }
  int position() const { return position_; }
  void applyTexts();

 private:
  std::string name() const;
  void openEditor() { startEditing(); }
  // The label's text: the lines it has room for at its width, once that is known.
  void showLabelText();

  int position_;
  const Actions& actions_;
  std::string text_;
  int lines_ = 1;  // that the label has room for
  int fittedWidth_ = 0;  // the label's width its text was fitted to, once allocated
  ui::RebuildAfterSignal refit_{[this] { showLabelText(); }};
  bool showing_ = false;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Label number_;
  std::unique_ptr<ui::IconButton> copy_, paste_, clear_;
  Gtk::EventBox textArea_;
  Gtk::Label label_;
  std::unique_ptr<Gtk::ScrolledWindow> scroll_;
  std::unique_ptr<Gtk::TextView> editor_;
};

}  // namespace corvelo
