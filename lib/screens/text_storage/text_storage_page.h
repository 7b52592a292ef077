#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "lib/core/async/timer.h"
#include "lib/screens/text_storage/load_failed_view.h"
#include "lib/screens/text_storage/text_list_widget.h"
#include "lib/screens/text_storage/text_storage_page_state.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

// The text storage page's view: one tab per text folder, its grid below (only the grid of
// the tab shown exists), add and grid-size buttons beside the tabs. Tabs are named
// "text_storage.tab.<index>".
class TextStoragePage : public ui::PageView {
 public:
  explicit TextStoragePage(DocumentStore& store = DocumentStore::shared(),
                           Clipboard& clipboard = Clipboard::system());
  ~TextStoragePage() override;
  void applyTexts() override;

  TextStoragePageState& state() { return state_; }
  // The grid of the tab shown, if any.
  TextListWidget* grid() { return grid_; }

  Task<void> createNewTab();
  Task<void> renameTab(std::string name);
  Task<void> deleteTab(std::string name);
  Task<void> showSettingsDialog();

 private:
  void redraw();
  void rebuildTabs();
  void showGrid();
  void dropGrid();
  void showTabMenu(GdkEventButton* event, const std::string& name);

  DocumentStore& store_;
  Clipboard& clipboard_;
  TextStoragePageState state_;

  Gtk::Stack stack_;
  ui::ProgressIndicator loading_{32};
  LoadFailedView failed_{"text_storage", "dialog-error-symbolic"};
  Gtk::Box loaded_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label header_;
  Gtk::Label subheader_;
  Gtk::Notebook tabs_;
  Gtk::Box tabActions_{Gtk::ORIENTATION_HORIZONTAL, 2};
  // The buttons lie over the tab strip, beside the room the strip keeps free for them: a
  // notebook's own action widgets are left out of the accessibility tree.
  Gtk::Overlay tabsOverlay_;
  Gtk::Box tabActionsRoom_;
  ui::IconButton add_{"list-add-symbolic"};
  ui::IconButton settings_{"emblem-system-symbolic"};
  Gtk::Menu tabMenu_;
  Gtk::MenuItem renameItem_;
  Gtk::MenuItem deleteItem_;
  std::string menuFor_;
  Timer menuDelay_;

  std::vector<std::string> tabsShown_;
  TextListWidget* grid_ = nullptr;
  bool switching_ = false;  // set while the view changes the notebook's pages itself
};

}  // namespace corvelo
