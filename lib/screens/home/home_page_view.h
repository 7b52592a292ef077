#pragma once
// The home page's view: the sidebar of tool buttons (54 wide) and, beside it, the body of the
// selected page, created anew whenever it is selected and disposed when another one is.

#include <gtkmm.h>

#include <vector>

#include "lib/screens/home/home_page.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

class HomePageView : public ui::PageView {
 public:
  static constexpr int kSidebarWidth = 54;

  explicit HomePageView(HomePageServices services);
  ~HomePageView() override;

  void applyTexts() override;

  HomePage& page() { return page_; }
  // The body widget now shown (null when the selected page does not exist).
  Gtk::Widget* body() const { return body_; }

  // Opens the settings dialog; set by start-up (the settings area plugs in here).
  static void setSettingsOpener(std::function<void()> open);

 private:
  struct PageButton {
    ui::IconButton* button;
    Gtk::Box* space;  // the space below the button
    int page;
    const char* tooltipKey;
  };

  void buildSidebarFrame();
  void updateSidebar();
  PageButton makePageButton(const SidebarEntry& entry);
  void showBody();
  Gtk::Box* addSpace(int height);

  HomePage page_;
  Gtk::Box sidebar_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bodySlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::vector<PageButton> buttons_;
  ui::IconButton* settingsButton_ = nullptr;
  Gtk::Widget* body_ = nullptr;
  int bodyIndex_ = -1;
};

}  // namespace corvelo
