/*
 * Builds the settings dialog as a row of a narrow icon rail and a page slot, with one rail button
 * per offered section. Selecting a section swaps the slot's page for a newly created one and marks
 * only that section's button as selected. Rail tooltips come from kRail, and applyTexts sets them
 * again when the language changes.
 */
#include "lib/screens/settings/settings_dialog.h"

#include "lib/controllers/theme_controller.h"
#include "lib/controllers/translation_controller.h"
#include "lib/screens/settings/about_page_view.h"
#include "lib/screens/settings/app_settings_view.h"
#include "lib/screens/settings/settings_sections.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/shell/service_registry.h"
#include "lib/ui/control_names.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

struct RailEntry {
  const char* icon;
  const char* name;  // the widget's name and the translation key of its label
};

// kRail is indexed by the Section value, so its entries must stay in the order user, app settings,
// about.
constexpr RailEntry kRail[] = {{"avatar-default-symbolic", "settings.rail.user"},
                               {"emblem-system-symbolic", "settings.rail.app_settings"},
                               {"dialog-information-symbolic", "settings.rail.about"}};

Task<void> runSettingsDialog() {
  // The dialog lives in this frame until showAndWait completes, and is destroyed when the
  // coroutine ends.
  auto dialog = std::make_unique<SettingsDialog>();
  co_await dialog->showAndWait();
}

}  // namespace

SettingsDialog::SettingsDialog() : ModalDialog("", 760, 720) {
  set_name("settings_dialog");
  get_style_context()->add_class("settings-dialog");
  rail_.set_size_request(60, -1);
  rail_.get_style_context()->add_class("settings-nav");
  rail_.set_margin_top(12);
  auto* header = Gtk::make_managed<Gtk::Image>();
  header->set_from_icon_name("preferences-system-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  rail_.pack_start(*header, Gtk::PACK_SHRINK);
  rail_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  // Buttons are created only for the listed sections, so the rail has no user button when that
  // section is not offered.
  for (int section : sections()) {
    const RailEntry& entry = kRail[section];
    auto* button = Gtk::make_managed<ui::IconButton>(entry.icon, 20);
    button->setName(entry.name);
    button->set_halign(Gtk::ALIGN_CENTER);
    button->signal_clicked().connect([this, section] { select(section); });
    rail_.pack_start(*button, Gtk::PACK_SHRINK);
    railButtons_.emplace_back(section, button);
  }
  pageSlot_.set_hexpand(true);
  row_.pack_start(rail_, Gtk::PACK_SHRINK);
  row_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
  row_.pack_start(pageSlot_, Gtk::PACK_EXPAND_WIDGET);
  content().pack_start(row_, Gtk::PACK_EXPAND_WIDGET);
  // selected_ starts at -1, so this first select always builds a page.
  select(sections().front());
  applyTexts();
  row_.show_all();
}

void SettingsDialog::applyTexts() {
  for (auto& [section, button] : railButtons_) button->setTooltipText(tr(kRail[section].name));
}

std::vector<int> SettingsDialog::sections() const {
  std::vector<int> list;
  // The user section is offered only when userProfileSectionFactory returns a callable.
  if (userProfileSectionFactory()) list.push_back(user);
  list.push_back(appSettings);
  list.push_back(about);
  return list;
}

void SettingsDialog::select(int section) {
  // Choosing the section already shown keeps its page. Any other choice removes the current page
  // before the new one is built.
  if (section == selected_ && page_) return;
  if (page_) {
    pageSlot_.remove(*page_);
    delete page_;
  }
  selected_ = section;
  for (auto& [entry, button] : railButtons_) {
    if (entry == section) {
      button->get_style_context()->add_class("selected");
    } else {
      button->get_style_context()->remove_class("selected");
    }
  }
  page_ = createPage(section);
  pageSlot_.pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  page_->show_all();
}

Gtk::Widget* SettingsDialog::createPage(int section) {
  // A user section without a factory falls through to the app settings page, as does any section
  // other than about.
  if (section == user)
    if (auto create = userProfileSectionFactory()) return create();
  if (section == about) return Gtk::make_managed<AboutPageView>();
  return Gtk::make_managed<AppSettingsView>(ServiceRegistry::find<TranslationController>(),
                                            ServiceRegistry::find<ThemeController>());
}

void showSettingsDialog() {
  EventLoggingService::instance().logEvent("inAPPSetting");
  spawn(runSettingsDialog());
}

}  // namespace corvelo
