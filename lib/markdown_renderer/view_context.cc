/*
 * Shares the dark-theme test, the conversion of packed ARGB colours for GDK and Cairo, and the
 * lookup of named theme colours among the renderer's drawing code.
 */
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

bool isDarkTheme() {
  auto settings = Gtk::Settings::get_default();
  return settings && settings->property_gtk_application_prefer_dark_theme().get_value();
}

Gdk::RGBA rgbaOf(Argb colour) {
  Gdk::RGBA rgba;
  // Each byte is scaled to 0..1. For example, 0xFFF44336 gives red 244/255 ≈ 0.957, green 67/255 ≈
  // 0.263, blue 54/255 ≈ 0.212 and alpha 1.
  rgba.set_rgba(((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                (colour & 0xFF) / 255.0, ((colour >> 24) & 0xFF) / 255.0);
  return rgba;
}

void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  Gdk::RGBA c = rgbaOf(colour);
  cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
}

Gdk::RGBA themeColour(Gtk::Widget& widget, const std::string& name, const Gdk::RGBA& fallback) {
  Gdk::RGBA found;
  if (widget.get_style_context()->lookup_color("corvelo_" + name, found)) return found;
  return fallback;
}

}  // namespace corvelo::markdown
