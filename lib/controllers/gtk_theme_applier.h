#pragma once
// Shows a theme on the default screen through one CSS provider, which every change replaces,
// and tells GTK whether the dark variant is preferred. The provider also carries the views'
// fixed rules, after the theme's colours so that they can use them.

#include <gtkmm.h>

#include <string>

#include "lib/controllers/theme_controller.h"

namespace corvelo {

class GtkThemeApplier : public ThemeApplier {
 public:
  explicit GtkThemeApplier(std::string fixedStyleSheet = "") : fixedStyleSheet_(std::move(fixedStyleSheet)) {}
  ~GtkThemeApplier() override;

  void changeThemeMode(ThemeMode mode) override;
  void changeTheme(const ThemeData& theme) override;

  // The provider now on the screen (null before the first theme).
  Glib::RefPtr<Gtk::CssProvider> provider() const { return provider_; }

 private:
  std::string fixedStyleSheet_;
  Glib::RefPtr<Gtk::CssProvider> provider_;
};

}  // namespace corvelo
