// Superscripts, subscripts and the limits of big operators.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {

Box Layouter::attachScripts(Box base, ScriptBase kind, const NodeList* sup, const NodeList* sub,
                            Style style) {
  bool baseIsGlyph = kind == ScriptBase::Character;
  Style supStyle = style.superscript();
  Style subStyle = style.subscript();
  // Shifts start from the base's own extent unless it is a lone character.
  double up =
      baseIsGlyph
          ? 0
          : base.height - constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, supStyle);
  double down = baseIsGlyph ? 0
                            : base.depth + constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN,
                                                    subStyle);

  Box supBox, subBox;
  if (sup) {
    supBox = layoutList(*sup, supStyle);
    // The superscript takes the largest of three shifts: the drop-based one, the font's shift (its
    // cramped variant when cramped), and the one that keeps its bottom at least bottomMin above
    // the baseline.
    up = std::max({up,
                   constant(style.cramped ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED
                                          : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
                            style),
                   supBox.depth + constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, style)});
  }
  if (sub) {
    subBox = layoutList(*sub, subStyle);
    down = std::max(down, constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, style));
    // A subscript without a superscript also goes down far enough that its top stays within topMax
    // of the baseline.
    if (!sup)
      down = std::max(down, subBox.height - constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, style));
  }
  if (sup && sub) {
    // The whole shortfall first lowers the subscript; then the superscript is raised while its
    // bottom stays under the limit, and the subscript comes back up by as much. With up 0.4,
    // supBox.depth 0.05, subBox.height 0.35, down 0.2, minGap 0.3 and a limit of 0.4, the gap 0.2
    // gives down 0.3, then raise 0.05 gives up 0.45 and down 0.25.
    double gap = (up - supBox.depth) - (subBox.height - down);
    double minGap = constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, style);
    if (gap < minGap) {
      down += minGap - gap;
      // Give back some of it by raising the superscript, as far as its bottom may go.
      double raise = constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, style) -
                     (up - supBox.depth);
      if (raise > 0) {
        up += raise;
        down -= raise;
      }
    }
  }

  double baseWidth = base.width;
  // A character's superscript starts after its italic correction, and a large operator's subscript
  // is pulled left by it, following the slant.
  double supX = baseWidth + (kind == ScriptBase::Character ? base.italic : 0);
  double subX = baseWidth - (kind == ScriptBase::LargeOperator ? base.italic : 0);
  Box result;
  result.topAccent = base.topAccent;
  result.place(std::move(base), 0, 0);
  double end = baseWidth;
  if (sup) {
    end = std::max(end, supX + supBox.width);
    result.place(std::move(supBox), supX, -up);
  }
  if (sub) {
    end = std::max(end, subX + subBox.width);
    result.place(std::move(subBox), subX, down);
  }
  // The width reaches the end of whichever part sticks out farthest, plus the space after a
  // script.
  result.width = end + constant(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, style);
  return result;
}

Box Layouter::attachLimits(Box base, const NodeList* above, const NodeList* below, Style style) {
  Box aboveBox = above ? layoutList(*above, style.superscript()) : Box{};
  Box belowBox = below ? layoutList(*below, style.subscript()) : Box{};
  double width = std::max({base.width, aboveBox.width, belowBox.width});
  // The upper limit leans right and the lower left by half the italic correction, following
  // the slant of integral-like signs.
  double italic = base.italic;
  double baseHeight = base.height;
  double baseDepth = base.depth;
  // The base and both limits are centred in the widest of the three.
  double baseX = (width - base.width) / 2;
  Box result;
  result.place(std::move(base), baseX, 0);
  if (above) {
    // The upper limit's baseline goes high enough that its bottom clears the base's top by gapMin
    // and its baseline rises at least riseMin above that top.
    double shift = baseHeight + aboveBox.depth +
                   std::max(constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, style),
                            constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, style) -
                                aboveBox.depth);
    // For example, with width 2, a limit of width 1 and italic 0.2, x is 0.6 rather than the
    // centred 0.5; the lower limit gets 0.4.
    double x = (width - aboveBox.width + italic) / 2;
    result.place(std::move(aboveBox), x, -shift);
  }
  if (below) {
    // The lower limit's baseline drops at least dropMin below the base's depth, and further if its
    // top would come within gapMin of the base.
    double shift =
        baseDepth +
        std::max(constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, style) + belowBox.height,
                 constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, style));
    double x = (width - belowBox.width - italic) / 2;
    result.place(std::move(belowBox), x, shift);
  }
  result.width = width;
  return result;
}

}  // namespace corvelo::math
