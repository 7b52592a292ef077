/*
 * Shows an update offer and routes every control through control. The header's close button,
 * later, update-now and the window's own close all go this way. control asks the update service's
 * handler and closes the dialog only when the handler returns true. The delete event is swallowed,
 * and on_response turns it into the close control, so the handler alone decides whether the window
 * goes. applyTexts fills each label from the offer and the translations, and runs again on every
 * locale change.
 */
#include "lib/dialogs/update/update_dialog.h"

#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

UpdateDialog::UpdateDialog(UpdateOffer offer, UpdatePresenter::ControlHandler onControl)
    : ModalDialog("", 500, 360), offer_(std::move(offer)), onControl_(std::move(onControl)) {
  set_name("update_dialog");
  get_style_context()->add_class("update-dialog");
  // A click does not close the window directly; control lets the handler decide.
  header_.closeButton().signal_clicked().connect([this] { control(UpdateDialogControl::close); });
  // The response handler has decided by now; the window itself never goes by its own close.
  signal_delete_event().connect([](GdkEventAny*) { return true; });

  icon_.set_from_icon_name("software-update-available-symbolic", Gtk::ICON_SIZE_DIALOG);
  // The pixel size replaces the size that ICON_SIZE_DIALOG would give.
  icon_.set_pixel_size(48);
  version_.set_name("update_dialog.version");
  version_.get_style_context()->add_class("update-version");
  message_.set_name("update_dialog.message");
  message_.set_line_wrap(true);
  message_.set_xalign(0);
  message_.set_yalign(0);
  message_.set_selectable(true);
  message_.get_style_context()->add_class("update-message");
  messageScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  messageScroll_.get_style_context()->add_class("update-message-box");
  messageScroll_.add(message_);
  later_.signal_clicked().connect([this] { control(UpdateDialogControl::later); });
  updateNow_.signal_clicked().connect([this] { control(UpdateDialogControl::updateNow); });
  updateNow_.get_style_context()->add_class("suggested-action");
  buttons_.set_halign(Gtk::ALIGN_CENTER);
  buttons_.pack_start(later_, Gtk::PACK_SHRINK);
  buttons_.pack_start(updateNow_, Gtk::PACK_SHRINK);

  body_.set_border_width(16);
  body_.pack_start(icon_, Gtk::PACK_SHRINK);
  body_.pack_start(version_, Gtk::PACK_SHRINK);
  body_.pack_start(messageScroll_, Gtk::PACK_EXPAND_WIDGET);
  body_.pack_start(buttons_, Gtk::PACK_SHRINK);
  header_.placeAtTopOf(content());
  content().pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  content().show_all();
}

void UpdateDialog::applyTexts() {
  header_.setTexts(offer_.title, tr("auth.login.close"));
  version_.set_text(tr("update_service.new_version") + ": " + offer_.version);
  message_.set_text(offer_.message);
  later_.set_label(tr("update_service.later"));
  updateNow_.set_label(tr("update_service.update_now"));
  // Runs after set_label, so nameControl receives the label in the current language.
  ui::nameControl(later_, "update_dialog.later", later_.get_label());
  ui::nameControl(updateNow_, "update_dialog.update_now", updateNow_.get_label());
}

void UpdateDialog::control(UpdateDialogControl which) {
  // With no handler, or one that answers false, the dialog stays open.
  if (onControl_ && onControl_(which)) close(Gtk::RESPONSE_CLOSE);
}

void UpdateDialog::on_response(int response) {
  // The window's close (or Escape) is the close button: a forced offer stays until the end.
  if (response == Gtk::RESPONSE_DELETE_EVENT) {
    control(UpdateDialogControl::close);
  } else {
    // Any other response closes the dialog directly, with that response.
    close(response);
  }
}

}  // namespace corvelo
