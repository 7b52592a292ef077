#pragma once
// The app's appearance: light or dark mode and one named colour scheme, kept in the settings
// `dark_mode` and `theme_scheme`, applied to the running UI on every change.

#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "lib/controllers/theme_data.h"
#include "lib/core/async/task.h"

namespace corvelo {

// The UI layer's side: what the controller tells it on every change.
class ThemeApplier {
 public:
  virtual ~ThemeApplier() = default;
  virtual void changeThemeMode(ThemeMode mode) = 0;
  virtual void changeTheme(const ThemeData& theme) = 0;
};

class ThemeController {
 public:
  explicit ThemeController(std::shared_ptr<ThemeApplier> ui);

  // Run when the controller is registered: starts loading the settings without waiting.
  void onInit();
  // Reads `dark_mode` and `theme_scheme` (unknown names give "blueM3") and applies them.
  Task<void> loadThemeSettings();

  Task<void> toggleTheme();
  Task<void> setScheme(const NamedColorScheme& scheme);

  bool isDarkMode() const { return isDarkMode_; }
  const NamedColorScheme& currentScheme() const { return *currentScheme_; }
  ThemeMode themeMode() const { return themeMode_; }
  ThemeData lightTheme() const { return ThemeData::of(*currentScheme_, ThemeMode::light); }
  ThemeData darkTheme() const { return ThemeData::of(*currentScheme_, ThemeMode::dark); }

  // Emitted after every change has been applied.
  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  void updateTheme();

  std::shared_ptr<ThemeApplier> ui_;
  bool isDarkMode_ = false;
  const NamedColorScheme* currentScheme_;
  ThemeMode themeMode_ = ThemeMode::light;
  sigc::signal<void()> changed_;
};

}  // namespace corvelo
