/*
 * Lists the acceleration frame's tabs, each with a factory that builds its page as a managed
 * widget; only the control panel's factory hands its page the frame's tab selection.
 */
#include "lib/screens/acceleration/acceleration_tabs.h"

#include "lib/screens/accelerator_settings/accelerator_settings_view.h"
#include "lib/screens/control_panel/control_panel_view.h"
#include "lib/screens/rule_editor/rule_editor_view.h"
#include "lib/screens/toolbox/app_download/app_download_page_view.h"
#include "lib/screens/toolbox/toolbox_page_view.h"

namespace corvelo {

const std::vector<AccelerationTab>& accelerationTabs() {
  // Built once on first call and kept for the program's life, so the returned reference and the
  // label and icon pointers stay valid. A selection names a tab by its index field, not by its
  // position here.
  static const std::vector<AccelerationTab> tabs{
      {TabSelection::kControlPanel, "network_acceleration.sidebar.control_panel",
       "network-wireless-symbolic",
       [](TabSelection& tabs) { return Gtk::make_managed<ControlPanelView>(tabs); }},
      {TabSelection::kRuleEditor, "network_acceleration.sidebar.rule_editor",
       "view-list-symbolic", [](TabSelection&) { return Gtk::make_managed<RuleEditorView>(); }},
      {TabSelection::kNetworkSettings, "network_acceleration.sidebar.network_settings",
       "preferences-system-network-symbolic",
       [](TabSelection&) { return Gtk::make_managed<AcceleratorSettingsView>(); }},
      {TabSelection::kToolbox, "network_acceleration.sidebar.toolbox",
       "applications-utilities-symbolic",
       [](TabSelection&) { return Gtk::make_managed<ToolboxPageView>(); }},
      {TabSelection::kAppDownload, "network_acceleration.sidebar.app_download",
       "folder-download-symbolic",
       [](TabSelection&) { return Gtk::make_managed<AppDownloadPageView>(); }},
  };
  return tabs;
}

}  // namespace corvelo
