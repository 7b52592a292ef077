#pragma once
// One stored setting and the lenient conversions of the typed readers: the remote configuration
// writes every pair as text, so numbers and booleans are also read from text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvelo {

using StringList = std::vector<std::string>;
using SettingValue = std::variant<bool, int64_t, double, std::string, StringList>;

namespace setting_value {

// Any value as text: "true"/"false", decimal integers, the shortest round-trip text of a real
// (with ".0" for whole numbers), a list as "[a, b]".
std::string asText(const SettingValue& value);

// An integer unchanged, text in integer syntax, a real truncated toward zero; else nothing.
std::optional<int64_t> asInt(const SettingValue& value);

// A bool unchanged, text whose lower-case form is "true", an integer other than 0; else nothing.
std::optional<bool> asBool(const SettingValue& value);

// Integer syntax: optional sign, then decimal digits or "0x" and hex digits; white space around
// it ignored. Nothing for other text or a value outside 64 bits.
std::optional<int64_t> parseInteger(std::string_view text);

// The shortest text that reads back as the same double: plain notation for magnitudes from 1e-6
// up to 1e21 (".0" added to whole numbers), else exponent notation ("1e+21", "1.25e-7").
std::string realText(double value);

}  // namespace setting_value
}  // namespace corvelo
