/*
 * Wraps a switch so that code can set its state without firing the toggled signal.
 */
#include "lib/ui/toggle_switch.h"

namespace corvelo::ui {

ToggleSwitch::ToggleSwitch() {
  set_valign(Gtk::ALIGN_CENTER);
  property_active().signal_changed().connect([this] {
    if (!quiet_) toggled_.emit(get_active());
  });
}

void ToggleSwitch::setOn(bool on) {
  // The flag is set only for the duration of set_active, and the signal handler checks it.
  quiet_ = true;
  set_active(on);
  quiet_ = false;
}

}  // namespace corvelo::ui
