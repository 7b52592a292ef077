// What a long formula costs to typeset and paint, beside plain prose of the same size: each
// shape at two sizes, so that the growth shows side by side (twice the size should cost about
// twice the time). Painted whole, so no clip spares any of it, and into a window-sized
// surface, as a view paints what it shows.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "lib/markdown_renderer/math/math_formula.h"

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;

// x+x+...+x
std::string sumOfTerms(int terms) {
  std::string tex = "x";
  for (int i = 1; i < terms; ++i) tex += "+x";
  return tex;
}

// 3x^{7}y_{2}-5x^{6}y_{3}+... as a display polynomial of chat answers writes it.
std::string polynomial(int terms) {
  std::string tex;
  for (int i = 0; i < terms; ++i) {
    if (i > 0) tex += i % 2 ? " - " : " + ";
    tex += std::to_string(i % 97 + 2) + "x^{" + std::to_string(terms - i) + "}y_{" +
           std::to_string(i % 9 + 1) + "}";
  }
  return tex;
}

// Prose of `bytes` bytes, wrapped at the window's width.
std::string prose(size_t bytes) {
  static const std::string sentence =
      "The quick brown fox jumps over the lazy dog, and then it rests a while. ";
  std::string text;
  while (text.size() < bytes) text += sentence;
  text.resize(bytes);
  return text;
}

struct Surface {
  explicit Surface(int width, int height)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr(cairo_create(surface)) {}
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

// Typesets the formula and paints it whole, tile by tile (an image surface is at most 32767
// pixels wide), or only the part a window shows.
void typesetAndPaint(benchmark::State& state, const std::string& tex, bool wholeFormula) {
  constexpr int kTile = 8192;
  std::string error;
  for (auto _ : state) {
    auto formula = corvelo::math::MathFormula::layout(tex, true, 16, &error);
    if (!formula) return state.SkipWithError(error.c_str());
    const corvelo::math::MathBox box = formula->box();
    const int height = static_cast<int>(std::ceil(box.ascent + box.descent)) + 2;
    Surface canvas(wholeFormula ? kTile : kWindowWidth,
                   wholeFormula ? height : std::max(height, kWindowHeight));
    const double right = wholeFormula ? box.width + 2 : 1;
    for (double left = 0; left < right; left += kTile)
      formula->draw(canvas.cr, 1 - left, box.ascent + 1, 0, 0, 0, 1);
    cairo_surface_flush(canvas.surface);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tex.size()));
}

void BM_SumOfTerms(benchmark::State& state) {
  typesetAndPaint(state, sumOfTerms(static_cast<int>(state.range(0))), true);
}
BENCHMARK(BM_SumOfTerms)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SumOfTermsInAWindow(benchmark::State& state) {
  typesetAndPaint(state, sumOfTerms(static_cast<int>(state.range(0))), false);
}
BENCHMARK(BM_SumOfTermsInAWindow)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DisplayPolynomial(benchmark::State& state) {
  typesetAndPaint(state, polynomial(static_cast<int>(state.range(0))), true);
}
BENCHMARK(BM_DisplayPolynomial)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

// The reference: Pango lays out and paints prose of the same size.
void BM_ProseOfTheSameSize(benchmark::State& state) {
  const std::string text = prose(static_cast<size_t>(state.range(0)));
  PangoFontDescription* font = pango_font_description_from_string("Sans 12");
  for (auto _ : state) {
    Surface measure(1, 1);
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(
        pango_cairo_create_layout(measure.cr), g_object_unref);
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_width(layout.get(), kWindowWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    Surface canvas(std::max(width, 1), std::max(height, 1));
    pango_cairo_show_layout(canvas.cr, layout.get());
    cairo_surface_flush(canvas.surface);
  }
  pango_font_description_free(font);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The sizes of the two sums and the two polynomials.
BENCHMARK(BM_ProseOfTheSameSize)->Arg(2000)->Arg(4000)->Arg(14000)->Unit(benchmark::kMillisecond);

}  // namespace
