/*
 * Keeps the current mode and a pointer into the scheme table, loads both from the user settings,
 * saves each user change, then pushes the matching theme to the applier and signals listeners.
 */
#include "lib/controllers/theme_controller.h"

#include "lib/utils/app_setting.h"

namespace corvelo {
namespace {

constexpr const char* kDefaultScheme = "blueM3";

}  // namespace

// Starts at the first table entry, so the theme getters have a scheme to read before
// loadThemeSettings has finished.
ThemeController::ThemeController(std::shared_ptr<ThemeApplier> ui)
    : ui_(std::move(ui)), currentScheme_(&namedColorSchemes().front()) {}

void ThemeController::onInit() {
  spawn(loadThemeSettings());
}

Task<void> ThemeController::loadThemeSettings() {
  isDarkMode_ = co_await AppSetting::getUserBoolConfig("dark_mode", false);
  std::string name = co_await AppSetting::getUserStringConfig("theme_scheme", kDefaultScheme);
  const NamedColorScheme* scheme = findColorScheme(name);
  currentScheme_ = scheme ? scheme : findColorScheme(kDefaultScheme);
  themeMode_ = isDarkMode_ ? ThemeMode::dark : ThemeMode::light;
  updateTheme();
}

Task<void> ThemeController::toggleTheme() {
  isDarkMode_ = !isDarkMode_;
  themeMode_ = isDarkMode_ ? ThemeMode::dark : ThemeMode::light;
  // The mode changes before the write is awaited, but the applier and listeners hear of it only
  // once the setting has been saved.
  co_await AppSetting::setUserBoolConfig("dark_mode", isDarkMode_);
  updateTheme();
}

Task<void> ThemeController::setScheme(const NamedColorScheme& scheme) {
  currentScheme_ = &scheme;
  co_await AppSetting::setUserStringConfig("theme_scheme", scheme.name);
  updateTheme();
}

void ThemeController::updateTheme() {
  if (ui_) {
    ui_->changeThemeMode(themeMode_);
    ui_->changeTheme(themeMode_ == ThemeMode::dark ? darkTheme() : lightTheme());
  }
  changed_.emit();
}

}  // namespace corvelo
