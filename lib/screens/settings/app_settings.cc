/*
 * Holds the app settings page's state and actions. The two switch values are read from stored user
 * settings by load, while dark mode, scheme and language are asked of the theme and translation
 * controllers on each read. Every writer but chooseScheme ends by emitting changed_, directly or
 * through load, so the view shows the new state.
 */
#include "lib/screens/settings/app_settings.h"

#include "lib/controllers/theme_controller.h"
#include "lib/controllers/translation_controller.h"
#include "lib/services/shell/system_tray_event_bus.h"
#include "lib/utils/app_setting.h"

namespace corvelo {

AppSettings::AppSettings(TranslationController& translations, ThemeController& theme)
    : translations_(translations), theme_(theme) {}

Task<void> AppSettings::load() {
  // The token is taken before the first await. If this object is destroyed while a read is
  // pending, the coroutine returns without touching its fields.
  auto alive = lifetime_.token();
  const bool maximised = co_await AppSetting::getUserBoolConfig("start_max_window", false);
  const bool hide = co_await AppSetting::getUserBoolConfig("hide_on_tray", true);
  if (!alive) co_return;
  startMaximised_ = maximised;
  hideOnTray_ = hide;
  changed_.emit();
}

Task<void> AppSettings::setHideOnTray(bool on) {
  auto alive = lifetime_.token();
  co_await AppSetting::setUserBoolConfig("hide_on_tray", on);
  // The reload, and the changed_ signal it emits, happen only while this object still exists.
  if (alive) co_await load();
  // The tray follows the setting even when the page was closed meanwhile.
  SystemTrayEventBus::notifyEvent(SystemTrayEventBus::kReloadTray);
}

Task<void> AppSettings::setStartMaximised(bool on) {
  spawn(AppSetting::setUserBoolConfig("start_max_window", on));
  co_await load();
}

void AppSettings::toggleDarkMode() {
  spawn(theme_.toggleTheme());
  changed_.emit();
}

void AppSettings::chooseScheme(const std::string& name) {
  // A name that matches no named scheme is ignored.
  if (const auto* scheme = findColorScheme(name)) spawn(theme_.setScheme(*scheme));
}

Task<void> AppSettings::chooseLanguage(std::string code) {
  auto alive = lifetime_.token();
  co_await translations_.changeLocale(std::move(code));
  if (alive) changed_.emit();
}

bool AppSettings::darkMode() const {
  return theme_.isDarkMode();
}

std::string AppSettings::schemeName() const {
  return theme_.currentScheme().name;
}

std::string AppSettings::languageCode() const {
  return translations_.currentLocale();
}

std::vector<std::string> AppSettings::offeredSchemes() {
  std::vector<std::string> names;
  for (const auto& scheme : namedColorSchemes())
    if (std::string_view(scheme.name) != "custom") names.emplace_back(scheme.name);
  return names;
}

}  // namespace corvelo
