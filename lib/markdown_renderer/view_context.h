#pragma once
// What every widget of one rendered document shares: the config, the selection across its
// blocks, and how links and images are opened.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/markdown_renderer/markdown_config.h"

namespace corvelo::markdown {

class SelectionGroup;
class ImageLoader;

struct ViewContext {
  std::shared_ptr<const MarkdownConfig> config{};
  SelectionGroup* selection = nullptr;
  ImageLoader* images = nullptr;
  // Opens a link's target (only http, https and mailto reach it).
  std::function<void(const std::string&)> openLink{};
  // Shows an image full-screen.
  std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> showImage{};
  // The height a code block's frame adds around its lines at a width (code blocks not made
  // yet are measured by it).
  std::function<double(double width)> codeFrameHeight{};
};

// Whether the app shows its dark theme now.
bool isDarkTheme();

void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour);
Gdk::RGBA rgbaOf(Argb colour);

// The colour named "@corvelo_<name>" in the theme's style sheet, else `fallback`.
Gdk::RGBA themeColour(Gtk::Widget& widget, const std::string& name, const Gdk::RGBA& fallback);

}  // namespace corvelo::markdown
