/*
 * Builds the yes-or-no dialog from a ConfirmRequest and runs it. confirm() answers true only for
 * Gtk::RESPONSE_OK, so Cancel, the close button, Escape and a dropped dialog all give false.
 */
#include "lib/ui/confirm_dialog.h"

#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo::ui {

ConfirmDialog::ConfirmDialog(const ConfirmRequest& request) : ModalDialog(request.title, 400, 160) {
  set_name("confirm_dialog");
  get_style_context()->add_class("confirm-dialog");
  message_.set_text(request.message);
  message_.set_line_wrap(true);
  message_.set_xalign(0);
  message_.set_margin_start(20);
  message_.set_margin_end(20);
  message_.set_margin_top(16);
  message_.set_margin_bottom(16);
  content().pack_start(message_, Gtk::PACK_EXPAND_WIDGET);

  // The same label serves as the button text and its accessible name.
  const std::string cancelText = request.cancelText.empty() ? tr("common.actions.cancel") : request.cancelText;
  cancel_ = add_button(cancelText, Gtk::RESPONSE_CANCEL);
  confirm_ = add_button(request.confirmText, Gtk::RESPONSE_OK);
  nameControl(*cancel_, "confirm_dialog.cancel", cancelText);
  nameControl(*confirm_, "confirm_dialog.confirm", request.confirmText);
  confirm_->get_style_context()->add_class(request.destructive ? "destructive-action" : "suggested-action");
  // For a destructive action the default answer is Cancel, not the action.
  set_default_response(request.destructive ? Gtk::RESPONSE_CANCEL : Gtk::RESPONSE_OK);
  set_size_request(400, -1);
}

Task<bool> confirm(ConfirmRequest request) {
  // The coroutine frame owns the dialog, which stays alive until showAndWait has resumed.
  auto dialog = std::make_unique<ConfirmDialog>(request);
  int response = co_await dialog->showAndWait();
  co_return response == Gtk::RESPONSE_OK;
}

}  // namespace corvelo::ui
