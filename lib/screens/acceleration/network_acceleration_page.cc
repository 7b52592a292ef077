/*
 * Lays out the acceleration frame: a fixed-width sidebar with a logo, the app name, the version
 * and one button per tab, beside a column holding the selected tab's page. Clicking a button
 * selects its index in tabs_, and the listener registered in the constructor then calls buildPage.
 * buildPage deletes the old page, builds the new one and marks the selected button. applyTexts
 * fills in translated texts and control names, and the destructor removes the listener.
 */
#include "lib/screens/acceleration/network_acceleration_page.h"

#include <algorithm>

#include "lib/screens/acceleration/acceleration_tabs.h"
#include "lib/ui/control_names.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"

namespace corvelo {
namespace {

constexpr int kSidebarWidth = 250;
constexpr int kLogoSize = 72;

// Linear search by tab index; nullptr when no tab has that index.
const AccelerationTab* tabOf(int index) {
  const auto& tabs = accelerationTabs();
  auto it = std::find_if(tabs.begin(), tabs.end(), [&](const auto& t) { return t.index == index; });
  return it == tabs.end() ? nullptr : &*it;
}

}  // namespace

NetworkAccelerationPage::NetworkAccelerationPage()
    : PageView("acceleration-page", "acceleration"),
      logo_(ui::IconButton::ImageFile{AssetBundle::root() / "assets/icons/Icon-mac-128.png"}, kLogoSize),
      pageColumn_(Gtk::ORIENTATION_VERTICAL) {
  set_orientation(Gtk::ORIENTATION_HORIZONTAL);
  buildSidebar();
  pageColumn_.set_hexpand(true);
  pageColumn_.set_vexpand(true);
  pack_start(sidebar_, Gtk::PACK_SHRINK);
  pack_start(pageColumn_, Gtk::PACK_EXPAND_WIDGET);
  // The listener ignores the index it is given; buildPage reads the selection back.
  listener_ = tabs_.addListener([this](int) { buildPage(); });
  // The first page is built directly, since no selection change has happened yet.
  buildPage();
  applyTexts();
  show_all();
}

NetworkAccelerationPage::~NetworkAccelerationPage() {
  // Removed so that a later selection change cannot call buildPage on a destroyed page.
  tabs_.removeListener(listener_);
}

void NetworkAccelerationPage::buildSidebar() {
  sidebar_.set_size_request(kSidebarWidth, -1);
  sidebar_.get_style_context()->add_class("acceleration-sidebar");
  logo_.setName("acceleration.logo");
  logo_.set_halign(Gtk::ALIGN_CENTER);
  logo_.signal_clicked().connect([this] { clickToHomeURLPage(); });
  appName_.get_style_context()->add_class("acceleration-app-name");
  version_.set_text(kVersionText);
  version_.get_style_context()->add_class("dim-label");
  sidebar_.pack_start(logo_, Gtk::PACK_SHRINK);
  sidebar_.pack_start(appName_, Gtk::PACK_SHRINK);
  sidebar_.pack_start(version_, Gtk::PACK_SHRINK);
  sidebar_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK, 8);
  for (const AccelerationTab& tab : accelerationTabs()) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(tab.iconName, Gtk::ICON_SIZE_BUTTON);
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    box->pack_start(*icon, Gtk::PACK_SHRINK);
    box->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    button->add(*box);
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("acceleration-tab");
    int index = tab.index;
    button->signal_clicked().connect([this, index] { tabs_.select(index); });
    sidebar_.pack_start(*button, Gtk::PACK_SHRINK);
    // Keeps the button and label so that applyTexts and markSelectedTab can reach them; the
    // widgets themselves belong to the sidebar.
    tabButtons_.push_back({tab.index, tab.labelKey, button, label});
  }
}

void NetworkAccelerationPage::applyTexts() {
  ui::setIconTooltip(logo_, tr("network_acceleration.click_to_home"));
  appName_.set_text(tr("appName"));
  for (auto& tab : tabButtons_) {
    std::string text = tr(tab.labelKey);
    tab.label->set_text(text);
    // Strips the "network_acceleration." prefix that the keys share:
    // "network_acceleration.sidebar.toolbox" names the control "acceleration.sidebar.toolbox".
    std::string name = std::string(tab.labelKey).substr(std::string("network_acceleration.").size());
    ui::nameControl(*tab.button, "acceleration." + name, text);
  }
}

void NetworkAccelerationPage::markSelectedTab() {
  for (auto& tab : tabButtons_) {
    auto style = tab.button->get_style_context();
    if (tab.index == tabs_.selected()) {
      style->add_class("selected");
    } else {
      style->remove_class("selected");
    }
  }
}

// The page of the selected tab, built anew; an index without a tab shows the control panel.
void NetworkAccelerationPage::buildPage() {
  delete page_;  // leaves the column and ends the page's timers and waits
  page_ = nullptr;
  const AccelerationTab* tab = tabOf(tabs_.selected());
  // Falls back to the control panel when the selected index has no tab.
  if (!tab) tab = tabOf(TabSelection::kControlPanel);
  page_ = tab->makePage(tabs_);
  pageColumn_.pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  page_->show_all();
  markSelectedTab();
}

void NetworkAccelerationPage::clickToHomeURLPage() {
  // The desktop's default browser, asynchronously; nothing is reported when none opens.
  g_app_info_launch_default_for_uri_async(kHomeUrl, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvelo
