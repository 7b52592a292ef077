/*
 * Holds the main window pointer in one file-scope variable, which setMainWindow replaces and
 * mainWindow reads.
 */
#include "lib/ui/main_window.h"

namespace corvelo::ui {
namespace {

Gtk::Window* theMainWindow = nullptr;

}  // namespace

void setMainWindow(Gtk::Window* window) {
  theMainWindow = window;
}

Gtk::Window* mainWindow() {
  return theMainWindow;
}

}  // namespace corvelo::ui
