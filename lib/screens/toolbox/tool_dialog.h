#pragma once

#include <gtkmm.h>

#include <initializer_list>
#include <string>

#include "lib/ui/icon_button.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

// A tool's dialog: a header row with the tool's icon in its colour, the title and a close
// button, a divider, then body(). The close button, Escape and a click outside close it.
class ToolDialog : public ui::ModalDialog {
 public:
  struct Look {
    std::string name;  // widget name of the dialog; its parts are "<name>.title" etc.
    std::string title;
    std::string iconName;  // a themed symbolic icon
    std::string tone;      // "green", "orange", "blue", "purple", "teal", "red"
    int width = 500;
    int height = 420;
  };

  explicit ToolDialog(const Look& look);

  Gtk::Box& body() { return body_; }
  // Puts a widget (a badge) in the header, after the title.
  void addToHeader(Gtk::Widget& widget) { header_.pack_start(widget, Gtk::PACK_SHRINK); }
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Image icon_;
  Gtk::Label title_;
  ui::IconButton close_{"window-close-symbolic"};
  Gtk::Separator divider_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 10};
};

// Widgets whose visibility a dialog sets from its state: showing the dialog (show_all) leaves
// them as they are. Call after the content has been shown once.
void keepVisibility(std::initializer_list<Gtk::Widget*> widgets);

// A large icon in a tone, centred: the head of a result.
Gtk::Image& toneIcon(const std::string& iconName, const std::string& tone, int size);
// A label that wraps, selectable, left-aligned unless centred.
Gtk::Label& wrappedLabel(const std::string& text, bool centred = false);

}  // namespace corvelo
