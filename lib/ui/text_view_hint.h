#pragma once
// A hint shown in an empty text view, as an entry's placeholder is: drawn in the dim colour
// where the text would begin, gone with the first character. Assistive tools read it as the
// view's description.
//
//   ui::showHintWhenEmpty(input_, tr("aichatpage.type_message"));  // again after a locale change

#include <gtkmm.h>

#include <string>

namespace corvelo::ui {

void showHintWhenEmpty(Gtk::TextView& view, const std::string& hint);
// The hint the view shows while empty ("" for none).
std::string hintOf(Gtk::TextView& view);

}  // namespace corvelo::ui
