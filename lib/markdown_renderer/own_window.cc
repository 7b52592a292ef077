/*
 * Gives a widget a GdkWindow of its own, a child of its parent's window, and keeps that window
 * over the widget's allocation. realizeOwnWindow creates and registers the window at realize time.
 * allocateOwnWindow records each new allocation, and it moves the window only once one exists, so
 * an allocation before realizing just sets the allocation.
 */
#include "lib/markdown_renderer/own_window.h"

namespace corvelo::markdown {

Glib::RefPtr<Gdk::Window> realizeOwnWindow(Gtk::Widget& widget, Gdk::EventMask events) {
  GtkWidget* raw = widget.gobj();
  gtk_widget_set_realized(raw, TRUE);
  const Gtk::Allocation allocation = widget.get_allocation();
  GdkWindowAttr attributes{};
  attributes.x = allocation.get_x();
  attributes.y = allocation.get_y();
  attributes.width = allocation.get_width();
  attributes.height = allocation.get_height();
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(raw);
  // Exposure is always added so the window gets draw events, along with whatever the widget and
  // the caller ask for.
  attributes.event_mask = gtk_widget_get_events(raw) | GDK_EXPOSURE_MASK | events;
  auto window = Gdk::Window::create(widget.get_parent_window(), &attributes,
                                    GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  // The widget takes a reference of its own.
  gtk_widget_set_window(raw, GDK_WINDOW(g_object_ref(window->gobj())));
  // Registering makes GTK deliver the events of this window to the widget.
  gtk_widget_register_window(raw, window->gobj());
  return window;
}

Gtk::Allocation allocateOwnWindow(Gtk::Widget& widget, const Glib::RefPtr<Gdk::Window>& window,
                                  const Gtk::Allocation& allocation) {
  const Gtk::Allocation before = widget.get_allocation();
  gtk_widget_set_allocation(widget.gobj(), allocation.gobj());
  // A null window (not yet realized) or an unchanged rectangle leaves the window where it is.
  if (window && (before.get_x() != allocation.get_x() || before.get_y() != allocation.get_y() ||
                 before.get_width() != allocation.get_width() ||
                 before.get_height() != allocation.get_height()))
    window->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                        allocation.get_height());
  return before;
}

}  // namespace corvelo::markdown
