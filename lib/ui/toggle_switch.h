#pragma once
// An on/off switch whose signalToggled fires for the user's flips only; setOn() shows a
// state without echoing it:
//
//   ui::ToggleSwitch darkMode_;
//   ui::nameControl(darkMode_, "settings.dark_mode", tr(settings.dark_mode));
//   darkMode_.setOn(theme.isDarkMode());
//   darkMode_.signalToggled().connect([this](bool on) { ... });

#include <gtkmm.h>

namespace corvelo::ui {

class ToggleSwitch : public Gtk::Switch {
 public:
  ToggleSwitch();

  void setOn(bool on);
  bool isOn() const { return get_active(); }

  sigc::signal<void(bool)>& signalToggled() { return toggled_; }

 private:
  bool quiet_ = false;
  sigc::signal<void(bool)> toggled_;
};

}  // namespace corvelo::ui
