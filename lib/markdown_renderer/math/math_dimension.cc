/*
 * Parses a TeX dimension such as "-1.5pt" or "3mu" into a Space. The parse takes any run of signs,
 * then digits with '.' or ',' as the decimal point, then a two-letter unit, with blanks allowed
 * between the parts and nothing allowed after them. Relative units stay in em or mu. Absolute
 * units go through points per unit and are then divided by 10 points per em. Every malformed or
 * out-of-range input throws ParseError.
 */
#include "lib/markdown_renderer/math/math_dimension.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <string>
#include <unordered_map>

#include "lib/markdown_renderer/math/math_error.h"

namespace corvelo::math {
namespace {

// Points per unit. A formula's size stands for TeX's 10 pt, so 10 pt are one em of it.
const std::unordered_map<std::string_view, double>& absoluteUnits() {
  static const std::unordered_map<std::string_view, double> kUnits = {
      {"pt", 1},
      {"mm", 7227.0 / 2540},
      {"cm", 7227.0 / 254},
      {"in", 72.27},
      {"bp", 72.27 / 72},
      {"px", 72.27 / 72},  // pdfTeX's pixel, one big point
      {"pc", 12},
      {"dd", 1238.0 / 1157},
      {"cc", 14856.0 / 1157},
      {"sp", 1.0 / 65536},
  };
  return kUnits;
}

constexpr double kPointsPerEm = 10;
// TeX's largest dimension, \maxdimen (16383.99998 pt).
constexpr double kMaxDimensionEm = 16384 / kPointsPerEm;
// Latin Modern's x-height in em, TeX's ex.
constexpr double kExPerEm = 0.430554;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipBlanks(std::string_view& text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

}  // namespace

Space parseDimension(std::string_view text, bool mathUnits) {
  skipBlanks(text);
  double sign = 1;
  // Each '-' flips the sign, so "- -3pt" gives +3 pt.
  while (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    if (text.front() == '-') sign = -sign;
    text.remove_prefix(1);
    skipBlanks(text);
  }
  std::string number;
  while (!text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) ||
                           text.front() == '.' || text.front() == ',')) {
    number += text.front() == ',' ? '.' : text.front();  // TeX takes either as the point
    text.remove_prefix(1);
  }
  double value = 0;
  if (number == "." || number.empty()) throw ParseError("missing number in a dimension");
  // std::from_chars does not accept a leading point, so ".5" is parsed as "0.5". Text like "1.2.3"
  // still fails the end check below.
  if (number.front() == '.') number.insert(number.begin(), '0');
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    throw ParseError("malformed number in a dimension");
  }
  skipBlanks(text);
  // The unit is exactly the next two characters. "3 p t" therefore reads "p " and fails as an
  // unknown unit.
  if (text.size() < 2) throw ParseError("missing unit in a dimension");
  std::string_view unit = text.substr(0, 2);
  text.remove_prefix(2);
  skipBlanks(text);
  if (!text.empty()) throw ParseError("unexpected text after a dimension");
  value *= sign;
  Space space;
  if (unit == "mu") {
    if (!mathUnits) throw ParseError("mu is a unit of \\mkern and \\mskip only");
    space = Space{value, true};
  } else if (mathUnits) {
    throw ParseError("\\mkern and \\mskip take mu");
  } else if (unit == "em") {
    space = Space{value, false};
  } else if (unit == "ex") {
    space = Space{value * kExPerEm, false};
  } else {
    auto it = absoluteUnits().find(unit);
    if (it == absoluteUnits().end()) throw ParseError("unknown unit " + std::string(unit));
    // For example, 2 cm is 2 × 7227/254 ≈ 56.9 pt, which is ≈ 5.69 em.
    space = Space{value * it->second / kPointsPerEm, false, true};
  }
  // Mu are converted at 18 per em, so both kinds are checked against the same 1638.4 em limit.
  double em = space.inMu ? space.amount / 18 : space.amount;
  if (std::abs(em) > kMaxDimensionEm) throw ParseError("dimension too large");
  return space;
}

}  // namespace corvelo::math
