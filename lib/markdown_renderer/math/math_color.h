#pragma once
// Colours of \color and its relatives: the CSS colour names and #rgb / #rrggbb.

#include <optional>
#include <string_view>

namespace corvelo::math {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

// Nothing when `spec` is neither a colour name (any case) nor a hexadecimal colour: "#rgb",
// "#rrggbb" or, as written without its "#", "rrggbb".
std::optional<Rgba> parseColor(std::string_view spec);

}  // namespace corvelo::math
