/*
 * Builds the frame a code block is shown in: a vertical box holding a header row (language label,
 * copy button) on a rounded fill, then a body box with the code widget. Colours are fixed for the
 * dark look and otherwise read from the theme, once, at construction. Each widget's CSS goes
 * through applyCss's shared provider cache. codeWrapper hands out a factory making these frames,
 * and framedCodeConfig puts that factory into a PreConfig.
 */
#include "lib/markdown_renderer/code_wrapper.h"

#include <map>

#include "lib/markdown_renderer/code_block_view.h"
#include "lib/markdown_renderer/view_context.h"
#include "lib/utils/app_translations.h"

namespace corvelo::markdown {

namespace {

// Colour channels are scaled to 0..255 and truncated, while alpha stays a fraction: red 0.5 gives
// 127, and alpha 0.5 stays 0.5.
std::string cssRgba(const Gdk::RGBA& c) {
  return "rgba(" + std::to_string(static_cast<int>(c.get_red() * 255)) + "," +
         std::to_string(static_cast<int>(c.get_green() * 255)) + "," +
         std::to_string(static_cast<int>(c.get_blue() * 255)) + "," +
         std::to_string(c.get_alpha()) + ")";
}

// Colours of the frame (fill, header, text), from the theme's scheme in the light look.
struct FrameColours {
  Gdk::RGBA frame, header, text;
  std::optional<Gdk::RGBA> border;
};

// In the light look each theme colour falls back to another: surface_variant to surface,
// on_surface_variant to on_surface. The frame is the variant at half opacity and gets no border.
FrameColours coloursFor(Gtk::Widget& widget, bool dark) {
  if (dark) return {rgbaOf(0xFF1E1E1E), rgbaOf(0xFF2D2D2D), rgbaOf(0xFFD4D4D4), rgbaOf(0xFF404040)};
  Gdk::RGBA surface = themeColour(widget, "surface", rgbaOf(0xFFFFFBFE));
  Gdk::RGBA variant = themeColour(widget, "surface_variant", surface);
  Gdk::RGBA onSurface = themeColour(widget, "on_surface", rgbaOf(0xFF1C1B1F));
  Gdk::RGBA onVariant = themeColour(widget, "on_surface_variant", onSurface);
  Gdk::RGBA frame = variant;
  frame.set_alpha(0.5);
  return {frame, variant, onVariant, std::nullopt};
}

void applyCss(Gtk::Widget& widget, const std::string& css) {
  // One provider per rule text (a handful: they differ by the theme's colours), parsed once:
  // a long document has many code blocks.
  static std::map<std::string, Glib::RefPtr<Gtk::CssProvider>> providers;
  // operator[] inserts an empty RefPtr for new text, which the check below fills. The map is
  // static, so every wrapper shares it for the program's life.
  auto& provider = providers[css];
  if (!provider) {
    provider = Gtk::CssProvider::create();
    try {
      provider->load_from_data(css);
    } catch (const Glib::Error&) {
      return;  // our own fixed rules: cannot fail to parse
    }
  }
  // One above application priority, so these rules win over CSS added at plain application
  // priority.
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace

CodeWrapper::CodeWrapper(Gtk::Widget* child, std::string text, std::string language)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), text_(std::move(text)), child_(child), label_(language) {
  set_name("markdown.code_wrapper");
  set_margin_top(8);
  set_margin_bottom(8);
  const bool dark = isDarkTheme();
  const FrameColours colours = coloursFor(*this, dark);

  header_.set_margin_left(16);
  header_.set_margin_right(16);
  header_.set_margin_top(8);
  header_.set_margin_bottom(8);
  label_.set_name("markdown.code_wrapper.language");
  label_.set_halign(Gtk::ALIGN_START);
  applyCss(label_, "label { font-size: 12px; font-weight: 700; color: " + cssRgba(colours.text) + "; }");

  copy_.set_name("markdown.code_wrapper.copy_button");
  copy_.set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_SMALL_TOOLBAR);
  copy_.set_relief(Gtk::RELIEF_NONE);
  copy_.set_tooltip_text(tr("markdown.code_wrapper.copyto_clipboard"));
  copy_.get_accessible()->set_name(tr("markdown.code_wrapper.copyto_clipboard"));
  applyCss(copy_, "button { padding: 1px; min-height: 18px; min-width: 18px; border-radius: 8px; color: " +
                      cssRgba(colours.text) + "; }");
  // Reads text_ at each click, so after setCode the button copies the newest text.
  copy_.signal_clicked().connect([this] { Gtk::Clipboard::get()->set_text(text_); });

  header_.pack_start(label_, Gtk::PACK_SHRINK);
  header_.pack_end(copy_, Gtk::PACK_SHRINK);
  auto* headerBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  headerBox->pack_start(header_, Gtk::PACK_SHRINK);
  paintRoundedBackground(*headerBox, colours.header, 8);

  body_.set_margin_left(16);
  body_.set_margin_right(16);
  body_.set_margin_top(16);
  body_.set_margin_bottom(16);
  // The code's ambient style: monospace of size 14 in the frame's text colour, but the code
  // box keeps its light fill in the dark look too, where that colour would not read on it.
  const Gdk::RGBA ink = dark ? rgbaOf(kCodeInkOnLightFill) : colours.text;
  applyCss(body_, "box { font-family: monospace; font-size: 14px; color: " + cssRgba(ink) + "; }");
  // A null child leaves the body empty.
  if (child) body_.pack_start(*child, Gtk::PACK_SHRINK);

  pack_start(*headerBox, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);
  // Only the dark look has a border.
  paintRoundedBackground(*this, colours.frame, 8, colours.border);
}

// Leaves the child widget and the colours as they were built; only the copied text and the label
// can change.
void CodeWrapper::setCode(std::string text, const std::string& language) {
  text_ = std::move(text);
  if (label_.get_text() != language) label_.set_text(language);
}

CodeWrapperFunction codeWrapper() {
  // make_managed lets the container the frame is added to own and delete it.
  return [](Gtk::Widget* child, const std::string& code, const std::string& language) {
    return static_cast<Gtk::Widget*>(Gtk::make_managed<CodeWrapper>(child, code, language));
  };
}

std::shared_ptr<const MarkdownConfig> framedCodeConfig(
    std::vector<std::shared_ptr<const WidgetConfig>> more) {
  auto pre = std::make_shared<PreConfig>();
  pre->wrapper = codeWrapper();
  // The frame-making PreConfig goes first, before the configs passed in.
  more.insert(more.begin(), pre);
  return std::make_shared<const MarkdownConfig>(std::move(more));
}

}  // namespace corvelo::markdown
