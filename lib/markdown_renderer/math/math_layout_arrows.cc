// \xrightarrow and friends: an arrow stretched to its labels, the labels stacked on it with
// the font's stretch-stack dimensions.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

// Room on each side of the labels, in mu of the labels' style (amsmath gives about 14 mu in
// all), and the shortest arrow, that of \longrightarrow.
constexpr double kLabelPaddingMu = 7;
constexpr double kMinimumWidthEm = 1.463;

}  // namespace

Box Layouter::layoutExtensibleArrow(const ExtensibleArrow& arrow, Style style) {
  Style aboveStyle = style.superscript();
  Style belowStyle = style.subscript();
  Box above = layoutList(arrow.above, aboveStyle);
  std::optional<Box> below;
  if (arrow.below) below = layoutList(*arrow.below, belowStyle);
  double labels = std::max(above.width + 2 * kLabelPaddingMu * mu(aboveStyle),
                           below ? below->width + 2 * kLabelPaddingMu * mu(belowStyle) : 0.0);
  Box shaft = stretchHorizontal(arrow.codepoint, std::max(labels, kMinimumWidthEm * em(style)),
                                style, false);
  double width = std::max(labels, shaft.width);

  double aboveShift =
      std::max(constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_TOP_SHIFT_UP, style),
               shaft.height + constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN, style) +
                   above.depth);
  Box box;
  double aboveX = (width - above.width) / 2;
  double shaftX = (width - shaft.width) / 2;
  if (below) {
    double belowShift =
        std::max(constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_BOTTOM_SHIFT_DOWN, style),
                 shaft.depth + constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN, style) +
                     below->height);
    double belowX = (width - below->width) / 2;
    box.place(std::move(*below), belowX, belowShift);
  }
  box.place(std::move(shaft), shaftX, 0);
  if (!arrow.above.empty()) box.place(std::move(above), aboveX, -aboveShift);
  box.width = width;
  return box;
}

}  // namespace corvelo::math
