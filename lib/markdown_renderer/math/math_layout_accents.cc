// Accents, over- and underlines, over- and underbraces.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {

// The base is cramped, as under any accent; a stretchy accent takes the widest variant fitting the
// base's width.
Box Layouter::layoutAccent(const Accent& accent, Style style) {
  Box base = layoutList(accent.base, style.cramp());
  Box mark = accent.stretchy ? stretchHorizontal(accent.codepoint, base.width, style, true)
                             : symbolBox(accent.codepoint, style);
  // Accents are drawn for bases of the accent base height; taller bases lift them.
  double lift =
      std::max(0.0, base.height - constant(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, style));
  // Lines up the two attachment points: base topAccent 5 and mark topAccent 4 give x = 1. With
  // accent base height 9 and a base 12 high, lift is 3 and the mark sits 3 higher.
  double x = base.topAccent - mark.topAccent;
  Box box;
  box.italic = base.italic;
  box.topAccent = base.topAccent;
  double width = base.width;
  box.place(std::move(base), 0, 0);
  box.place(std::move(mark), x, -lift);
  // Set back to the base's width after placing, so an accent wider than its base does not change
  // horizontal spacing.
  box.width = width;
  return box;
}

// Only the overbar cramps its base, as TeX does; the underbar keeps the style.
Box Layouter::layoutBar(const Bar& bar, Style style) {
  Box base = layoutList(bar.base, bar.over ? style.cramp() : style);
  double width = base.width;
  Box box;
  box.italic = base.italic;
  box.topAccent = base.topAccent;
  if (bar.over) {
    double gap = constant(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, style);
    double thickness = constant(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, style);
    // Base height 10, gap 3 and thickness 1 give top 14; the rule's baseline goes 13 up, so it
    // spans 13 to 14 above the baseline.
    double top = base.height + gap + thickness;
    box.place(std::move(base), 0, 0);
    box.place(ruleBox(width, thickness), 0, -(top - thickness));
    // The extra ascender adds clearance above the bar to the box's height only.
    box.height = top + constant(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER, style);
  } else {
    double gap = constant(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, style);
    double thickness = constant(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, style);
    double bottom = base.depth + gap + thickness;
    box.place(std::move(base), 0, 0);
    // The rule's baseline sits at `bottom`, so its ink spans from `bottom` minus the thickness
    // down to `bottom`.
    box.place(ruleBox(width, thickness), 0, bottom);
    box.depth = bottom + constant(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, style);
  }
  box.width = width;
  return box;
}

Box Layouter::layoutBrace(const Brace& brace, Style style) {
  Box base = layoutList(brace.base, style);
  Box sign = stretchHorizontal(brace.sign, base.width, style, false);
  // For an overbrace the base lies below the stretched sign, hence the gap below it; for an
  // underbrace the gap above.
  double gap = constant(brace.over ? HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN
                                   : HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN,
                        style);
  double width = std::max(base.width, sign.width);
  // Base height 8, gap 2 and sign depth 1 put an overbrace's baseline 11 above the base's.
  double shift = brace.over ? -(base.height + gap + sign.depth) : base.depth + gap + sign.height;
  // Base and sign are each centred in the wider of the two.
  double baseX = (width - base.width) / 2;
  double signX = (width - sign.width) / 2;
  Box box;
  box.place(std::move(base), baseX, 0);
  box.place(std::move(sign), signX, shift);
  return box;
}

}  // namespace corvelo::math
