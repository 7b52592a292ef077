/*
 * Builds the alert window: the title row with its close button above a markdown view of sourceUrl,
 * laid out with 16-pixel insets inside a scroller. The texts are set here and again through
 * applyTexts on every locale change.
 */
#include "lib/dialogs/update/alert_dialog.h"

#include "lib/utils/app_translations.h"

namespace corvelo {

AlertDialog::AlertDialog(const std::string& sourceUrl)
    : ModalDialog("", 500, 360), content_(std::nullopt, sourceUrl, "Load failed", markdown::Insets::all(16)) {
  set_name("alert_dialog");
  get_style_context()->add_class("alert-dialog");
  // The close button ends the dialog with RESPONSE_CLOSE.
  header_.closeButton().signal_clicked().connect([this] { close(Gtk::RESPONSE_CLOSE); });
  header_.placeAtTopOf(content());
  content_.set_name("alert_dialog.content");
  // The dialog keeps its size: a long alert scrolls, a wide one wraps.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  scroller_.add(content_);
  content().pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  content().show_all();
}

void AlertDialog::applyTexts() {
  // Runs again on every locale change through texts_, so the title and the close label follow the
  // language.
  header_.setTexts(tr("import_message"), tr("auth.login.close"));
}

}  // namespace corvelo
