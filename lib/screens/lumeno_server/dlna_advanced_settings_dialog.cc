/*
 * Builds a modal dialog with the media server's device name and port in validated fields, each
 * followed by a dim, wrapped helper line, and a Cancel and Save row. Both fields run the page
 * state's static checks and translate a returned key into its message. Save closes with OK only
 * when both checks pass, and the caller then reads the two texts back.
 */
#include "lib/screens/lumeno_server/dlna_advanced_settings_dialog.h"

#include "lib/screens/lumeno_server/dlna_server_page_state.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

DlnaAdvancedSettingsDialog::DlnaAdvancedSettingsDialog(const std::string& deviceName,
                                                       const std::string& port)
    : ModalDialog(tr("lumeno_server.dlna.advanced_settings"), 500, 360) {
  get_style_context()->add_class("dlna-settings-dialog");
  title_.set_text(tr("lumeno_server.dlna.advanced_settings"));
  title_.get_style_context()->add_class("dlna-settings-title");
  title_.set_xalign(0);
  name_.setNames("lumeno_server.settings.name", tr("lumeno_server.common.service_name"));
  name_.setText(deviceName);
  // An empty key means the value passes; only a non-empty key is translated, so a passing value
  // shows no message under its field.
  name_.setValidator([](const std::string& value) {
    std::string error = DlnaServerPageState::deviceNameError(value);
    return error.empty() ? error : tr(error);
  });
  port_.setNames("lumeno_server.settings.port", tr("lumeno_server.common.server_port"));
  port_.setText(port);
  // The digits purpose only hints the input method; the validator still does the refusing, so "80"
  // is shown as invalid because it is below 1024.
  port_.entry().set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  port_.setValidator([](const std::string& value) {
    std::string error = DlnaServerPageState::serverPortError(value);
    return error.empty() ? error : tr(error);
  });
  nameHelper_.set_text(tr("lumeno_server.common.service_name_helper"));
  portHelper_.set_text(tr("lumeno_server.dlna.server_port_helper"));
  for (Gtk::Label* helper : {&nameHelper_, &portHelper_}) {
    helper->get_style_context()->add_class("dim-label");
    helper->set_xalign(0);
    helper->set_line_wrap(true);
    helper->set_lines(2);
  }
  cancel_.set_label(tr("lumeno_server.common.cancel"));
  ui::nameControl(cancel_, "lumeno_server.settings.cancel", cancel_.get_label().raw());
  save_.set_label(tr("lumeno_server.common.save"));
  ui::nameControl(save_, "lumeno_server.settings.save", save_.get_label().raw());
  save_.get_style_context()->add_class("suggested-action");
  cancel_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CANCEL); });
  save_.signal_clicked().connect([this] { save(); });
  buttons_.set_halign(Gtk::ALIGN_END);
  buttons_.pack_start(cancel_, Gtk::PACK_SHRINK);
  buttons_.pack_start(save_, Gtk::PACK_SHRINK);

  Gtk::Box& box = content();
  box.set_spacing(8);
  box.set_border_width(20);
  // Title, fields and helpers stack from the top in this order, while the button row is packed at
  // the end so it stays at the bottom of the dialog.
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&title_, &name_, &nameHelper_, &port_, &portHelper_})
    box.pack_start(*widget, Gtk::PACK_SHRINK);
  box.pack_end(buttons_, Gtk::PACK_SHRINK);
}

void DlnaAdvancedSettingsDialog::save() {
  // Both checks run before they are combined, so a refused name still lets the port show its own
  // refusal, which a short-circuiting && would skip.
  bool nameFine = name_.validate();
  bool portFine = port_.validate();
  if (nameFine && portFine) close(Gtk::RESPONSE_OK);
}

}  // namespace corvelo
