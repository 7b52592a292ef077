#pragma once
// The settings dialog's user section is the user profile page; its area adds the one line
// that creates it (a managed widget, without arguments). Until then the dialog has no user
// entry and opens on the app settings.

#include <gtkmm.h>

#include <functional>

namespace corvelo {

std::function<Gtk::Widget*()> userProfileSectionFactory();

}  // namespace corvelo
