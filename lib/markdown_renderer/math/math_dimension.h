#pragma once
// TeX dimensions such as "1em", "-3mu", "0.5 pt" or "2cm", for \kern, \hspace and \genfrac.

#include <string_view>

#include "lib/markdown_renderer/math/math_node.h"

namespace corvelo::math {

// The space a dimension stands for. mu are allowed only where `mathUnits` (\mkern, \mskip)
// and required there, as in TeX. Throws ParseError on anything else than a sign, a number
// and one unit.
Space parseDimension(std::string_view text, bool mathUnits);

}  // namespace corvelo::math
