#pragma once
// A modal dialog that a click on another window of the app closes, as a popover would:
//
//   auto dialog = std::make_unique<ExamplesDialog>();
//   ui::closeOnOutsideClick(*dialog);          // answers Gtk::RESPONSE_DELETE_EVENT
//   int response = co_await dialog->showAndWait();
//
// While a dialog is modal, GTK hands it the clicks meant for the app's windows under it; a
// dialog opened on top of it takes them in its turn.

#include "lib/ui/modal_dialog.h"

namespace corvelo::ui {

void closeOnOutsideClick(ModalDialog& dialog);

}  // namespace corvelo::ui
