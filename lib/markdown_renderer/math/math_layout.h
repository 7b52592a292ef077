#pragma once
// Turns the node tree into boxes, following TeX's rules for math lists with the dimensions of
// the font's MATH table. One file per construct: math_layout_*.cc.

#include <hb-ot.h>

#include "lib/markdown_renderer/math/math_box.h"
#include "lib/markdown_renderer/math/math_font.h"
#include "lib/markdown_renderer/math/math_node.h"
#include "lib/markdown_renderer/math/math_style.h"

namespace corvelo::math {

class Layouter {
 public:
  Layouter(MathFont& font, double basePx) : font_(font), basePx_(basePx) {}

  Box layoutList(const NodeList& list, Style style);

 private:
  // Sizes in pixels for `style`.
  double sizeOf(Style style) const;
  double constant(hb_ot_math_constant_t which, Style style) const;
  double percent(hb_ot_math_constant_t which) const { return font_.constant(which) / 100; }
  double axis(Style style) const { return constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, style); }
  double em(Style style) const { return sizeOf(style); }
  double mu(Style style) const { return sizeOf(style) / 18; }
  double spaceWidth(const Space& space, Style style) const;
  // The rules of frames, strokes and array lines: the overbar's, at the formula's size, as
  // TeX's \fboxrule and \arrayrulewidth keep theirs in scripts.
  double ruleThickness() const;

  Box layoutAtom(const Atom& atom, Style style);
  Box layoutNucleus(const Atom& atom, Style style);
  Box symbolBox(char32_t codepoint, Style style);
  Box largeOperator(char32_t codepoint, Style style);

  // math_layout_scripts.cc
  // A character's italic correction moves its superscript right; a big operator's advance
  // holds it already, and its subscript moves left by it instead.
  enum class ScriptBase { Character, LargeOperator, Other };
  Box attachScripts(Box base, ScriptBase kind, const NodeList* sup, const NodeList* sub,
                    Style style);
  Box attachLimits(Box base, const NodeList* above, const NodeList* below, Style style);

  // math_layout_fraction.cc
  Box layoutFraction(const Fraction& fraction, Style style);
  Box layoutRadical(const Radical& radical, Style style);

  // math_layout_stretch.cc: a glyph grown to a size through its variants, else its assembly.
  Box stretchVertical(char32_t codepoint, double size, Style style);
  Box stretchHorizontal(char32_t codepoint, double width, Style style, bool widestFitting);
  Box assemble(const std::vector<hb_ot_math_glyph_part_t>& parts, double size, bool vertical,
               Style style);

  // math_layout_delimiters.cc
  Box delimiter(char32_t codepoint, double size, Style style);  // centred on the axis
  double delimiterSizeFor(double height, double depth, Style style) const;
  Box layoutFenced(const Fenced& fenced, Style style);
  Box layoutSizedDelimiter(const SizedDelimiter& sized, Style style);
  Box fence(Box inner, char32_t left, char32_t right, Style style);

  // math_layout_accents.cc
  Box layoutAccent(const Accent& accent, Style style);
  Box layoutBar(const Bar& bar, Style style);
  Box layoutBrace(const Brace& brace, Style style);

  // math_layout_array.cc
  Box layoutArray(const Array& array, Style style);

  // math_layout_boxes.cc
  Box layoutFramed(const Framed& framed, Style style);
  Box layoutCancel(const Cancel& cancel, Style style);
  Box layoutPhantom(const Phantom& phantom, Style style);

  // math_layout_arrows.cc
  Box layoutExtensibleArrow(const ExtensibleArrow& arrow, Style style);

  // math_layout_text.cc
  Box layoutText(const Text& text, Style style);

  Box centreOnAxis(Box box, Style style) const;
  hb_codepoint_t requireGlyph(char32_t codepoint) const;

  MathFont& font_;
  double basePx_;
};

}  // namespace corvelo::math
