#pragma once
// A modal dialog of a given size, transient for the main window. A dialog class derives
// from it, fills content() and awaits its answer; the awaiting coroutine owns the dialog:
//
//   auto dialog = std::make_unique<AboutDialog>();       // : ui::ModalDialog(title, 520, 480)
//   int response = co_await dialog->showAndWait();       // the dialog stays alive until here
//   if (!alive) co_return;                                // the view's LifetimeToken
//
// close(response) ends the wait (a button, an operation that finished); the window's close
// button and Escape answer Gtk::RESPONSE_DELETE_EVENT. While the dialog is shown, snackbars
// appear inside it: the main window's would lie under the dialog.

#include <gtkmm.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/task.h"
#include "lib/ui/snackbar.h"

namespace corvelo::ui {

class ModalDialog : public Gtk::Dialog {
 public:
  ModalDialog(const std::string& title, int width, int height);
  ~ModalDialog() override;

  // The area a dialog class fills (a vertical box).
  Gtk::Box& content() { return body_; }

  // Shows the dialog and answers the response it closes with. Await it once.
  Task<int> showAndWait();
  // Hides the dialog and answers the wait with response.
  void close(int response);

  bool waiting() const { return waiter_ != nullptr; }

 private:
  struct Wait;
  void on_response(int response) override;

  std::shared_ptr<Wait> waiter_;
  SnackbarHost notices_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace corvelo::ui
