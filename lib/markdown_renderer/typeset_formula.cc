/*
 * Typesets TeX formulas through a cache shared by every instance and measures them for layout. The
 * constructor asks the cache for the formula at the style's font size, keeps its box and widens it
 * to hold a tag. When the engine gives nothing, it lays out the source as Pango text instead. draw
 * then paints whichever of the two the object holds.
 */
#include "lib/markdown_renderer/typeset_formula.h"

#include <algorithm>
#include <list>
#include <unordered_map>

#include "lib/markdown_renderer/math/math_formula.h"

#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

// Only the properties the style sets replace those of `base`. The size is absolute and given in
// Pango units (pixels times PANGO_SCALE), and the weight number is cast straight to a Pango
// weight.
Pango::FontDescription fontOf(const TextStyle& style, const Pango::FontDescription& base) {
  Pango::FontDescription font = base;
  if (style.fontFamily) font.set_family(*style.fontFamily);
  if (style.fontSize) font.set_absolute_size(*style.fontSize * PANGO_SCALE);
  if (style.fontWeight) font.set_weight(static_cast<Pango::Weight>(*style.fontWeight));
  if (style.italic) font.set_style(*style.italic ? Pango::STYLE_ITALIC : Pango::STYLE_NORMAL);
  return font;
}

namespace {

// The formulas typeset last (or found not to typeset: null), by source and size.
class FormulaCache {
 public:
  std::shared_ptr<const math::MathFormula> get(const std::string& tex, double size) {
    // The key joins the source and the size with a NUL byte between them, so "x^2" at size 16 keys
    // as "x^2", NUL, "16.000000".
    std::string key = tex;
    key += '\0';
    key += std::to_string(size);
    if (auto found = index_.find(key); found != index_.end()) {
      // A hit moves its entry to the front without copying it, which leaves the least recently
      // used entry at the back.
      order_.splice(order_.begin(), order_, found->second);
      return found->second->second;
    }
    std::shared_ptr<const math::MathFormula> made = math::MathFormula::layout(tex, true, size, nullptr);
    order_.emplace_front(key, made);
    index_[std::move(key)] = order_.begin();
    // Past kKept entries the oldest is dropped from both the index and the list; a formula still
    // held elsewhere through its shared_ptr stays alive.
    if (order_.size() > kKept) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return made;
  }

 private:
  static constexpr size_t kKept = 512;
  using Entry = std::pair<std::string, std::shared_ptr<const math::MathFormula>>;
  std::list<Entry> order_;  // the most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace

TypesetFormula::TypesetFormula(const std::string& tex, const std::string& source,
                               const TextStyle& style, Gtk::Widget& owner) {
  // A style without a font size typesets at 16 pixels.
  const double size = style.fontSize.value_or(16);
  static FormulaCache cache;
  formula_ = cache.get(tex, size);
  if (formula_) {
    const math::MathBox box = formula_->box();
    width_ = box.width;
    ascent_ = box.ascent;
    descent_ = box.descent;
    if (const auto tag = formula_->tagBox()) {
      tagSpace_ = size + tag->width;  // a quad between formula and number
      ascent_ = std::max(ascent_, tag->ascent);
      descent_ = std::max(descent_, tag->descent);
    }
    return;
  }
  // The fallback is measured as a line of text: the ascent is the layout's baseline in pixels and
  // the descent is the rest of its height.
  fallback_ = owner.create_pango_layout(source);
  fallback_->set_font_description(fontOf(style, owner.get_pango_context()->get_font_description()));
  int w = 0, h = 0;
  fallback_->get_pixel_size(w, h);
  width_ = w;
  ascent_ = fallback_->get_baseline() / static_cast<double>(PANGO_SCALE);
  descent_ = h - ascent_;
}

TypesetFormula::~TypesetFormula() = default;

void TypesetFormula::drawTag(const Cairo::RefPtr<Cairo::Context>& cr, double right,
                             double baseline) const {
  const auto tag = formula_ ? formula_->tagBox() : std::nullopt;
  if (!tag) return;
  const double ink = isDarkTheme() ? 1.0 : 0.0;
  formula_->drawTag(cr->cobj(), right - tag->width, baseline, ink, ink, ink, 1.0);
}

void TypesetFormula::draw(const Cairo::RefPtr<Cairo::Context>& cr, double x,
                          double baseline) const {
  if (formula_) {
    const double ink = isDarkTheme() ? 1.0 : 0.0;
    formula_->draw(cr->cobj(), x, baseline, ink, ink, ink, 1.0);
    return;
  }
  cr->save();
  setSourceArgb(cr, 0xFFF44336);  // the red of error texts
  // Pango draws a layout from its top-left corner, so the move goes up from the baseline by the
  // ascent.
  cr->move_to(x, baseline - ascent_);
  fallback_->show_in_cairo_context(cr);
  cr->restore();
}

}  // namespace corvelo::markdown
