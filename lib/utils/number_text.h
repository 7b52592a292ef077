#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelo::number_text {

// The shortest decimal text that reads back as the same double, written as script engines
// print numbers: plain digits for magnitudes from 1e-6 below 1e21, else d.ddde±N;
// "Infinity", "-Infinity", "NaN".
std::string shortestRoundTrip(double value);

// The value with exactly `digits` digits after the point, rounded on its exact binary value
// to the nearer text, a tie going to the larger magnitude.
std::string fixedHalfAway(double value, int digits);

// The whole text as a decimal number ("-.5", "12.", "007"); nothing for "", "-", ".", "1.5.2".
std::optional<double> parseDecimal(std::string_view text);

}  // namespace corvelo::number_text
