#pragma once
// The app's one window, for the parts of the UI layer that need it without a widget at hand:
// dialogs are transient for it and snackbars appear at its bottom. Start-up sets it once.

#include <gtkmm.h>

namespace corvelo::ui {

void setMainWindow(Gtk::Window* window);
// Null before start-up has set it (and in tests that set none).
Gtk::Window* mainWindow();

}  // namespace corvelo::ui
