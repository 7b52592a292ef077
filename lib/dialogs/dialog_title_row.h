#pragma once
// The top row of the app's own dialogs: a bold title that takes the width and a close
// button at the right end (its tooltip is its accessible name).
//
//   ui::DialogTitleRow header_{"update_dialog"};   // "update_dialog.title", "update_dialog.close"
//   header_.setTexts(tr(update_service.update_available_title), tr(auth.login.close));
//   header_.closeButton().signal_clicked().connect([this] { ... });
//   header_.placeAtTopOf(content());

#include <gtkmm.h>

#include <string>

#include "lib/ui/icon_button.h"

namespace corvelo {

class DialogTitleRow : public Gtk::Box {
 public:
  explicit DialogTitleRow(const std::string& namePrefix);

  void setTexts(const std::string& title, const std::string& closeTooltip);
  // Puts the row and a divider under it at the top of a dialog's content.
  void placeAtTopOf(Gtk::Box& content);
  Gtk::Label& title() { return title_; }
  ui::IconButton& closeButton() { return close_; }

 private:
  Gtk::Label title_;
  ui::IconButton close_{"window-close-symbolic", 16};
};

}  // namespace corvelo
