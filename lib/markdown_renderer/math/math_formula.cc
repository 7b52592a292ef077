/*
 * Turns TeX source into a laid-out formula and paints it with Cairo. layout() parses the source,
 * then typesets the body and an optional tag with one Layouter, keeping the two boxes. A
 * ParseError from parsing, font loading or a missing glyph becomes a null result with the message
 * passed out. Box heights and depths are reported as ascent and descent, and drawing wraps drawBox
 * in a saved Cairo state.
 */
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
    ParsedFormula parsed = parseFormula(tex);
    Layouter layouter(MathFont::instance(), fontSizePx);
    // The outermost list starts uncramped; only display versus text is chosen by the caller.
    Style style{display ? StyleLevel::Display : StyleLevel::Text, false};
    auto root = std::make_unique<Box>(layouter.layoutList(parsed.body, style));
    std::unique_ptr<Box> tag;
    if (parsed.tag) {
      // A tag is always typeset in text style, even beside a display formula.
      tag = std::make_unique<Box>(layouter.layoutList(*parsed.tag, {StyleLevel::Text, false}));
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<MathFormula>(new MathFormula(std::move(root), std::move(tag)));
  } catch (const ParseError& e) {
    // Only ParseError is caught; any other exception propagates to the caller.
    if (error) *error = e.what();
    return nullptr;
  }
}

MathFormula::MathFormula(std::unique_ptr<Box> root, std::unique_ptr<Box> tag)
    : root_(std::move(root)), tag_(std::move(tag)) {}

MathFormula::~MathFormula() = default;

MathBox MathFormula::box() const {
  return {root_->width, root_->height, root_->depth};
}

std::optional<MathBox> MathFormula::tagBox() const {
  if (!tag_) return std::nullopt;
  return MathBox{tag_->width, tag_->height, tag_->depth};
}

namespace {

void paint(cairo_t* cr, const Box& box, double x, double baseline, double r, double g, double b,
           double a) {
  // save/restore keeps the colour set here from leaking into the caller's context.
  cairo_save(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_new_path(cr);  // a path the caller left open must not be filled with the first rule
  drawBox(cr, box, x, baseline);
  cairo_restore(cr);
}

}  // namespace

void MathFormula::draw(cairo_t* cr, double x, double baseline, double r, double g, double b,
                       double a) const {
  paint(cr, *root_, x, baseline, r, g, b, a);
}

void MathFormula::drawTag(cairo_t* cr, double x, double baseline, double r, double g, double b,
                          double a) const {
  // Without a \tag this draws nothing.
  if (tag_) paint(cr, *tag_, x, baseline, r, g, b, a);
}

}  // namespace corvelo::math
