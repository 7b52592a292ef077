/*
 * Closes a modal dialog when a button press lands on any window other than the dialog's own
 * toplevel.
 */
#include "lib/ui/outside_click.h"

namespace corvelo::ui {

void closeOnOutsideClick(ModalDialog& dialog) {
  dialog.signal_button_press_event().connect(
      [&dialog](GdkEventButton* event) {
        auto own = dialog.get_window();
        if (!own || !event->window) return false;
        // A press inside the dialog, or inside one of its child windows, is left to normal
        // handling.
        if (gdk_window_get_toplevel(event->window) == own->gobj()) return false;
        dialog.close(Gtk::RESPONSE_DELETE_EVENT);
        return true;
      },
      false);
}

}  // namespace corvelo::ui
