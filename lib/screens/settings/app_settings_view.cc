/*
 * Lays out the app settings page as a title, a section title and five tiles, each a row of icon,
 * wrapped texts and trailing control. Each control is bound to an AppSettings action. State flows
 * back one way: AppSettings' changed signal and the theme controller's changed signal both call
 * showState, which pushes the current values into the controls. applyTexts fills every string and
 * rebuilds both dropdowns' items in the current language.
 */
#include "lib/screens/settings/app_settings_view.h"

#include "lib/controllers/theme_controller.h"
#include "lib/controllers/translation_controller.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

AppSettingsView::AppSettingsView(TranslationController& translations, ThemeController& theme)
    : PageView("app-settings-page", "settings.app"), settings_(translations, theme) {
  set_spacing(12);
  set_margin_start(24);
  set_margin_end(24);
  set_margin_top(24);
  pageTitle_.set_xalign(0);
  pageTitle_.get_style_context()->add_class("settings-page-title");
  sectionTitle_.set_xalign(0);
  sectionTitle_.get_style_context()->add_class("settings-section-title");
  pack_start(pageTitle_, Gtk::PACK_SHRINK);
  pack_start(sectionTitle_, Gtk::PACK_SHRINK);
  // Tiles appear in the order of these calls, since each addTile packs its row at the end of the
  // page.
  addTile(hideOnTrayTile_, "go-down-symbolic", hideOnTray_, "settings.app.hide_on_tray");
  addTile(startMaxTile_, "view-fullscreen-symbolic", startMax_, "settings.app.start_max_window");
  addTile(darkModeTile_, "weather-clear-night-symbolic", darkMode_, "settings.app.dark_mode");
  addTile(schemeTile_, "applications-graphics-symbolic", scheme_, "settings.app.theme_scheme");
  addTile(languageTile_, "preferences-desktop-locale-symbolic", language_, "settings.app.language");
  languageTile_.title.get_style_context()->add_class("settings-language-title");
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  hideOnTray_.signalToggled().connect([this](bool on) { spawn(settings_.setHideOnTray(on)); });
  startMax_.signalToggled().connect([this](bool on) { spawn(settings_.setStartMaximised(on)); });
  // The switch's new value is unused: dark mode is flipped, and showState then sets the switch
  // from the theme's state.
  darkMode_.signalToggled().connect([this](bool) { settings_.toggleDarkMode(); });
  scheme_.signalSelected().connect([this](const std::string& name) { settings_.chooseScheme(name); });
  language_.signalSelected().connect([this](const std::string& code) { spawn(settings_.chooseLanguage(code)); });
  settings_.signalChanged().connect([this] { showState(); });
  // The theme controller is passed in by reference rather than owned, so this connection is kept
  // and dropped in the destructor. The settings_ connection needs no such step because that signal
  // is a member of settings_.
  themeChanged_ = theme.signalChanged().connect([this] { showState(); });

  // Texts come first, then state. Until the spawned load finishes, both stored switches show off;
  // load's changed signal then calls showState again.
  applyTexts();
  showState();
  spawn(settings_.load());
}

AppSettingsView::~AppSettingsView() {
  themeChanged_.disconnect();
}

// The control's widget name is the given key, for example "settings.app.dark_mode" for the dark
// mode switch. The tile's labels stay empty until applyTexts fills them.
void AppSettingsView::addTile(Tile& tile, const char* icon, Gtk::Widget& control, const std::string& name) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  row->get_style_context()->add_class("settings-tile");
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  tile.title.set_xalign(0);
  tile.subtitle.set_xalign(0);
  tile.subtitle.set_line_wrap(true);
  tile.subtitle.get_style_context()->add_class("secondary-text");
  texts->pack_start(tile.title, Gtk::PACK_SHRINK);
  texts->pack_start(tile.subtitle, Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  control.set_valign(Gtk::ALIGN_CENTER);
  control.set_name(name);
  row->pack_start(*image, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(control, Gtk::PACK_SHRINK);
  pack_start(*row, Gtk::PACK_SHRINK);
}

void AppSettingsView::applyTexts() {
  pageTitle_.set_text(tr("settings.general.title"));
  sectionTitle_.set_text(tr("settings.general.appearance.title"));
  hideOnTrayTile_.title.set_text(tr("settings.general.appearance.hideOnTray"));
  hideOnTrayTile_.subtitle.set_text(tr("settings.general.appearance.hideOnTraySubtitle"));
  startMaxTile_.title.set_text(tr("settings.general.appearance.startMaxWindow"));
  startMaxTile_.subtitle.set_text(tr("settings.general.appearance.startMaxWindowSubtitle"));
  darkModeTile_.title.set_text(tr("settings.general.appearance.darkModetitle"));
  darkModeTile_.subtitle.set_text(tr("settings.general.appearance.darkModesubtitle"));
  schemeTile_.title.set_text(tr("settings.general.appearance.theme"));
  schemeTile_.subtitle.set_text(tr("settings.general.appearance.theme_subtitle"));
  languageTile_.title.set_text(tr("settings.general.language.title"));
  languageTile_.subtitle.set_text(tr("settings.general.language.subtitle"));
  // The accessible names copy the tile titles, so they must follow the title updates above.
  ui::setAccessibleName(hideOnTray_, hideOnTrayTile_.title.get_text());
  ui::setAccessibleName(startMax_, startMaxTile_.title.get_text());
  ui::setAccessibleName(darkMode_, darkModeTile_.title.get_text());
  ui::setAccessibleName(scheme_, schemeTile_.title.get_text());
  ui::setAccessibleName(language_, languageTile_.title.get_text());
  // Each language item keeps its code as the value and shows its flag followed by its name in the
  // current language.
  std::vector<ui::Dropdown::Item> languages;
  for (const auto& language : TranslationController::offeredLanguages())
    languages.push_back({language.code, std::string(language.flag) + " " + tr(language.nameKey)});
  language_.setItems(languages);
  // After the items are replaced, the current locale is selected again so the dropdown keeps
  // showing it.
  language_.select(settings_.languageCode());
  // Each scheme by its name in the app's language, not by the theme's key.
  const std::string schemeNames = "settings.general.appearance.schemes.";
  std::vector<ui::Dropdown::Item> schemes;
  // A scheme named N is shown as the translation of "settings.general.appearance.schemes.N"; N
  // itself stays the value later passed to chooseScheme.
  for (const auto& name : AppSettings::offeredSchemes())
    schemes.push_back({name, tr(schemeNames + name)});
  scheme_.setItems(schemes);
  scheme_.select(settings_.schemeName());
}

// Reads every value fresh from AppSettings: the two switches show the last load, and the rest show
// the controllers' current state.
void AppSettingsView::showState() {
  hideOnTray_.setOn(settings_.hideOnTray());
  startMax_.setOn(settings_.startMaximised());
  darkMode_.setOn(settings_.darkMode());
  scheme_.select(settings_.schemeName());
  language_.select(settings_.languageCode());
}

}  // namespace corvelo
