// The app logic's entry, called by the engine inside the host program.
#include <gtkmm.h>

#include "embedding/applogic_abi.h"

extern "C" __attribute__((visibility("default"))) int corvelo_applogic_main(
    const CorveloEntryArgs* args) {
  Gtk::Main::init_gtkmm_internals();
  auto* view = Glib::wrap(GTK_CONTAINER(args->view), false);
  auto* label = Gtk::make_managed<Gtk::Label>("Corvelo");
  label->set_name("applogic-root");
  view->add(*label);
  view->show_all();
  return 0;
}
