/*
 * Turns the embedded views of inline spans into painters that measure and draw themselves on a
 * line of text: formulas, task boxes and images. makeInlinePainter picks the painter from the
 * view's variant type. Each painter reports a width, ascent and descent for line layout, then
 * draws at an x and a baseline. The image painter asks the context's loader for its picture and
 * calls relayout when the answer comes, because its size changes from a placeholder to the picture
 * or to the broken-image text.
 */
#include "lib/markdown_renderer/inline_painters.h"

#include <algorithm>
#include <cmath>

#include "lib/core/async/lifetime.h"
#include "lib/markdown_renderer/image_loader.h"
#include "lib/markdown_renderer/typeset_formula.h"
#include "lib/utils/app_translations.h"

namespace corvelo::markdown {

namespace {

// A formula centred vertically on the line of text around it.
class FormulaPainter : public InlinePainter {
 public:
  FormulaPainter(const FormulaView& view, Gtk::Widget& owner)
      : formula_(view.tex, view.source, view.style, owner),
        middle_(view.style.fontSize.value_or(16) * 0.3) {}
  Metrics measure(double) const override {
    // This centres the box on that middle: with an ascent of 12 and a descent of 4, half is 8,
    // giving an ascent of 12.8 and a descent of 3.2. The descent is clamped so it never goes
    // negative.
    const double half = (formula_.ascent() + formula_.descent()) / 2;
    return {formula_.width() + formula_.tagSpace(), half + middle_, std::max(0.0, half - middle_)};
  }
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, double x, double baseline,
            double) const override {
    const Metrics m = measure(0);
    // Where the formula's own baseline falls when its box is centred on the text's middle.
    const double own = baseline - m.ascent + formula_.ascent();
    formula_.draw(cr, x, own);
    formula_.drawTag(cr, x + m.width, own);
  }

 private:
  TypesetFormula formula_;
  double middle_;
};

class CheckboxPainter : public InlinePainter {
 public:
  explicit CheckboxPainter(const CheckboxView& view, Gtk::Widget& owner)
      : view_(view), owner_(owner) {}
  // The box is 24 wide and rises 16 above the baseline plus the view's top offset, with 4 below.
  Metrics measure(double) const override { return {24, 16 + view_.top, 4}; }
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, double x, double baseline,
            double) const override {
    // A positive top offset, from a taller line, moves the box down by the same amount it added to
    // the ascent.
    const double top = baseline - 16 + view_.top + 0.0;
    const Gdk::RGBA ink = owner_.get_style_context()->get_color(owner_.get_state_flags());
    cr->save();
    cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
    // The box is a 15-pixel square with corner radius 2, inset 4.5 from the left and 2.5 from the
    // top; the four arcs trace it clockwise from the top right.
    const double left = x + 2 + 2.5, size = 15, r = 2;
    cr->begin_new_sub_path();
    cr->arc(left + size - r, top + 2.5 + r, r, -M_PI / 2, 0);
    cr->arc(left + size - r, top + 2.5 + size - r, r, 0, M_PI / 2);
    cr->arc(left + r, top + 2.5 + size - r, r, M_PI / 2, M_PI);
    cr->arc(left + r, top + 2.5 + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    if (view_.checked) {
      cr->fill();
      // The tick in the colour that stands out on the box: white on dark ink, black on light.
      const double luminance = 0.299 * ink.get_red() + 0.587 * ink.get_green() + 0.114 * ink.get_blue();
      // Black ink has luminance 0, which gives a white tick; white ink has 1, which gives a black
      // tick.
      const double tick = luminance > 0.5 ? 0 : 1;
      cr->set_source_rgb(tick, tick, tick);
      cr->set_line_width(2);
      cr->move_to(left + 3.5, top + 2.5 + 7.5);
      cr->line_to(left + 6.5, top + 2.5 + 10.5);
      cr->line_to(left + 12, top + 2.5 + 4.5);
      cr->stroke();
    } else {
      cr->set_line_width(2);
      cr->stroke();
    }
    cr->restore();
  }

 private:
  CheckboxView view_;
  Gtk::Widget& owner_;
};

// The picture when it has arrived (scaled down to the line's width), a grey box while it
// loads, and the broken-image icon with the alt text when it cannot be had.
class ImagePainter : public InlinePainter {
 public:
  ImagePainter(const ImageView& view, ViewContext& context, Gtk::Widget& owner,
               std::function<void()> relayout)
      : view_(view), context_(context), owner_(owner) {
    // Without a loader the image counts as failed from the start and shows only the icon and alt
    // text.
    if (!context.images) {
      failed_ = true;
      return;
    }
    // load may call back at once for a source already loaded, which runs relayout inside this
    // constructor. The token stops a later callback from touching a painter that has since been
    // destroyed.
    context.images->load(view.src, [this, alive = lifetime_.token(),
                                     relayout](Glib::RefPtr<Gdk::Pixbuf> picture) {
      if (!alive) return;  // the text it sat in was replaced meanwhile
      picture_ = picture;
      failed_ = !picture;
      // A refused size takes priority and is reported with its dimensions. Otherwise the loader's
      // failure text is used, which may be empty.
      if (auto size = context_.images->refusedSize(view_.src))
        refusal_ = trParams("markdown.image.too_large", {{"width", std::to_string(size->first)},
                                                          {"height", std::to_string(size->second)}});
      else if (!picture)
        refusal_ = context_.images->failure(view_.src);
      loading_ = false;
      // measure depends on whether the picture or a failure is set, so the line has to be laid out
      // again.
      relayout();
    });
  }
  ~ImagePainter() override = default;

