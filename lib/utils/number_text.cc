/*
 * Formats doubles as decimal text and reads decimal text back, working on the digit strings that
 * std::to_chars produces rather than on arithmetic. shortestRoundTrip takes the shortest
 * scientific form and reshapes it into plain or exponent notation. fixedHalfAway rounds the exact,
 * unrounded decimal expansion by looking at its digits. parseDecimal checks the characters itself
 * before handing them to std::from_chars. The functions share no state apart from a per-thread
 * buffer.
 */
#include "lib/utils/number_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace corvelo::number_text {

std::string shortestRoundTrip(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  // Shortest digits in scientific form: "d.ddde[+-]NN".
  char buffer[64];
  // Scientific form with no precision yields the shortest digits that read back as the same
  // double, for example 123.45 gives "1.2345e+02".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string scientific(buffer, end);
  bool negative = scientific[0] == '-';
  if (negative) scientific.erase(0, 1);
  size_t e = scientific.find('e');
  int exponent = std::stoi(scientific.substr(e + 1));
  // Drops the point. For "1.2345e+02", e is 6, so digits is "12345". For "5e+00", e is 1 and there
  // is no fractional part to take.
  std::string digits = scientific.substr(0, 1) + (e > 2 ? scientific.substr(2, e - 2) : "");
  std::string out;
  if (exponent >= 21 || exponent < -6) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += std::string("e") + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    // For 0.00123 ("1.23e-03", exponent -3), this gives "0." + "00" + "123" = "0.00123".
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    // A whole number padded with zeros: 1500 ("1.5e+03") has digits "15" and exponent 3, giving
    // "15" + "00".
    out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    // The point goes after exponent+1 digits: 123.45 has digits "12345" and exponent 2, giving
    // "123" + "." + "45".
    out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
          digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return negative ? "-" + out : out;
}

std::string fixedHalfAway(double value, int digits) {
  if (!std::isfinite(value)) return shortestRoundTrip(value);
  // Every double's exact decimal expansion ends within 1074 digits after the point.
  static thread_local char buffer[1500];
  double magnitude = std::fabs(value);
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 1100);
  std::string exact(buffer, end);
  size_t point = exact.find('.');
  std::string whole = exact.substr(0, point);
  std::string fraction = exact.substr(point + 1, static_cast<size_t>(digits));
  // Only the first dropped digit is needed: since the expansion is exact, the dropped part is at
  // least one half exactly when that digit is 5 or more, and a tie goes up. For example, 2.675 is
  // stored as 2.67499…, so with 2 digits the first dropped digit is '4' and the result is "2.67".
  bool roundUp = exact[point + 1 + static_cast<size_t>(digits)] >= '5';
  std::string number = whole + fraction;
  // Carries through the whole and fraction digits together. For 9.996 with 2 digits, "999" becomes
  // "000" and then gets a leading "1", giving "1000", which is split into "10.00".
  if (roundUp) {
    size_t i = number.size();
    while (i > 0) {
      --i;
      if (number[i] == '9') {
        number[i] = '0';
      } else {
        ++number[i];
        break;
      }
      if (i == 0) number.insert(0, "1");
    }
  }
  size_t wholeDigits = number.size() - static_cast<size_t>(digits);
  std::string out = number.substr(0, wholeDigits);
  if (digits > 0) out += "." + number.substr(wholeDigits);
  // A negative value that rounds to all zeros, such as -0.001 with 2 digits, comes out as "0.00"
  // with no sign.
  bool allZero = out.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !allZero) ? "-" + out : out;
}

std::optional<double> parseDecimal(std::string_view text) {
  // Only a leading '-' is accepted. The character check below also keeps out "+", exponents, "inf"
  // and "nan", which from_chars would otherwise read.
  size_t at = text.starts_with('-') ? 1 : 0;
  bool digit = false, point = false;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Past the double's range: a number of more than 308 whole digits reads as infinity,
    // one with hundreds of zeros after the point as zero, as script engines read them.
    std::string_view whole = text.substr(at, text.find('.') == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : text.find('.') - at);
    // Only the whole part decides. If it is all zeros or empty ("0.000…1", "-.000…1"), the value
    // is tiny and becomes zero; any other digit means the value is huge and becomes infinity.
    value = whole.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Negating after parsing turns "-0" into -0.0.
  return at ? -value : value;
}

}  // namespace corvelo::number_text
