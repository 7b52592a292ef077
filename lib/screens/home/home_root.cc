/*
 * Builds the window content around a home page view, records itself as the process's current root,
 * and swaps in a freshly built view, with freshly made services, on request.
 */
#include "lib/screens/home/home_root.h"

#include "lib/screens/home/home_page_view.h"

namespace corvelo {
namespace {

HomeRoot* currentRoot = nullptr;

}  // namespace

HomeRoot::HomeRoot(std::function<HomePageServices()> services) : services_(std::move(services)) {
  set_name("app.root");
  currentRoot = this;
  showHomeAnew();
}

HomeRoot::~HomeRoot() {
  // Clears the shared pointer only if no later root has replaced it.
  if (currentRoot == this) currentRoot = nullptr;
}

HomeRoot* HomeRoot::current() {
  return currentRoot;
}

void HomeRoot::showHomeAnew() {
  if (home_) {
    remove();
    delete home_;  // disposes the old page with its listeners
  }
  home_ = Gtk::make_managed<HomePageView>(services_());
  add(*home_);
  home_->show();
}

}  // namespace corvelo
