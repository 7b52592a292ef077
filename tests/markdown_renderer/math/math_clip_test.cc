// A formula drawn through a clip, as a view draws the part it shows, must show there what the
// whole formula shows: the draw leaves out what lies outside the clip, and nothing more.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/markdown_renderer/math/math_formula.h"

namespace corvelo::math {
namespace {

constexpr double kSize = 20;
constexpr int kMargin = 30;

std::string repeated(const std::string& piece, int times, const std::string& joint = "+") {
  std::string tex = piece;
  for (int i = 1; i < times; ++i) tex += joint + piece;
  return tex;
}

struct Picture {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> pixels;
  unsigned alpha(int x, int y) const { return pixels[y * stride + x * 4 + 3]; }
};

// The formula drawn at (kMargin, baseline) on a transparent surface, through a clip of the
// columns [clipLeft, clipRight) when that is not empty.
Picture draw(const MathFormula& formula, int clipLeft, int clipRight) {
  const MathBox box = formula.box();
  Picture picture;
  picture.width = static_cast<int>(std::ceil(box.width)) + 2 * kMargin;
  picture.height = static_cast<int>(std::ceil(box.ascent + box.descent)) + 2 * kMargin;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
  cairo_t* cr = cairo_create(surface);
  if (clipLeft < clipRight) {
    cairo_rectangle(cr, clipLeft, 0, clipRight - clipLeft, picture.height);
    cairo_clip(cr);
  }
  formula.draw(cr, kMargin, kMargin + box.ascent, 0, 0, 0, 1);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  picture.stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  picture.pixels.assign(data, data + picture.stride * picture.height);
  cairo_surface_destroy(surface);
  return picture;
}

struct ClipCase {
  const char* what;
  std::string tex;
};

// Long formulas whose ink the clip cuts: in order (a sum), and out of order, where a child's
// ink reaches past those after it (laps, negative kerns, a background, a slanted stroke).
std::vector<ClipCase> clipCases() {
  return {
      {"a long sum", repeated("x", 300)},
      {"scripts and fractions", repeated("a_{i}^{2}+\\frac{b}{c}", 60)},
      {"laps that ink past their neighbours",
       repeated("a\\rlap{\\text{overhanging words}}b\\llap{\\text{back here}}", 40)},
      {"negative kerns", repeated("fgh\\!\\!\\!\\!\\!", 150, "")},
      {"coloured backgrounds and colours",
       repeated("\\colorbox{yellow}{$y$}\\textcolor{red}{z}", 80)},
      {"strokes and text", repeated("\\cancel{ab}\\text{ word }\\xcancel{c}", 60)},
      {"big operators with limits", repeated("\\sum_{i=1}^{n}\\int_0^1 f", 50)},
      {"a sum inside a group", "\\left(" + repeated("x", 300) + "\\right)"},
  };
}

TEST(MathFormulaClipTest, ShowsInsideTheClipWhatTheWholeFormulaShows) {
  for (const ClipCase& c : clipCases()) {
    std::string error;
    auto formula = MathFormula::layout(c.tex, true, kSize, &error);
    ASSERT_NE(formula, nullptr) << c.what << ": " << error;
    const Picture whole = draw(*formula, 0, 0);
    ASSERT_GT(whole.width, 1000) << c.what << ": long enough that a window shows a part";
    // A window at the start, two in the middle (one a few pixels wide), one at the end.
    const int w = whole.width;
    const int windows[][2] = {
        {0, 400}, {w / 2 - 300, w / 2 + 300}, {w / 3, w / 3 + 7}, {w - 500, w}};
    for (const auto& window : windows) {
      const Picture clipped = draw(*formula, window[0], window[1]);
      int inked = 0, wrong = 0;
      for (int y = 0; y < whole.height; ++y) {
        for (int x = window[0]; x < window[1]; ++x) {
          inked += whole.alpha(x, y) > 0;
          // Shapes filled in other batches may blend their shared edges a little differently.
          wrong += std::abs(static_cast<int>(whole.alpha(x, y)) -
                            static_cast<int>(clipped.alpha(x, y))) > 64;
        }
      }
      EXPECT_GT(inked, 0) << c.what << " at " << window[0];
      EXPECT_EQ(wrong, 0) << c.what << " at " << window[0] << ": pixels unlike the whole";
    }
  }
}

}  // namespace
}  // namespace corvelo::math
