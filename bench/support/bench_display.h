#pragma once
// Opens the display for a benchmark that shows widgets, once per process: GTK and gtkmm set up,
// and a window manager's check window published where none runs (see window_manager_check.h).
// False when there is no display.

namespace corvelo::bench {

bool openDisplay();

}  // namespace corvelo::bench
