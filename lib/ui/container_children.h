#pragma once
// Rows and cards a view made with new and put in a container: gtkmm does not delete a widget
// that is only removed, so a view that rebuilds its children removes and deletes them here.

#include <gtkmm.h>

namespace corvelo::ui {

inline void deleteChildren(Gtk::Container& container) {
  for (Gtk::Widget* child : container.get_children()) {
    container.remove(*child);
    delete child;
  }
}

}  // namespace corvelo::ui
