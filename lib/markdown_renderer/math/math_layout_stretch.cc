// Glyphs that grow: delimiters, radical signs, wide accents and braces.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {

Box Layouter::stretchVertical(char32_t codepoint, double size, Style style) {
  hb_codepoint_t glyph = requireGlyph(codepoint);
  double px = sizeOf(style);
  // The size is turned into font units for comparison with variant advances: 30 px at 20 px with
  // 1000 units per em gives 1500.
  double target = size * font_.unitsPerEm() / px;
  // The first variant at least as long as the target wins. Otherwise `glyph` is left as the last,
  // largest variant for the fallbacks below.
  for (const auto& variant : font_.variants(glyph, HB_DIRECTION_BTT)) {
    glyph = variant.glyph;
    if (variant.advance >= target) return glyphBox(glyph, px);
  }
  // The assembly belongs to the base glyph, not to the last variant tried.
  auto parts = font_.assembly(requireGlyph(codepoint), HB_DIRECTION_BTT);
  if (parts.empty()) return glyphBox(glyph, px);  // the largest there is
  return assemble(parts, target, true, style);
}

Box Layouter::stretchHorizontal(char32_t codepoint, double width, Style style, bool widestFitting) {
  hb_codepoint_t base = requireGlyph(codepoint);
  double px = sizeOf(style);
  double target = width * font_.unitsPerEm() / px;
  hb_codepoint_t glyph = base;
  for (const auto& variant : font_.variants(base, HB_DIRECTION_LTR)) {
    // The base never breaks the loop, so an accent at least gets the base glyph even over a narrow
    // base.
    if (widestFitting) {
      // Accents: the widest variant that does not overhang the base.
      if (variant.advance > target && variant.glyph != base) break;
      glyph = variant.glyph;
    } else {
      glyph = variant.glyph;
      if (variant.advance >= target) return glyphBox(glyph, px);
    }
  }
  // Accents are never assembled from parts.
  if (widestFitting) return glyphBox(glyph, px);
  auto parts = font_.assembly(base, HB_DIRECTION_LTR);
  if (parts.empty()) return glyphBox(glyph, px);
  return assemble(parts, target, false, style);
}

// Repeats the extenders as often as needed and spreads the overlap evenly over the joints.
// `size` is in font units.
Box Layouter::assemble(const std::vector<hb_ot_math_glyph_part_t>& parts, double size,
                       bool vertical, Style style) {
  hb_direction_t direction = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
  double minOverlap = font_.minConnectorOverlap(direction);
  double fixedLength = 0, extenderLength = 0;
  int fixedCount = 0, extenderCount = 0;
  for (const auto& part : parts) {
    bool extender = part.flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER;
    (extender ? extenderLength : fixedLength) += part.full_advance;
    ++(extender ? extenderCount : fixedCount);
  }
  int repeats = 0;
  // Length with r copies of every extender and the minimum overlap at each of the count - 1
  // joints. For two fixed parts of 600 in all and one extender of 300 with minOverlap 50, r = 2
  // gives 4 pieces and 600 + 600 - 150 = 1050.
  auto longest = [&](int r) {
    int count = fixedCount + r * extenderCount;
    return fixedLength + r * extenderLength - std::max(0, count - 1) * minOverlap;
  };
  // Formulas never need more than a few hundred repeats; the cap guards a malformed table.
  while (extenderCount > 0 && longest(repeats) < size && repeats < 500) ++repeats;

  std::vector<const hb_ot_math_glyph_part_t*> sequence;
  for (const auto& part : parts) {
    int copies = (part.flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) ? repeats : 1;
    for (int i = 0; i < copies; ++i) sequence.push_back(&part);
  }
  double total = 0;
  // The overlap may not exceed the shorter connector at any joint.
  double maxOverlap = 1e9;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    total += sequence[i]->full_advance;
    if (i > 0) {
      maxOverlap = std::min<double>(maxOverlap, std::min(sequence[i - 1]->end_connector_length,
                                                         sequence[i]->start_connector_length));
    }
  }
  double overlap = 0;
  if (sequence.size() > 1) {
    // The surplus is shared evenly over the joints, then clamped between the minimum and maximum
    // overlap; when the maximum is below the minimum, the minimum wins. The result can therefore
    // come out longer than `size`.
    overlap = (total - size) / (sequence.size() - 1);
    overlap = std::max(minOverlap, std::min(overlap, std::max(minOverlap, maxOverlap)));
  }

  double px = sizeOf(style);
  double scale = px / font_.unitsPerEm();
  Box box;
  double position = 0;
  for (const auto* part : sequence) {
    Box piece = glyphBox(part->glyph, px);
    if (vertical) {
      // Stack upwards from the baseline: the piece's bottom at `position`.
      double bottom = position * scale;
      // A piece's bottom lies at `bottom` above the baseline, so its baseline shifts down by
      // -(bottom + depth).
      double shiftDown = -(bottom + piece.depth);
      box.width = std::max(box.width, piece.width);
      box.place(std::move(piece), 0, shiftDown);
    } else {
      box.place(std::move(piece), position * scale, 0);
    }
    // Each piece starts where the previous one ended, minus the shared overlap.
    position += part->full_advance - overlap;
  }
  return box;
}

}  // namespace corvelo::math
