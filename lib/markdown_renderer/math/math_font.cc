/*
 * Loads the math font once through fontconfig and HarfBuzz, and answers its MATH-table data and
 * glyph outlines in font units. instance() finds the font file, refuses a face without a MATH
 * table, and builds the single MathFont, which is kept for the life of the process. Glyph metrics
 * and outlines are computed the first time a glyph is asked for and kept in per-glyph maps.
 * Outlines come from HarfBuzz's draw callbacks, which replay the glyph's path into a scratch Cairo
 * context.
 */
#include "lib/markdown_renderer/math/math_font.h"

#include <fontconfig/fontconfig.h>

#include <string>

#include "lib/markdown_renderer/math/math_error.h"

namespace corvelo::math {
namespace {

constexpr const char* kFamily = "Latin Modern Math";

std::string findFontFile() {
  // fontconfig needs the config and default substitutions on the pattern before FcFontMatch can
  // rank fonts against it.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  // The match is a separate pattern with its own data, so the query pattern can go at once.
  FcPatternDestroy(pattern);
  std::string file;
  FcChar8* family = nullptr;
  FcChar8* path = nullptr;
  // fontconfig answers its best substitute when the family is missing: accept only the real one.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      std::string(reinterpret_cast<char*>(family)) == kFamily &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    // FcPatternGetString hands back a pointer into `match`, so the path is copied before `match`
    // is destroyed below.
    file = reinterpret_cast<char*>(path);
  }
  if (match) FcPatternDestroy(match);
  // An empty path covers both failures: no match at all, or a match whose family is not exactly
  // kFamily.
  if (file.empty()) throw ParseError("the Latin Modern Math font is not installed");
  return file;
}

// Outlines are drawn into a scratch context, whose path is then copied.
void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  cairo_move_to(static_cast<cairo_t*>(data), x, y);
}
void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  cairo_line_to(static_cast<cairo_t*>(data), x, y);
}
// Worked example: from (0,0) with control (3,3) to (6,0), the cubic controls are (2,2) and (4,2),
// two thirds of the way from each end point towards the quadratic control.
void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float cx, float cy, float x,
                 float y, void*) {
  // The cubic with the same curve as the quadratic from the current point.
  cairo_curve_to(static_cast<cairo_t*>(data), st->current_x + 2.0 / 3 * (cx - st->current_x),
                 st->current_y + 2.0 / 3 * (cy - st->current_y), x + 2.0 / 3 * (cx - x),
                 y + 2.0 / 3 * (cy - y), x, y);
}
void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
  cairo_curve_to(static_cast<cairo_t*>(data), c1x, c1y, c2x, c2y, x, y);
}
void closePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  cairo_close_path(static_cast<cairo_t*>(data));
}

}  // namespace

MathFont& MathFont::instance() {
  // A function-local static runs this lambda once; if it throws, the static stays uninitialised
  // and the next call tries again.
  static MathFont* font = [] {
    std::string file = findFontFile();
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (!blob) throw ParseError("cannot read " + file);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so the local reference can be dropped here.
    hb_blob_destroy(blob);
    if (!hb_ot_math_has_data(face)) {
      hb_face_destroy(face);
      throw ParseError(file + " has no MATH table");
    }
    return new MathFont(face);
  }();
  return *font;
}

MathFont::MathFont(hb_face_t* face)
    : face_(face), font_(hb_font_create(face)), unitsPerEm_(hb_face_get_upem(face)) {
  drawFuncs_ = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(drawFuncs_, moveTo, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(drawFuncs_, lineTo, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(drawFuncs_, quadraticTo, nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(drawFuncs_, cubicTo, nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(drawFuncs_, closePath, nullptr, nullptr);
  // The callbacks take their cairo_t from the per-call data argument, so one immutable set serves
  // every outline.
  hb_draw_funcs_make_immutable(drawFuncs_);
}

MathFont::~MathFont() {
  // The cache owns every path it holds; they are freed before the font that produced them.
  for (auto& [glyph, path] : outlines_) cairo_path_destroy(path);
  hb_draw_funcs_destroy(drawFuncs_);
  hb_font_destroy(font_);
  hb_face_destroy(face_);
}

double MathFont::constant(hb_ot_math_constant_t which) const {
  return hb_ot_math_get_constant(font_, which);
}

hb_codepoint_t MathFont::glyph(char32_t codepoint) const {
  hb_codepoint_t id = 0;
  // Glyph 0 doubles as "missing", which requireGlyph in the layout turns into a ParseError.
  return hb_font_get_nominal_glyph(font_, codepoint, &id) ? id : 0;
}

GlyphMetrics MathFont::metrics(hb_codepoint_t glyph) const {
  if (auto found = metrics_.find(glyph); found != metrics_.end()) return found->second;
  // operator[] inserts zeroed metrics, so a glyph without extents keeps zero ascent, descent and
  // ink. HarfBuzz's height is negative downward: y_bearing 700 and height -720 give ascent 700 and
  // descent 20.
  GlyphMetrics& m = metrics_[glyph];
  m.advance = hb_font_get_glyph_h_advance(font_, glyph);
  hb_glyph_extents_t extents{};
  if (hb_font_get_glyph_extents(font_, glyph, &extents)) {
    m.ascent = extents.y_bearing;
    m.descent = -(extents.y_bearing + extents.height);
    m.inkLeft = extents.x_bearing;
    m.inkRight = extents.x_bearing + extents.width;
  }
  m.italic = hb_ot_math_get_glyph_italics_correction(font_, glyph);
  m.topAccent = hb_ot_math_get_glyph_top_accent_attachment(font_, glyph);
  return m;
}

std::vector<hb_ot_math_glyph_variant_t> MathFont::variants(hb_codepoint_t glyph,
                                                           hb_direction_t direction) const {
  // First call, with no buffer, answers the total count; the second fills the vector and sets
  // `count` to the number written, which the resize keeps.
  unsigned count = hb_ot_math_get_glyph_variants(font_, glyph, direction, 0, nullptr, nullptr);
  std::vector<hb_ot_math_glyph_variant_t> list(count);
  hb_ot_math_get_glyph_variants(font_, glyph, direction, 0, &count, list.data());
  list.resize(count);
  return list;
}

std::vector<hb_ot_math_glyph_part_t> MathFont::assembly(hb_codepoint_t glyph,
                                                        hb_direction_t direction) const {
  unsigned count =
      hb_ot_math_get_glyph_assembly(font_, glyph, direction, 0, nullptr, nullptr, nullptr);
  std::vector<hb_ot_math_glyph_part_t> parts(count);
  hb_ot_math_get_glyph_assembly(font_, glyph, direction, 0, &count, parts.data(), nullptr);
  parts.resize(count);
  return parts;
}

double MathFont::minConnectorOverlap(hb_direction_t direction) const {
  return hb_ot_math_get_min_connector_overlap(font_, direction);
}

const cairo_path_t* MathFont::outline(hb_codepoint_t glyph) {
  auto found = outlines_.find(glyph);
  if (found != outlines_.end()) return found->second;
  // A 1×1 surface exists only so there is a context to build a path in; what is drawn on it is
  // never used.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  hb_font_get_glyph_shape(font_, glyph, drawFuncs_, cr);
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // The path stays owned by the cache until the destructor.
  outlines_.emplace(glyph, path);
  return path;
}

}  // namespace corvelo::math
