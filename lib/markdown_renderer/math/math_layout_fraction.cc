// Fractions, binomials and radicals.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

// TeX's \nulldelimiterspace (1.2 pt at 10 pt) on each side of a fraction.
constexpr double kNullDelimiterEm = 0.12;
// \strut: 70 % and 30 % of the 12 pt baseline distance at 10 pt.
constexpr double kStrutHeightEm = 0.84;
constexpr double kStrutDepthEm = 0.36;

}  // namespace

Box Layouter::layoutFraction(const Fraction& fraction, Style style) {
  // A forced level keeps the surrounding crampedness.
  if (fraction.forcedStyle) style = Style{*fraction.forcedStyle, style.cramped};
  // amsmath's \cfrac sets both parts in display style and the numerator on a strut.
  Style numStyle = fraction.continued ? Style{StyleLevel::Display, false} : style.numerator();
  Style denStyle = fraction.continued ? Style{StyleLevel::Display, false} : style.denominator();
  Box num = layoutList(fraction.numerator, numStyle);
  Box den = layoutList(fraction.denominator, denStyle);
  if (fraction.continued) {
    num.height = std::max(num.height, kStrutHeightEm * em(style));
    num.depth = std::max(num.depth, kStrutDepthEm * em(style));
  }
  // Display style has constants of its own for every dimension.
  auto pick = [&](hb_ot_math_constant_t inDisplay, hb_ot_math_constant_t otherwise) {
    return constant(style.isDisplay() ? inDisplay : otherwise, style);
  };
  double up, down;
  double thickness = 0;
  double axisHeight = axis(style);
  // With a rule, the font's shifts are raised so that the numerator's bottom (up - num.depth)
  // stays at least numGap above the rule's top (axis + thickness/2), and likewise for the
  // denominator below the rule.
  if (fraction.rule) {
    thickness = fraction.thickness ? spaceWidth(*fraction.thickness, style)
                                   : constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, style);
    up = pick(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP,
              HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP);
    down = pick(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN,
                HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN);
    double numGap = pick(HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN,
                         HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN);
    double denGap = pick(HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN,
                         HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN);
    up = std::max(up, numGap + num.depth + axisHeight + thickness / 2);
    down = std::max(down, denGap + den.height - axisHeight + thickness / 2);
  } else {
    up = pick(HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP,
              HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP);
    down = pick(HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN,
                HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN);
    double minGap =
        pick(HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN, HB_OT_MATH_CONSTANT_STACK_GAP_MIN);
    // Without a rule, the gap is the space between the numerator's bottom and the denominator's
    // top. Any shortfall is split evenly: with up 0.6, num.depth 0.1, den.height 0.7, down 0.4 and
    // minGap 0.3, the gap is 0.2, so up and down each grow by 0.05.
    double gap = (up - num.depth) - (den.height - down);
    if (gap < minGap) {
      up += (minGap - gap) / 2;
      down += (minGap - gap) / 2;
    }
  }

  // Null-delimiter space on each side, so the rule and the parts sit inset from neighbouring
  // atoms.
  double side = kNullDelimiterEm * em(style);
  double width = std::max(num.width, den.width);
  double numSlack = width - num.width;
  // Only the numerator follows numeratorAlign within the wider of the two widths; the denominator
  // is always centred.
  double numX = side + (fraction.numeratorAlign == ColumnAlign::Left    ? 0
                        : fraction.numeratorAlign == ColumnAlign::Right ? numSlack
                                                                        : numSlack / 2);
  double denX = side + (width - den.width) / 2;
  Box stack;
  stack.place(std::move(num), numX, -up);
  stack.place(std::move(den), denX, down);
  // Raising the rule by axis - thickness/2 makes it span the axis plus or minus half its
  // thickness.
  if (fraction.rule) stack.place(ruleBox(width, thickness), side, -(axisHeight - thickness / 2));
  stack.width = width + 2 * side;
  // Binomials and \genfrac with delimiters are wrapped in fences sized to the whole stack.
  if (!fraction.left && !fraction.right) return stack;
  return fence(std::move(stack), fraction.left, fraction.right, style);
}

Box Layouter::layoutRadical(const Radical& radical, Style style) {
  // The radicand is set cramped.
  Box radicand = layoutList(radical.radicand, style.cramp());
  double gap = constant(style.isDisplay() ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP
                                          : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP,
                        style);
  double thickness = constant(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, style);
  double extra = constant(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, style);
  // The surd must cover the radicand, the gap and the rule on top.
  Box surd = stretchVertical(0x221A, radicand.height + radicand.depth + gap + thickness, style);
  double surdSize = surd.height + surd.depth;
  // A surd taller than needed leaves its extra space evenly above and below the radicand.
  gap += std::max(0.0, (surdSize - (radicand.height + radicand.depth + gap + thickness)) / 2);
  double ruleTop = radicand.height + gap + thickness;
  // surdShift moves the surd so that its top sits at ruleTop above the baseline.
  double surdShift = surd.height - ruleTop;  // moves the surd's top to the rule's top

  HorizontalList line;
  if (radical.degree) {
    Box degree = layoutList(*radical.degree, Style{StyleLevel::ScriptScript, false});
    // The degree's bottom is raised by a percentage of the surd's full size above the surd's
    // bottom, which lies at ruleTop - surdSize. That makes its downward shift surdSize - ruleTop -
    // raise.
    double raise = percent(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) * surdSize;
    double before = constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, style);
    double after = constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, style);
    // The surd tucks under the degree by the (negative) kern after it, but never starts left
    // of the formula's edge.
    double surdStart = std::max(0.0, before + degree.width + after);
    // The kern brings the line to surdStart whatever the degree's width was.
    line.kern(before);
    line.add(std::move(degree), surdSize - ruleTop - raise);
    line.kern(surdStart - line.width());
  }
  // surdX is where the surd ends; the rule starts there and runs over the radicand.
  double surdX = line.width() + surd.width;
  line.add(std::move(surd), surdShift);
  double radicandWidth = radicand.width;
  line.add(std::move(radicand));
  Box box = line.finish();
  // Shifted up by ruleTop - thickness, the rule's top lands exactly at ruleTop.
  box.place(ruleBox(radicandWidth, thickness), surdX, -(ruleTop - thickness));
  // The extra ascender keeps clear space above the rule.
  box.height = std::max(box.height, ruleTop + extra);
  // The radical reports no italic correction.
  box.italic = 0;
  return box;
}

}  // namespace corvelo::math
