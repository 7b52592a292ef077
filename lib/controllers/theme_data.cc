/*
 * Builds a ThemeData from a named scheme and a mode, and turns its palette into one GTK style
 * sheet. The sheet has three parts: the palette as named colours, then the toolkit's theme colour
 * names mapped onto them, then widget and style-class rules that use only those names.
 */
#include "lib/controllers/theme_data.h"

#include <utility>
#include <vector>

namespace corvelo {

ThemeData ThemeData::of(const NamedColorScheme& scheme, ThemeMode mode) {
  ThemeData theme;
  // css() uses the name and mode for the label line at the top of the sheet.
  theme.schemeName = scheme.name;
  theme.mode = mode;
  // Only the seeds of the requested mode are read, so a dark theme never uses the scheme's light
  // seeds; the bool tells derivePalette which base and ink to mix with.
  theme.palette =
      derivePalette(mode == ThemeMode::dark ? scheme.dark : scheme.light, mode == ThemeMode::dark);
  return theme;
}

std::string ThemeData::css() const {
  const ThemePalette& p = palette;
  // Each pair becomes one @define-color line, in this order, and every @corvelo_ name used in the
  // rules below must appear here.
  const std::vector<std::pair<const char*, uint32_t>> named = {
      {"primary", p.primary},
      {"on_primary", p.onPrimary},
      {"primary_container", p.primaryContainer},
      {"on_primary_container", p.onPrimaryContainer},
      {"secondary", p.secondary},
      {"on_secondary", p.onSecondary},
      {"secondary_container", p.secondaryContainer},
      {"on_secondary_container", p.onSecondaryContainer},
      {"tertiary", p.tertiary},
      {"on_tertiary", p.onTertiary},
      {"error", p.error},
      {"on_error", p.onError},
      {"surface", p.surface},
      {"on_surface", p.onSurface},
      {"surface_variant", p.surfaceVariant},
      {"on_surface_variant", p.onSurfaceVariant},
      {"surface_container", p.surfaceContainer},
      {"outline", p.outline},
      {"outline_variant", p.outlineVariant},
  };
  std::string css = "/* " + schemeName + (mode == ThemeMode::dark ? " dark" : " light") + " */\n";
  // A primary of 0x1961B3 gives "@define-color corvelo_primary #1961b3;". These lines come before
  // the rules, so each @corvelo_ reference names a colour already defined.
  for (const auto& [name, rgb] : named)
    css += "@define-color corvelo_" + std::string(name) + " " + cssColor(rgb) + ";\n";
  // The toolkit theme's own names, so widgets we do not style below follow the scheme too.
  css += R"css(@define-color theme_bg_color @corvelo_surface;
@define-color theme_fg_color @corvelo_on_surface;
@define-color theme_base_color @corvelo_surface;
@define-color theme_text_color @corvelo_on_surface;
@define-color theme_selected_bg_color @corvelo_primary;
@define-color theme_selected_fg_color @corvelo_on_primary;
@define-color accent_color @corvelo_primary;
@define-color error_color @corvelo_error;

window, .background, dialog, popover, menu, .view, textview text, treeview.view {
  background-color: @corvelo_surface;
  color: @corvelo_on_surface;
}
headerbar, .titlebar, stackswitcher, .sidebar {
  background-image: none;
  background-color: @corvelo_surface_container;
  color: @corvelo_on_surface;
  border-color: @corvelo_outline_variant;
}
label { color: inherit; }
button {
  background-image: none;
  background-color: @corvelo_surface_variant;
  color: @corvelo_on_surface;
  border-color: @corvelo_outline_variant;
}
button:hover { background-color: @corvelo_primary_container; color: @corvelo_on_primary_container; }
button.suggested-action, button.primary {
  background-color: @corvelo_primary;
  color: @corvelo_on_primary;
  border-color: @corvelo_primary;
}
button.destructive-action { background-color: @corvelo_error; color: @corvelo_on_error; }
entry, spinbutton, combobox button {
  background-image: none;
  background-color: @corvelo_surface_container;
  color: @corvelo_on_surface;
  border-color: @corvelo_outline;
}
entry:focus { border-color: @corvelo_primary; }
selection, *:selected, row:selected {
  background-color: @corvelo_primary;
  color: @corvelo_on_primary;
}
switch:checked, progressbar progress, scale highlight, levelbar block.filled {
  background-image: none;
  background-color: @corvelo_primary;
  border-color: @corvelo_primary;
}
switch { background-image: none; background-color: @corvelo_surface_variant; }
check:checked, radio:checked { background-image: none; background-color: @corvelo_primary; color: @corvelo_on_primary; }
link, *:link { color: @corvelo_primary; }
separator { background-color: @corvelo_outline_variant; }
tooltip, tooltip.background { background-color: @corvelo_on_surface; color: @corvelo_surface; }
.primary-text { color: @corvelo_primary; }
.secondary-text { color: @corvelo_on_surface_variant; }
.error-text { color: @corvelo_error; }
.surface-variant { background-color: @corvelo_surface_variant; color: @corvelo_on_surface_variant; }
)css";
  // GtkThemeApplier appends its fixed style sheet after this text, so those rules can use the
  // @corvelo_ names too.
  return css;
}

}  // namespace corvelo
