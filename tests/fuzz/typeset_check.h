#pragma once
// What the formula fuzz entries check of any source: it is typeset or refused with an error,
// and a typeset formula has a finite size and paints, also where the clip cuts it.
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/markdown_renderer/math/math_formula.h"

namespace corvelo::fuzz {

inline void checkTypesets(std::string_view tex, bool display) {
  auto check = [](bool condition) {
    if (!condition) std::abort();
  };
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 64);
  static cairo_t* cr = cairo_create(surface);
  std::string error;
  auto formula = corvelo::math::MathFormula::layout(tex, display, 16, &error);
  if (!formula) {
    check(!error.empty());
    return;
  }
  const corvelo::math::MathBox box = formula->box();
  check(std::isfinite(box.width) && std::isfinite(box.ascent) && std::isfinite(box.descent));
  check(box.width < 1e7 && box.ascent < 1e7 && box.descent < 1e7);
  formula->draw(cr, 0, 32, 0, 0, 0, 1);
  // A part far along it, which the clip cuts out of the rest.
  formula->draw(cr, -box.width / 2, 32, 0, 0, 0, 1);
}

}  // namespace corvelo::fuzz
