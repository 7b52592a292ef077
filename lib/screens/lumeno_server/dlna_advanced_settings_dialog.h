#pragma once

#include <gtkmm.h>

#include "lib/ui/modal_dialog.h"
#include "lib/ui/validated_field.h"

namespace corvelo {

// The media server's device name and port; Save answers Gtk::RESPONSE_OK only when both pass
// their checks, each refusal shown under its field.
class DlnaAdvancedSettingsDialog : public ui::ModalDialog {
 public:
  DlnaAdvancedSettingsDialog(const std::string& deviceName, const std::string& port);
  std::string deviceName() const { return name_.text(); }
  std::string port() const { return port_.text(); }
  void save();

 private:
  Gtk::Label title_;
  ui::ValidatedField name_;
  Gtk::Label nameHelper_;
  ui::ValidatedField port_;
  Gtk::Label portHelper_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button save_;
};

}  // namespace corvelo