  // Only a picture depends on the width, because it is scaled to fit the line.
  bool followsWidth() const override { return true; }

  Metrics measure(double maxWidth) const override {
    if (picture_) {
      const double scale = scaleFor(maxWidth);
      // A picture sits wholly above the baseline, with a descent of 0.
      return {picture_->get_width() * scale, picture_->get_height() * scale, 0};
    }
    if (failed_) {
      const auto alt = altLayout();
      int w = 0, h = 0;
      alt->get_pixel_size(w, h);
      const double icon = view_.errorIconSize;
      // The taller of the icon and the text is split 80/20 around the baseline: for an icon of
      // 19.2 and text 17 high, the ascent is 15.36 and the descent 3.84.
      return {icon + w, std::max<double>(icon, h) * 0.8, std::max<double>(icon, h) * 0.2};
    }
    // While loading, a square the size of the icon reserves space for the grey box.
    return {view_.errorIconSize, view_.errorIconSize, 0};
  }

  void draw(const Cairo::RefPtr<Cairo::Context>& cr, double x, double baseline,
            double maxWidth) const override {
    const Metrics m = measure(maxWidth);
    const double top = baseline - m.ascent;
    cr->save();
    if (picture_) {
      const double scale = scaleFor(maxWidth);
      cr->translate(x, top);
      cr->scale(scale, scale);
      Gdk::Cairo::set_source_pixbuf(cr, picture_, 0, 0);
      cr->paint();
    } else if (failed_) {
      drawBroken(cr, x, top, m);
    } else {
      cr->set_source_rgba(0.5, 0.5, 0.5, 0.25);
      cr->rectangle(x, top, m.width, m.ascent);
      cr->fill();
    }
    cr->restore();
  }

  bool activate() override {
    // A tap is declined when there is no picture, when the image sits in a link (the tap then
    // belongs to the link), or when no viewer callback is set; false lets the caller handle it.
    if (!picture_ || view_.inLink || !context_.showImage) return false;
    context_.showImage(picture_);
    return true;
  }

 private:
  double scaleFor(double maxWidth) const {
    const double w = picture_->get_width();
    // Pictures are only ever shrunk: a 1200-wide picture on a 600 line gives 0.5. A maxWidth of 0
    // or less means no bound.
    return maxWidth > 0 && w > maxWidth ? maxWidth / w : 1.0;
  }
  // The alt text, and why a picture is not shown when that is known.
  Glib::RefPtr<Pango::Layout> altLayout() const {
    // The text is the alt alone, the refusal alone when there is no alt, or "alt (refusal)" when
    // both exist.
    auto layout = owner_.create_pango_layout(
        refusal_.empty() ? view_.alt : (view_.alt.empty() ? refusal_ : view_.alt + " (" + refusal_ + ")"));
    layout->set_font_description(
        fontOf(view_.errorStyle, owner_.get_pango_context()->get_font_description()));
    return layout;
  }
  void drawBroken(const Cairo::RefPtr<Cairo::Context>& cr, double x, double top,
                  const Metrics& m) const {
    const int size = static_cast<int>(std::lround(view_.errorIconSize));
    auto theme = Gtk::IconTheme::get_default();
    try {
      auto info = theme->lookup_icon("image-missing-symbolic", size, Gtk::ICON_LOOKUP_FORCE_SIZE);
      if (info) {
        bool symbolic = false;
        // Passing the same colour for all four symbolic colours tints the whole icon in that one
        // colour.
        auto icon = info.load_symbolic(rgbaOf(0xFFFF5252), rgbaOf(0xFFFF5252), rgbaOf(0xFFFF5252),
                                       rgbaOf(0xFFFF5252), symbolic);
        // The icon is centred vertically in the line box made of the ascent plus the descent.
        Gdk::Cairo::set_source_pixbuf(cr, icon, x, top + (m.ascent + m.descent - size) / 2);
        cr->paint();
      }
    } catch (const Glib::Error&) {
      // No icon theme: the alt text alone.
    }
    const auto alt = altLayout();
    int w = 0, h = 0;
    alt->get_pixel_size(w, h);
    // The error style's own colour is used when set, and the widget's current text colour
    // otherwise.
    const Gdk::RGBA ink = view_.errorStyle.color
                              ? rgbaOf(*view_.errorStyle.color)
                              : owner_.get_style_context()->get_color(owner_.get_state_flags());
    cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
    // The text starts after the icon's width and is centred vertically in the same way.
    cr->move_to(x + view_.errorIconSize, top + (m.ascent + m.descent - h) / 2);
    alt->show_in_cairo_context(cr);
  }

  ImageView view_;
  ViewContext& context_;
  Gtk::Widget& owner_;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  std::string refusal_;
  bool loading_ = true;
  bool failed_ = false;
  // lifetime_ is declared last, so it is destroyed first and invalidates the loader callback's
  // token before the other fields go.
  Lifetime lifetime_;
};

}  // namespace

std::unique_ptr<InlinePainter> makeInlinePainter(const InlineEmbed& embed, ViewContext& context,
                                                 Gtk::Widget& owner,
                                                 std::function<void()> relayout) {
  const auto& view = embed.embed->view;
  if (auto* formula = std::get_if<FormulaView>(&view))
    return std::make_unique<FormulaPainter>(*formula, owner);
  if (auto* checkbox = std::get_if<CheckboxView>(&view))
    return std::make_unique<CheckboxPainter>(*checkbox, owner);
  if (auto* image = std::get_if<ImageView>(&view))
    return std::make_unique<ImagePainter>(*image, context, owner, std::move(relayout));
  // Any other kind of view gets no painter, so callers must handle a null result.
  return nullptr;
}

}  // namespace corvelo::markdown
