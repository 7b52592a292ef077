#include "lib/controllers/gtk_theme_applier.h"

#include "lib/core/log.h"

namespace corvelo {

GtkThemeApplier::~GtkThemeApplier() {
  if (provider_)
    if (auto screen = Gdk::Screen::get_default())
      Gtk::StyleContext::remove_provider_for_screen(screen, provider_);
}

void GtkThemeApplier::changeThemeMode(ThemeMode mode) {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return;
  // GTK reloads its whole theme on every set of the property, also one to the value it holds.
  const bool dark = mode == ThemeMode::dark;
  if (settings->property_gtk_application_prefer_dark_theme() != dark)
    settings->property_gtk_application_prefer_dark_theme() = dark;
}

void GtkThemeApplier::changeTheme(const ThemeData& theme) {
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;  // no display: nothing to draw on
  auto next = Gtk::CssProvider::create();
  try {
    next->load_from_data(theme.css() + "\n" + fixedStyleSheet_);
  } catch (const Glib::Error& e) {
    logLine("Theme style sheet could not be loaded: " + std::string(e.what()));
    return;
  }
  if (provider_) Gtk::StyleContext::remove_provider_for_screen(screen, provider_);
  Gtk::StyleContext::add_provider_for_screen(screen, next, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  provider_ = next;
}

}  // namespace corvelo
