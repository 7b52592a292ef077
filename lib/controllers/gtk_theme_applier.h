#pragma once
// Shows a theme on the default screen through one CSS provider, which every change replaces,
// and tells GTK whether the dark variant is preferred.

#include <gtkmm.h>

#include "lib/controllers/theme_controller.h"

namespace corvelo {

class GtkThemeApplier : public ThemeApplier {
 public:
  GtkThemeApplier() = default;
  ~GtkThemeApplier() override;

  void changeThemeMode(ThemeMode mode) override;
  void changeTheme(const ThemeData& theme) override;

  // The provider now on the screen (null before the first theme).
  Glib::RefPtr<Gtk::CssProvider> provider() const { return provider_; }

 private:
  Glib::RefPtr<Gtk::CssProvider> provider_;
};

}  // namespace corvelo
