#pragma once
// The app settings page: a column of tiles (icon, title, subtitle, trailing control) for the
// tray, start maximised, dark mode, the colour scheme and the language.

#include <gtkmm.h>

#include "lib/screens/settings/app_settings.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/page_view.h"
#include "lib/ui/toggle_switch.h"

namespace corvelo {

class AppSettingsView : public ui::PageView {
 public:
  AppSettingsView(TranslationController& translations, ThemeController& theme);
  ~AppSettingsView() override;

  void applyTexts() override;
  AppSettings& settings() { return settings_; }

 private:
  struct Tile {
    Gtk::Label title;
    Gtk::Label subtitle;
  };
  void addTile(Tile& tile, const char* icon, Gtk::Widget& control, const std::string& name);
  void showState();

  AppSettings settings_;
  Gtk::Label pageTitle_;
  Gtk::Label sectionTitle_;
  Tile hideOnTrayTile_, startMaxTile_, darkModeTile_, schemeTile_, languageTile_;
  ui::ToggleSwitch hideOnTray_, startMax_, darkMode_;
  ui::Dropdown scheme_, language_;
  sigc::connection themeChanged_;
};

}  // namespace corvelo
