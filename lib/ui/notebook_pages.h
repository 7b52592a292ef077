#pragma once
// Taking pages out of a Gtk::Notebook. GTK's accessible of a page reports the page's removal
// to assistive technology while the page is already out of the notebook, and asking it for its
// name then looks up the tab label of a child the notebook no longer has: a Gtk-CRITICAL
// whenever an accessibility client listens. With the tabs hidden it asks no tab label, so the
// pages go out while the tabs are hidden.

#include <gtkmm.h>

namespace corvelo::ui {

// Removes one page; the widgets stay the caller's.
void removeNotebookPage(Gtk::Notebook& notebook, Gtk::Widget& page);
// Removes every page, for a view whose pages are its members: they must leave before the
// members die, which would take them out of the notebook loudly.
void removeNotebookPages(Gtk::Notebook& notebook);
// Removes and deletes every page a view made with new (their tab labels go with them).
void deleteNotebookPages(Gtk::Notebook& notebook);

}  // namespace corvelo::ui
