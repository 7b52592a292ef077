// \left \middle \right, \big and friends, and the fences of binomials and matrices.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

constexpr double kNullDelimiterEm = 0.12;  // width of the empty delimiter "."
// TeX's \delimiterfactor and \delimitershortfall (5 pt at 10 pt).
constexpr double kDelimiterFactor = 0.901;
constexpr double kDelimiterShortfallEm = 0.5;

}  // namespace

// The delimiter has to cover whichever reaches farther from the axis, the content above it or
// below it, on both sides. The result is the larger of that span times the factor and that span
// less the shortfall. With axis 0.25, height 1.0, depth 0.3 and em 1, delta is max(0.75, 0.55) =
// 0.75, so the span is 1.5 and the size is max(1.3515, 1.0) = 1.3515.
double Layouter::delimiterSizeFor(double height, double depth, Style style) const {
  double a = axis(style);
  double delta = std::max(height - a, depth + a);
  return std::max(2 * delta * kDelimiterFactor, 2 * delta - kDelimiterShortfallEm * em(style));
}

Box Layouter::delimiter(char32_t codepoint, double size, Style style) {
  // Codepoint 0 is the empty "." delimiter: it takes up only a kern of the null width and draws no
  // glyph.
  if (codepoint == 0) return kernBox(kNullDelimiterEm * em(style));
  return centreOnAxis(stretchVertical(codepoint, size, style), style);
}

Box Layouter::layoutFenced(const Fenced& fenced, Style style) {
  std::vector<Box> parts;
  double height = 0, depth = 0;
  // Every part is measured first, so all delimiters share a single size taken from the tallest
  // height and the deepest depth; \middle then matches \left and \right.
  for (const NodeList& part : fenced.parts) {
    parts.push_back(layoutList(part, style));
    height = std::max(height, parts.back().height);
    depth = std::max(depth, parts.back().depth);
  }
  double size = delimiterSizeFor(height, depth, style);
  HorizontalList line;
  // There is one more delimiter than parts, so each part follows its delimiter and the last
  // delimiter stands alone.
  for (std::size_t i = 0; i < fenced.delimiters.size(); ++i) {
    line.add(delimiter(fenced.delimiters[i], size, style));
    if (i < parts.size()) line.add(std::move(parts[i]));
  }
  return line.finish();
}

Box Layouter::fence(Box inner, char32_t left, char32_t right, Style style) {
  double size = delimiterSizeFor(inner.height, inner.depth, style);
  HorizontalList line;
  line.add(delimiter(left, size, style));
  line.add(std::move(inner));
  line.add(delimiter(right, size, style));
  return line.finish();
}

Box Layouter::layoutSizedDelimiter(const SizedDelimiter& sized, Style style) {
  double inner = sized.innerEm * em(style);
  // A \big-style size is worked out as if around a box of innerEm height with no depth.
  return delimiter(sized.codepoint, delimiterSizeFor(inner, 0, style), style);
}

}  // namespace corvelo::math
