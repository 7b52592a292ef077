#pragma once
// A formula typeset by the math engine, or its source in red when the engine rejects it.

#include <gtkmm.h>

#include <memory>
#include <string>

#include "lib/markdown_renderer/text_style.h"

namespace corvelo::math {
class MathFormula;
}

namespace corvelo::markdown {

class TypesetFormula {
 public:
  // Every formula is typeset in display style, as the renderer shows them. The last few
  // hundred formulas typeset are kept: a document shown again (the editor's preview after an
  // edit, the block of an answer still streaming) does not typeset them again.
  TypesetFormula(const std::string& tex, const std::string& source, const TextStyle& style,
                 Gtk::Widget& owner);
  ~TypesetFormula();

  bool typeset() const { return formula_ != nullptr; }
  double width() const { return width_; }
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }
  // A \tag's number: its width with the quad before it, 0 when the formula has none.
  double tagSpace() const { return tagSpace_; }
  // White in the dark theme, black in the light one (as far as the formula names no colour);
  // the fallback source is red.
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, double x, double baseline) const;
  // The tag's number, ending at `right`.
  void drawTag(const Cairo::RefPtr<Cairo::Context>& cr, double right, double baseline) const;

 private:
  std::shared_ptr<const math::MathFormula> formula_;
  Glib::RefPtr<Pango::Layout> fallback_;
  double width_ = 0, ascent_ = 0, descent_ = 0, tagSpace_ = 0;
};

// A Pango font description of a style (family, size in pixels, weight, slant).
Pango::FontDescription fontOf(const TextStyle& style, const Pango::FontDescription& base);

}  // namespace corvelo::markdown
