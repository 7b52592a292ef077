// Fuzz entry for the TeX formulas of answers and documents: the parser and the layout. Any
// source is typeset or refused with an error, a typeset formula has a finite size and paints.
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/markdown_renderer/math/math_formula.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

cairo_t* canvas() {
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  static cairo_t* cr = cairo_create(surface);
  return cr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool display = data[0] & 1;
  std::string_view tex(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  auto formula = corvelo::math::MathFormula::layout(tex, display, 16, &error);
  if (!formula) {
    check(!error.empty());
    return 0;
  }
  corvelo::math::MathBox box = formula->box();
  check(std::isfinite(box.width) && std::isfinite(box.ascent) && std::isfinite(box.descent));
  check(box.width < 1e7 && box.ascent < 1e7 && box.descent < 1e7);
  formula->draw(canvas(), 0, 32, 0, 0, 0, 1);
  return 0;
}
