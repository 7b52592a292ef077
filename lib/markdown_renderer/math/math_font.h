#pragma once
// The Latin Modern Math font: its MATH table (constants, italic corrections, accent
// attachments, size variants and glyph assemblies) and its glyph outlines for drawing.
// Everything is in font units; the layout scales to pixels.

#include <cairo.h>
#include <hb-ot.h>
#include <hb.h>

#include <unordered_map>
#include <vector>

namespace corvelo::math {

struct GlyphMetrics {
  double advance = 0;
  double ascent = 0;   // above the baseline
  double descent = 0;  // below the baseline
  double inkLeft = 0;  // where the outline starts and ends, right of the origin
  double inkRight = 0;
  double italic = 0;
  double topAccent = 0;  // x of the top-accent attachment
};

class MathFont {
 public:
  // The one instance, loaded on first use; throws ParseError when the font is not installed.
  static MathFont& instance();

  ~MathFont();
  MathFont(const MathFont&) = delete;
  MathFont& operator=(const MathFont&) = delete;

  double unitsPerEm() const { return unitsPerEm_; }
  double constant(hb_ot_math_constant_t which) const;

  // 0 when the font has no glyph for `codepoint`.
  hb_codepoint_t glyph(char32_t codepoint) const;
  GlyphMetrics metrics(hb_codepoint_t glyph) const;  // cached
  std::vector<hb_ot_math_glyph_variant_t> variants(hb_codepoint_t glyph,
                                                   hb_direction_t direction) const;
  std::vector<hb_ot_math_glyph_part_t> assembly(hb_codepoint_t glyph,
                                                hb_direction_t direction) const;
  double minConnectorOverlap(hb_direction_t direction) const;

  // The outline in font units, y up; cached.
  const cairo_path_t* outline(hb_codepoint_t glyph);

 private:
  MathFont(hb_face_t* face);

  hb_face_t* face_;
  hb_font_t* font_;
  double unitsPerEm_;
  hb_draw_funcs_t* drawFuncs_;
  std::unordered_map<hb_codepoint_t, cairo_path_t*> outlines_;
  // Glyph extents come from running the glyph's outline program: kept once asked.
  mutable std::unordered_map<hb_codepoint_t, GlyphMetrics> metrics_;
};

}  // namespace corvelo::math
