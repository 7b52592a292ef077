#include "lib/screens/home/home_page_view.h"

#include <algorithm>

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
    updateSidebar();
    showBody();
  });
  page_.signalShowSettings().connect([] {
    if (settingsOpener()) settingsOpener()();
  });
  signal_map().connect([this] { page_.setMounted(true); });
  signal_unmap().connect([this] { page_.setMounted(false); });

  buildSidebarFrame();
  updateSidebar();
  showBody();
  show_all();
  page_.initState();
}

HomePageView::~HomePageView() {
  page_.dispose();
}

Gtk::Box* HomePageView::addSpace(int height) {
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_size_request(-1, height);
  sidebar_.pack_start(*space, Gtk::PACK_SHRINK);
  return space;
}

// The parts that never change: the top space, the flexible space, the settings button and the
// bottom space. Page buttons go between the top space and the flexible one.
void HomePageView::buildSidebarFrame() {
  addSpace(22);
  sidebar_.pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
  settingsButton_ = Gtk::make_managed<ui::IconButton>("emblem-system-symbolic", 24);
  settingsButton_->setName("home.sidebar.settings");
  settingsButton_->set_halign(Gtk::ALIGN_CENTER);
  settingsButton_->signal_clicked().connect([this] { page_.clickSettings(); });
  sidebar_.pack_start(*settingsButton_, Gtk::PACK_SHRINK);
  addSpace(8);
}

// Page buttons of pages that exist, in the page's order, each followed by its space. Only the
// buttons that come or go are made or deleted: the flags read at start mostly change nothing.
void HomePageView::updateSidebar() {
  std::vector<SidebarEntry> entries;
  for (const auto& entry : page_.sidebarEntries())
    if (homePageBodyFactory(entry.page)) entries.push_back(entry);
  auto listed = [&](int page) {
    return std::any_of(entries.begin(), entries.end(), [page](const SidebarEntry& e) { return e.page == page; });
  };
  for (auto it = buttons_.begin(); it != buttons_.end();) {
    if (listed(it->page)) {
      ++it;
      continue;
    }
    for (Gtk::Widget* widget : {static_cast<Gtk::Widget*>(it->button), static_cast<Gtk::Widget*>(it->space)}) {
      sidebar_.remove(*widget);
      delete widget;  // removing alone leaves a managed widget alive
    }
    it = buttons_.erase(it);
  }
  std::vector<PageButton> ordered;
  int position = 1;  // after the top space
  for (const auto& entry : entries) {
    auto found = std::find_if(buttons_.begin(), buttons_.end(), [&](const PageButton& b) { return b.page == entry.page; });
    PageButton slot = found != buttons_.end() ? *found : makePageButton(entry);
    sidebar_.reorder_child(*slot.button, position++);
    sidebar_.reorder_child(*slot.space, position++);
    ordered.push_back(slot);
  }
  const bool added = ordered.size() > buttons_.size();
  buttons_ = std::move(ordered);
  if (added) {
    applyTexts();
    sidebar_.show_all();
  }
}

HomePageView::PageButton HomePageView::makePageButton(const SidebarEntry& entry) {
  auto* button = Gtk::make_managed<ui::IconButton>(iconOfPage(entry.page), 24);
  button->setName(std::string("home.sidebar.") + entry.name);
  button->set_halign(Gtk::ALIGN_CENTER);
  const int index = entry.page;
  button->signal_clicked().connect([this, index] { page_.clickToSwitchPage(index); });
  sidebar_.pack_start(*button, Gtk::PACK_SHRINK);
  return {button, addSpace(20), entry.page, entry.tooltipKey};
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
