#pragma once
// The about page: the app's icon, name, version and rights notice over four sections of
// text; the last section's text can be copied.

#include <gtkmm.h>

#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

class AboutPageView : public ui::PageView {
 public:
  AboutPageView();
  void applyTexts() override;

 private:
  struct Section {
    const char* titleKey;
    const char* contentKey;
    Gtk::Label title;
    Gtk::Label content;
  };

  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label title_;
  Gtk::Image icon_;
  Gtk::Label name_;
  Gtk::Label version_;
  Gtk::Label copyright_;
  Section sections_[4];
  ui::IconButton copy_{"edit-copy-symbolic"};
};

}  // namespace corvelo
