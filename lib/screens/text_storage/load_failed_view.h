#pragma once

#include <gtkmm.h>

#include <string>

namespace corvelo {

// What a load that failed shows: an icon, a bold line, the failure's text and a retry
// button (named "<name>.retry"; its text is text_storage.retry).
class LoadFailedView : public Gtk::Box {
 public:
  LoadFailedView(const std::string& name, const std::string& iconName);

  void setFailure(const std::string& title, const std::string& text);
  void applyTexts();
  Glib::SignalProxy<void> signalRetry() { return retry_.signal_clicked(); }

 private:
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Label text_;
  Gtk::Button retry_;
};

}  // namespace corvelo
