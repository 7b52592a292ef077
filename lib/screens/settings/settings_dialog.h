#pragma once
// The settings dialog: a rail of sections on the left (user, app settings, about) and the
// selected section's page beside it, created when selected.

#include <gtkmm.h>

#include <utility>
#include <vector>

#include "lib/ui/icon_button.h"
#include "lib/ui/locale_follower.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

class SettingsDialog : public ui::ModalDialog {
 public:
  enum Section { user = 0, appSettings = 1, about = 2 };

  SettingsDialog();

  void select(int section);
  // The rail's labels, again after a change of language.
  void applyTexts();
  int selected() const { return selected_; }
  Gtk::Widget* page() const { return page_; }
  // The sections the rail offers (the user section only once its page exists).
  std::vector<int> sections() const;

 private:
  Gtk::Widget* createPage(int section);

  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box rail_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box pageSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* page_ = nullptr;
  std::vector<std::pair<int, ui::IconButton*>> railButtons_;
  int selected_ = -1;
  ui::LocaleFollower texts_{[this] { applyTexts(); }};
};

// Opens the dialog on its first section and logs "inAPPSetting"; returns at once.
void showSettingsDialog();

}  // namespace corvelo
