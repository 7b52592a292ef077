#pragma once
// The window's content: the snackbar host with the home page inside. The home page can be
// shown anew (after an account deletion the user profile does so): the old page is disposed
// with its listeners and a fresh one goes through the same start.

#include <gtkmm.h>

#include "lib/screens/home/home_page.h"
#include "lib/ui/snackbar.h"

namespace corvelo {

class HomePageView;

class HomeRoot : public ui::SnackbarHost {
 public:
  explicit HomeRoot(std::function<HomePageServices()> services);
  ~HomeRoot() override;

  void showHomeAnew();
  HomePageView* homePage() const { return home_; }

  // The root in this process (null before start-up made it).
  static HomeRoot* current();

 private:
  std::function<HomePageServices()> services_;
  HomePageView* home_ = nullptr;
};

}  // namespace corvelo
