/*
 * Builds the widget of a code block and updates it in place when the block's code changes. A
 * CodeBox puts a sideways-scrolling window holding a CodeLinesView on a rounded fill drawn by
 * paintRoundedBackground(), with the config's margin and padding. buildCodeBlockWidget() gives
 * that box to the config's wrapper when there is one. updateCodeBlockWidget() finds the box again,
 * directly or through a CodeWrapper, and hands the new code to the wrapper and to the lines view.
 */
#include "lib/markdown_renderer/code_block_view.h"

#include <cmath>

#include "lib/markdown_renderer/code_lines_view.h"
#include "lib/markdown_renderer/code_wrapper.h"

namespace corvelo::markdown {

namespace {

// Insets are doubles and GTK margins whole pixels, so fractions are dropped: 3.7 becomes 3.
void setMargins(Gtk::Widget& widget, const Insets& insets) {
  widget.set_margin_left(static_cast<int>(insets.left));
  widget.set_margin_top(static_cast<int>(insets.top));
  widget.set_margin_right(static_cast<int>(insets.right));
  widget.set_margin_bottom(static_cast<int>(insets.bottom));
}

// The theme animates a scroll bar's look, and those animations start again at every frame
// of a document that grows (a streamed answer), restyling both bars of each code block near
// its end: about a tenth of such a frame's time. A code block's bars change their look at
// once instead.
void stillScrollBars(Gtk::ScrolledWindow& scroller) {
  // One provider, made on first use, is shared by all code blocks; one above application priority,
  // it overrides the application's own scroll bar transitions.
  static const Glib::RefPtr<Gtk::CssProvider> still = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("scrollbar, scrollbar * { transition: none; }");
    return provider;
  }();
  for (Gtk::Widget* bar : {scroller.get_hscrollbar(), scroller.get_vscrollbar()})
    if (bar) bar->get_style_context()->add_provider(still, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// The block's fill around its lines, which scroll sideways.
class CodeBox : public Gtk::Box {
 public:
  CodeBox(const CodeBlockView& view, ViewContext& context)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), lines_(*Gtk::make_managed<CodeLinesView>(view, context)) {
    const PreConfig& config = *view.config;
    set_name("markdown.code_box");
    setMargins(*this, config.margin);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Only sideways scrolling: vertically the scroller takes its lines' full height, so the block
    // grows with its code.
    scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    stillScrollBars(*scroller);
    scroller->add(lines_);
    // The padding is the scroller's margin, so the fill painted on the box shows around the lines.
    setMargins(*scroller, config.padding);
    pack_start(*scroller, Gtk::PACK_SHRINK);
    paintRoundedBackground(*this, rgbaOf(config.decorationColor), config.decorationRadius);
  }
  CodeLinesView& lines() { return lines_; }

 private:
  CodeLinesView& lines_;
};

}  // namespace

void paintRoundedBackground(Gtk::Widget& widget, Gdk::RGBA fill, double radius,
                            std::optional<Gdk::RGBA> border) {
  widget.signal_draw().connect(
      [&widget, fill, radius, border](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = widget.get_allocated_width(), h = widget.get_allocated_height();
        // The radius is capped at half the shorter side: a 100 by 16 box with radius 12 gets r =
        // 8, and its ends become half circles.
        const double r = std::min(radius, std::min(w, h) / 2);
        // Four quarter arcs, clockwise from the top right corner, outline the rectangle.
        cr->begin_new_sub_path();
        cr->arc(w - r, r, r, -M_PI / 2, 0);
        cr->arc(w - r, h - r, r, 0, M_PI / 2);
        cr->arc(r, h - r, r, M_PI / 2, M_PI);
        cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        cr->set_source_rgba(fill.get_red(), fill.get_green(), fill.get_blue(), fill.get_alpha());
        if (border) {
          // fill_preserve keeps the path so the same outline is stroked as a one pixel border.
          cr->fill_preserve();
          cr->set_source_rgba(border->get_red(), border->get_green(), border->get_blue(),
                              border->get_alpha());
          cr->set_line_width(1);
          cr->stroke();
        } else {
          cr->fill();
        }
        // Returning false lets the default handler draw the children over the fill; connecting
        // with after = false runs this before it.
        return false;
      },
      false);
}

Gtk::Widget* buildCodeBlockWidget(const CodeBlockView& view, ViewContext& context) {
  auto* box = Gtk::make_managed<CodeBox>(view, context);
  // The wrapper gets the box and the untrimmed code, and what it returns is the block's widget.
  if (view.config->wrapper) return view.config->wrapper(box, view.code, view.language);
  return box;
}

bool updateCodeBlockWidget(Gtk::Widget& widget, const CodeBlockView& view) {
  auto* box = dynamic_cast<CodeBox*>(&widget);
  auto* wrapper = dynamic_cast<CodeWrapper*>(&widget);
  if (wrapper) box = dynamic_cast<CodeBox*>(wrapper->codeView());
  // A bare box cannot follow a config that now asks for a wrapper: there is no wrapper to give the
  // code to.
  if (!box || (!wrapper && view.config->wrapper)) return false;
  if (wrapper) wrapper->setCode(view.code, view.language);
  box->lines().setCode(view);
  return true;
}

}  // namespace corvelo::markdown
