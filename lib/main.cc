// The app logic's entry, called by the engine inside the host program.
#include <gtkmm.h>

#include "embedding/app_messenger.h"
#include "embedding/applogic_abi.h"
#include "lib/screens/home/app_start.h"
#include "lib/services/auth_account_access.h"
#include "lib/services/proxy_service.h"

namespace {

// The messenger to the host lives as long as the app logic, which is the life of the process.
embedding::AppMessenger* hostMessenger = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) int corvelo_applogic_main(
    const CorveloEntryArgs* args) {
  Gtk::Main::init_gtkmm_internals();
  hostMessenger = new embedding::AppMessenger(args->messenger);
  corvelo::ProxyService::instance().setMessenger(hostMessenger);
  corvelo::ServerCoreManager::setAccountAccess(corvelo::authServiceAccountAccess());

  auto* view = Glib::wrap(GTK_CONTAINER(args->view), false);
  corvelo::spawn(corvelo::startApp(corvelo::hostStartContext(*view, *hostMessenger)));
  return 0;
}
