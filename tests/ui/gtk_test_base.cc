/*
 * Sets up GTK for each view test and skips the test when no display opens. Tests can also run
 * pending main-loop work and send a mouse press through GTK's own event dispatch.
 */
#include "gtk_test_base.h"

namespace corvelo::testing {

void GtkTest::SetUp() {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Gtk::Main::init_gtkmm_internals();
}

void GtkTest::drainEvents() {
  // The cap of 1000 rounds keeps a source that reschedules itself forever from hanging the test.
  for (int i = 0; i < 1000 && Glib::MainContext::get_default()->iteration(false); ++i) {
  }
}

void pressOn(Gtk::Window& window) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->button.button = 1;
  event->button.x = event->button.y = 5;
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace corvelo::testing
