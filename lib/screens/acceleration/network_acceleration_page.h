#pragma once

#include <gtkmm.h>

#include <vector>

#include "lib/screens/acceleration/tab_selection.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

// The acceleration tool: a sidebar of tabs and the page of the selected one. Each visit to a
// tab builds its page anew; the frame itself holds no acceleration logic.
class NetworkAccelerationPage : public ui::PageView {
 public:
  // The product's web site, opened by the logo.
  static constexpr const char* kHomeUrl = "https://www.corvelo.com/";
  static constexpr const char* kVersionText = "2.2.0";

  NetworkAccelerationPage();
  ~NetworkAccelerationPage() override;

  void applyTexts() override;

  TabSelection& tabs() { return tabs_; }
  Gtk::Widget* currentPage() { return page_; }

 private:
  void buildSidebar();
  void buildPage();
  void markSelectedTab();
  void clickToHomeURLPage();

  TabSelection tabs_;
  int listener_ = 0;
  Gtk::Box sidebar_{Gtk::ORIENTATION_VERTICAL, 4};
  ui::IconButton logo_;
  Gtk::Label appName_;
  Gtk::Label version_;
  struct TabButton {
    int index;
    const char* labelKey;
    Gtk::Button* button;
    Gtk::Label* label;
  };
  std::vector<TabButton> tabButtons_;
  Gtk::Box pageColumn_;
  Gtk::Widget* page_ = nullptr;
};

}  // namespace corvelo
