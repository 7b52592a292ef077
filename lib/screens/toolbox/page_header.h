#pragma once

#include <gtkmm.h>

#include <string>

namespace corvelo {

// The head of the toolbox's pages: a large bold title over a dim subtitle that wraps.
class PageHeader : public Gtk::Box {
 public:
  // The title's widget name is "<name>.title".
  explicit PageHeader(const std::string& name);
  void setTexts(const std::string& title, const std::string& subtitle);

 private:
  Gtk::Label title_;
  Gtk::Label subtitle_;
};

}  // namespace corvelo
