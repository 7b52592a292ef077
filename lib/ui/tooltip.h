#pragma once
// Tooltips. An icon-only control has no visible text, so its tooltip is also its accessible
// name; call these again from the view's applyTexts() after a locale change:
//
//   ui::setTooltip(refreshButton_, tr(servers.refresh));             // a labelled control
//   ui::setIconTooltip(copyButton_, tr(settings.about.copy_tooltip));  // an icon-only control

#include <gtkmm.h>

#include <string>

namespace corvelo::ui {

void setTooltip(Gtk::Widget& widget, const std::string& text);
void setIconTooltip(Gtk::Widget& widget, const std::string& text);

}  // namespace corvelo::ui
