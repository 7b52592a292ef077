#pragma once
// One theme: a named scheme in light or dark mode, its palette and the CSS that shows it.

#include <string>

#include "lib/controllers/theme_palettes.h"

namespace corvelo {

enum class ThemeMode { light, dark };

struct ThemeData {
  std::string schemeName;
  ThemeMode mode = ThemeMode::light;
  ThemePalette palette{};

  static ThemeData of(const NamedColorScheme& scheme, ThemeMode mode);

  // Style sheet for the whole screen. Besides the widget rules it defines the palette's named
  // colours ("@corvelo_primary", "@corvelo_surface", ...) for the views' own style sheets, and
  // the style classes "primary-text", "secondary-text", "error-text" and "surface-variant".
  std::string css() const;
};

}  // namespace corvelo
