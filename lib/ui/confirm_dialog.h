#pragma once
// A yes-or-no question in a small modal dialog:
//
//   ui::ConfirmRequest request{.title = tr(notes.delete_title), .message = tr(notes.delete_question),
//                              .confirmText = tr(common.actions.delete), .destructive = true};
//   bool confirmed = co_await ui::confirm(request);
//   if (!alive || !confirmed) co_return;
//
// Closing the dialog any other way answers false.

#include <string>

#include "lib/core/async/task.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo::ui {

struct ConfirmRequest {
  std::string title = {};
  std::string message = {};
  std::string confirmText = {};
  std::string cancelText = {};  // empty: the translated "common.actions.cancel"
  bool destructive = false;
};

class ConfirmDialog : public ModalDialog {
 public:
  explicit ConfirmDialog(const ConfirmRequest& request);

  Gtk::Button& confirmButton() { return *confirm_; }
  Gtk::Button& cancelButton() { return *cancel_; }

 private:
  Gtk::Label message_;
  Gtk::Button* confirm_;
  Gtk::Button* cancel_;
};

Task<bool> confirm(ConfirmRequest request);

}  // namespace corvelo::ui
