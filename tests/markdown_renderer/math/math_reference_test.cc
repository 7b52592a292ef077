// A few formulas drawn and compared with reference pictures beside this file, so a change in
// how frames, strokes, arrows, rules or colours look shows up. With
// CORVELO_WRITE_MATH_REFERENCES set, the test writes the pictures instead (look at them first).
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/markdown_renderer/math/math_formula.h"
#include "corvelo_build_paths.h"

namespace corvelo::math {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Black on white at 32 pixels to the em, with a margin of 4.
Surface render(const std::string& tex) {
  std::string error;
  auto formula = MathFormula::layout(tex, true, 32, &error);
  if (!formula) ADD_FAILURE() << tex << ": " << error;
  MathBox box = formula ? formula->box() : MathBox{};
  int width = static_cast<int>(std::ceil(box.width)) + 8;
  int height = static_cast<int>(std::ceil(box.ascent + box.descent)) + 8;
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height),
                  cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (formula) formula->draw(cr, 4, 4 + box.ascent, 0, 0, 0, 1);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

struct Difference {
  int differing = 0;  // pixels off by more than a step of anti-aliasing
  int total = 0;
};

Difference compare(cairo_surface_t* a, cairo_surface_t* b) {
  int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
  Difference difference;
  difference.total = width * height;
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(pa[y * sa + x * 4 + c] - pb[y * sb + x * 4 + c]));
      }
      if (worst > 48) ++difference.differing;
    }
  }
  return difference;
}

const std::pair<const char*, const char*> kReferences[] = {
    {"boxed", "\\boxed{x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}}"},
    {"cancel", "\\frac{\\cancel{2} x}{\\cancel{2}} + \\bcancel{y} - \\xcancel{z}"},
    {"arrows", "A \\xrightarrow[\\text{under}]{f \\circ g} B \\xlongequal{\\text{def}} C"},
    {"array_rules",
     "\\begin{array}{c|cc} \\hline x & 0 & 1 \\\\ \\hline y & a & \\| b \\| \\\\ \\hline "
     "\\end{array}"},
    {"colours", "\\color{blue} a + \\textcolor{#c00}{b} + \\colorbox{yellow}{c} + \\fcolorbox{green}{white}{d}"},
    {"cfrac_substack", "\\cfrac{1}{2 + \\cfrac{1}{3}} = \\sum_{\\substack{i < n \\\\ j < m}} a_{ij}"},
};

TEST(MathReferencePictures, FormulasLookAsTheirReferences) {
  const std::string folder =
      std::string(CORVELO_SOURCE_DIR) + "/tests/markdown_renderer/math/reference/";
  const bool write = std::getenv("CORVELO_WRITE_MATH_REFERENCES") != nullptr;
  for (const auto& [name, tex] : kReferences) {
    SCOPED_TRACE(name);
    Surface drawn = render(tex);
    const std::string path = folder + name + ".png";
    if (write) {
      ASSERT_EQ(cairo_surface_write_to_png(drawn.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
      continue;
    }
    Surface reference(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(reference.get()), CAIRO_STATUS_SUCCESS) << path;
    // A reference without alpha reads back as RGB24, like the drawing.
    ASSERT_EQ(cairo_image_surface_get_width(reference.get()),
              cairo_image_surface_get_width(drawn.get()));
    ASSERT_EQ(cairo_image_surface_get_height(reference.get()),
              cairo_image_surface_get_height(drawn.get()));
    Difference difference = compare(drawn.get(), reference.get());
    EXPECT_LE(difference.differing, difference.total / 200)
        << difference.differing << " of " << difference.total << " pixels differ";
  }
}

}  // namespace
}  // namespace corvelo::math
