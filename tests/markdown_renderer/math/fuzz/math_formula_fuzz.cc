// Fuzz entry for the formula engine: any text either typesets to a box of finite size that
// draws, or is rejected with a message; nothing else (a crash, a hang, a huge box) may happen.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/markdown_renderer/math/math_formula.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // longer than any formula of an answer
  const std::string tex(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto formula = corvelo::math::MathFormula::layout(tex, true, 16, &error);
  if (!formula) {
    if (error.empty()) std::abort();
    return 0;
  }
  const corvelo::math::MathBox box = formula->box();
  for (double extent : {box.width, box.ascent, box.descent}) {
    if (!std::isfinite(extent)) std::abort();
  }
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  formula->draw(cr, 0, 32, 0, 0, 0, 1);
  formula->drawTag(cr, 0, 32, 0, 0, 0, 1);
  cairo_destroy(cr);
  return 0;
}
