#pragma once

#include <gtkmm.h>

#include "lib/screens/lumeno_server/dlna_server_page_state.h"
#include "lib/ui/after_signal.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

// The media server panel: status and address, start/stop, advanced settings, usage guide and
// the list of shared folders.
class DlnaServerPage : public Gtk::Box {
 public:
  DlnaServerPage();
  ~DlnaServerPage() override;
  void applyTexts();

 private:
  void redraw();
  void fillFolders();
  Task<void> addFolder();
  Task<void> showAdvancedSettings();

  DlnaServerPageState state_;
  Lifetime lifetime_;
  Gtk::Stack stack_;
  ui::ProgressIndicator loading_{32};
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label header_, description_;
  Gtk::Box statusCard_{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::Box left_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label statusHeading_;
  Gtk::Box badge_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image badgeIcon_;
  Gtk::Label badgeText_;
  Gtk::Box runningPanel_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label addressLabel_, address_, folderLabel_, sharedFolder_;
  Gtk::Box stoppedPanel_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label hint_, warning_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button startStop_, advanced_;
  Gtk::Box right_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label guideTitle_, guide1_, guide2_, guide3_;
  Gtk::Box foldersCard_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box foldersHeading_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label foldersTitle_;
  ui::IconButton add_{"list-add-symbolic"};
  ui::IconButton remove_{"user-trash-symbolic"};
  Gtk::ScrolledWindow foldersScroll_;
  Gtk::ListBox folders_;
  bool showing_ = false;
  // A row's own selection asks for the list anew.
  ui::RebuildAfterSignal folderRows_{[this] { fillFolders(); }};
};

// The media server tool: a tab strip with its one tab over the panel.
class LumenoServerPage : public ui::PageView {
 public:
  LumenoServerPage();
  ~LumenoServerPage() override;
  void applyTexts() override;

 private:
  Gtk::Notebook tabs_;
  Gtk::Label tabLabel_;
  DlnaServerPage dlna_;
};

}  // namespace corvelo
