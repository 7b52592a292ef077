#pragma once
// The GdkWindow of a widget that draws and scrolls its children itself: made over its
// allocation when it is realized, and moved with it.

#include <gtkmm.h>

namespace corvelo::markdown {

// Realizes `widget` with a child window of its parent's, which receives `events` and what the
// widget asks for; the widget keeps it (and unregisters and destroys it when unrealized).
Glib::RefPtr<Gdk::Window> realizeOwnWindow(Gtk::Widget& widget, Gdk::EventMask events);

// Gives the widget its allocation and moves its window there (only when it moved: moving a
// window to where it is would have all of it drawn again). The allocation it had before.
Gtk::Allocation allocateOwnWindow(Gtk::Widget& widget, const Glib::RefPtr<Gdk::Window>& window,
                                  const Gtk::Allocation& allocation);

}  // namespace corvelo::markdown
