/*
 * Sets and reads a widget's GTK widget name and its ATK accessible name, and finds a widget by
 * widget name with a depth-first search.
 */
#include "lib/ui/control_names.h"

namespace corvelo::ui {

void nameControl(Gtk::Widget& widget, const std::string& widgetName, const std::string& accessibleName) {
  widget.set_name(widgetName);
  setAccessibleName(widget, accessibleName);
}

void setAccessibleName(Gtk::Widget& widget, const std::string& accessibleName) {
  atk_object_set_name(gtk_widget_get_accessible(widget.gobj()), accessibleName.c_str());
}

std::string accessibleNameOf(Gtk::Widget& widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
  // ATK may give no name; that reads as "".
  return name ? name : "";
}

Gtk::Widget* findControlWidget(Gtk::Widget& root, std::string_view name) {
  if (root.get_name().raw() == name) return &root;
  auto* container = dynamic_cast<Gtk::Container*>(&root);
  if (!container) return nullptr;
  // forall also reaches internal children (a dialog's content area, an overlay's layers).
  Gtk::Widget* found = nullptr;
  container->forall([&](Gtk::Widget& child) {
    // Once a match is found, the remaining children are still visited but not searched.
    if (!found) found = findControlWidget(child, name);
  });
  return found;
}

}  // namespace corvelo::ui
