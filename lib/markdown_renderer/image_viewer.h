#pragma once
// The full-screen viewer of an image: the picture over the dimmed window, zoomed with the
// wheel and moved by dragging; a tap anywhere or its close button closes it.

#include <gtkmm.h>

namespace corvelo::markdown {

void showImageViewer(Gtk::Widget& from, Glib::RefPtr<Gdk::Pixbuf> picture);

}  // namespace corvelo::markdown
