#pragma once

#include <gtkmm.h>

#include "lib/screens/control_panel/control_panel.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

class ServerSelectionView;

// The control panel: the connect button with its state, the three tiles, the speed box, and
// the server picker in place of the panel while it is open.
class ControlPanelView : public ui::PageView {
 public:
  explicit ControlPanelView(TabSelection& tabs, PageServices services = PageServices::production());
  ~ControlPanelView() override;

  void applyTexts() override;

  ControlPanel& panel() { return panel_; }
  ServerSelectionView* picker() { return picker_; }

 private:
  // A pressable row with an icon, a title and a subtitle.
  struct Tile {
    Gtk::Button button;
    Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image icon;
    Gtk::Box texts{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title;
    Gtk::Label subtitle;
  };

  void build();
  void buildStatusCard();
  void buildTile(Tile& tile, const char* name);
  void buildTilesCard();
  void buildSpeedBox();
  void refresh();
  void showPicker();
  void hidePicker();
  Task<void> copyProxyCommand();

  ControlPanel panel_;
  Gtk::Overlay overlay_;
  Gtk::Stack stack_;
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Box statusCard_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Stack buttonStack_;
  Gtk::Button connectButton_;
  Gtk::Image connectIcon_;
  Gtk::Spinner spinner_;
  Gtk::Label hint_;
  Gtk::Label stateTitle_;
  Gtk::Box runningBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label runningInfo_;
  ui::IconButton copy_{"edit-copy-symbolic"};
  Gtk::Box tilesCard_{Gtk::ORIENTATION_VERTICAL};
  Tile serverTile_, modeTile_, rulesTile_;
  Gtk::Box speedBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label upload_;
  Gtk::Label download_;
  ServerSelectionView* picker_ = nullptr;
};

}  // namespace corvelo
