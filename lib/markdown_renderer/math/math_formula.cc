#include "lib/markdown_renderer/math/math_formula.h"

#include "lib/markdown_renderer/math/math_box.h"
#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_font.h"
#include "lib/markdown_renderer/math/math_layout.h"
#include "lib/markdown_renderer/math/math_parser.h"

namespace corvelo::math {

std::unique_ptr<MathFormula> MathFormula::layout(std::string_view tex, bool display,
                                                 double fontSizePx, std::string* error) {
  try {
    NodeList list = parseFormula(tex);
    Layouter layouter(MathFont::instance(), fontSizePx);
    Style style{display ? StyleLevel::Display : StyleLevel::Text, false};
    return std::unique_ptr<MathFormula>(
        new MathFormula(std::make_unique<Box>(layouter.layoutList(list, style))));
  } catch (const ParseError& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

MathFormula::MathFormula(std::unique_ptr<Box> root) : root_(std::move(root)) {}

MathFormula::~MathFormula() = default;

MathBox MathFormula::box() const {
  return {root_->width, root_->height, root_->depth};
}

void MathFormula::draw(cairo_t* cr, double x, double baseline, double r, double g, double b,
                       double a) const {
  cairo_save(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_new_path(cr);  // a path the caller left open must not be filled with the first rule
  drawBox(cr, *root_, x, baseline);
  cairo_restore(cr);
}

}  // namespace corvelo::math
