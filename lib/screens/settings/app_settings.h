#pragma once
// The app settings page's behaviour: the tray and start-maximised switches (settings
// `hide_on_tray` and `start_max_window`), dark mode, the colour scheme and the language.

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"

namespace corvelo {

class ThemeController;
class TranslationController;

class AppSettings {
 public:
  AppSettings(TranslationController& translations, ThemeController& theme);

  // Reads both settings; until then both switches show off.
  Task<void> load();

  Task<void> setHideOnTray(bool on);
  Task<void> setStartMaximised(bool on);
  void toggleDarkMode();
  void chooseScheme(const std::string& name);
  Task<void> chooseLanguage(std::string code);

  bool hideOnTray() const { return hideOnTray_; }
  bool startMaximised() const { return startMaximised_; }
  bool darkMode() const;
  std::string schemeName() const;
  std::string languageCode() const;

  // The schemes offered (every named one but "custom").
  static std::vector<std::string> offeredSchemes();

  // Emitted whenever the page must show its state again.
  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  TranslationController& translations_;
  ThemeController& theme_;
  Lifetime lifetime_;
  bool hideOnTray_ = false;
  bool startMaximised_ = false;
  sigc::signal<void()> changed_;
};

}  // namespace corvelo
