/*
 * Builds the loading dialog's body: the spinner and wrapped text packed from the top, the cancel
 * button packed at the end, with names derived from name.
 */
#include "lib/screens/toolbox/loading_dialog.h"

#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

LoadingDialog::LoadingDialog(const std::string& name, const std::string& text)
    : ModalDialog(text, 320, 160) {
  set_name(name);
  get_style_context()->add_class("toolbox-dialog");
  spinner_.set_size_request(32, 32);
  spinner_.start();
  text_.set_text(text);
  text_.set_name(name + ".text");
  text_.set_line_wrap(true);
  text_.set_justify(Gtk::JUSTIFY_CENTER);
  std::string cancel = tr("network_acceleration.toolbox.cancel");
  cancel_.set_label(cancel);
  ui::nameControl(cancel_, name + ".cancel", cancel);
  cancel_.set_halign(Gtk::ALIGN_CENTER);
  // Closing with RESPONSE_CANCEL ends showAndWait before the work is done, so whileLoading fires
  // its cancel token and answers none.
  cancel_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CANCEL); });
  content().set_spacing(12);
  content().set_border_width(20);
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&spinner_, &text_})
    content().pack_start(*part, Gtk::PACK_SHRINK);
  content().pack_end(cancel_, Gtk::PACK_SHRINK);
}

}  // namespace corvelo
