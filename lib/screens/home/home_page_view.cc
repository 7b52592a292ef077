#include "lib/screens/home/home_page_view.h"

#include "lib/screens/home/home_page_bodies.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

std::function<void()>& settingsOpener() {
  static std::function<void()> open;
  return open;
}

const char* iconOfPage(int page) {
  static const char* const icons[homePageCount] = {
      "network-vpn-symbolic",          "user-available-symbolic",
      "folder-remote-symbolic",        "document-edit-symbolic",
      "folder-documents-symbolic",     "accessories-calculator-symbolic",
      "preferences-desktop-locale-symbolic", "user-trash-symbolic"};
  return page >= 0 && page < homePageCount ? icons[page] : "image-missing-symbolic";
}

}  // namespace

void HomePageView::setSettingsOpener(std::function<void()> open) {
  settingsOpener() = std::move(open);
}

HomePageView::HomePageView(HomePageServices services) : PageView("home-page", "home"), page_(std::move(services)) {
  sidebar_.set_size_request(kSidebarWidth, -1);
  sidebar_.get_style_context()->add_class("home-sidebar");
  sidebar_.set_name("home.sidebar");
  bodySlot_.set_hexpand(true);
  bodySlot_.set_vexpand(true);
  bodySlot_.set_name("home.body");
  row_.pack_start(sidebar_, Gtk::PACK_SHRINK);
  row_.pack_start(bodySlot_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(row_, Gtk::PACK_EXPAND_WIDGET);

  page_.signalRebuild().connect([this] {
    rebuildSidebar();
    showBody();
  });
  page_.signalShowSettings().connect([] {
    if (settingsOpener()) settingsOpener()();
  });
  signal_map().connect([this] { page_.setMounted(true); });
  signal_unmap().connect([this] { page_.setMounted(false); });

  rebuildSidebar();
  showBody();
  show_all();
  page_.initState();
}

HomePageView::~HomePageView() {
  page_.dispose();
}

void HomePageView::addSpace(int height) {
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_size_request(-1, height);
  sidebar_.pack_start(*space, Gtk::PACK_SHRINK);
}

// Page buttons of pages that exist, in the page's order; the settings button at the bottom.
void HomePageView::rebuildSidebar() {
  for (auto* child : sidebar_.get_children()) {
    sidebar_.remove(*child);
    delete child;  // removing alone leaves a managed widget alive
  }
  buttons_.clear();
  addSpace(22);
  bool first = true;
  for (const auto& entry : page_.sidebarEntries()) {
    if (!homePageBodyFactory(entry.page)) continue;
    if (!first) addSpace(20);
    first = false;
    auto* button = Gtk::make_managed<ui::IconButton>(iconOfPage(entry.page), 24);
    button->setName(std::string("home.sidebar.") + entry.name);
    button->set_halign(Gtk::ALIGN_CENTER);
    const int index = entry.page;
    button->signal_clicked().connect([this, index] { page_.clickToSwitchPage(index); });
    sidebar_.pack_start(*button, Gtk::PACK_SHRINK);
    buttons_.push_back({button, entry.tooltipKey});
  }
  if (!first) addSpace(20);
  auto* flexible = Gtk::make_managed<Gtk::Box>();
  sidebar_.pack_start(*flexible, Gtk::PACK_EXPAND_WIDGET);
  settingsButton_ = Gtk::make_managed<ui::IconButton>("emblem-system-symbolic", 24);
  settingsButton_->setName("home.sidebar.settings");
  settingsButton_->set_halign(Gtk::ALIGN_CENTER);
  settingsButton_->signal_clicked().connect([this] { page_.clickSettings(); });
  sidebar_.pack_start(*settingsButton_, Gtk::PACK_SHRINK);
  addSpace(8);
  applyTexts();
  sidebar_.show_all();
}

void HomePageView::showBody() {
  if (bodyIndex_ == page_.selectedIndex() && body_) return;
  if (body_) {
    bodySlot_.remove(*body_);
    delete body_;  // disposed: its timers, waits and listeners end here
  }
  body_ = nullptr;
  bodyIndex_ = page_.selectedIndex();
  if (auto create = homePageBodyFactory(bodyIndex_)) {
    body_ = create();
    body_->set_hexpand(true);
    body_->set_vexpand(true);
    bodySlot_.pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
    // Each page shows its own children; showing them all here would bring back what the page
    // hides for its state (the shredder's start button with nothing selected, for one).
    body_->show();
  }
}

void HomePageView::applyTexts() {
  for (const auto& entry : buttons_) entry.button->setTooltipText(tr(entry.tooltipKey));
  if (settingsButton_) settingsButton_->setTooltipText(tr("aichatpage.settings"));
}

}  // namespace corvelo
