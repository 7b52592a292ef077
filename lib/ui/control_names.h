#pragma once
// One call gives a control both of its names: the widget name ("page.control", such as
// "home.sidebar.ai_chat") that view tests find it by, and the accessible name that
// accessibility tools read (its visible text, or for an icon-only control its tooltip).
//
//   ui::nameControl(saveButton_, "notes.save_button", tr(notes.save));
//   auto* button = ui::findControl<Gtk::Button>(*window, "notes.save_button");  // in tests

#include <gtkmm.h>

#include <string>
#include <string_view>

namespace corvelo::ui {

void nameControl(Gtk::Widget& widget, const std::string& widgetName, const std::string& accessibleName);

// Only the accessible name (a text change after a locale switch).
void setAccessibleName(Gtk::Widget& widget, const std::string& accessibleName);
std::string accessibleNameOf(Gtk::Widget& widget);

// The first widget under root (root included, depth first) whose widget name is name.
Gtk::Widget* findControlWidget(Gtk::Widget& root, std::string_view name);

template <typename W>
W* findControl(Gtk::Widget& root, std::string_view name) {
  return dynamic_cast<W*>(findControlWidget(root, name));
}

}  // namespace corvelo::ui
