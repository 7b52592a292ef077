#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvelo::proxy_core {

// Splits at every occurrence of `separator`; always at least one piece ("" gives {""}).
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator);

// `text` without white space (blank, tab, line breaks, form feed, vertical tab) at its ends.
std::string_view trimWhiteSpace(std::string_view text);

// True when `text` holds a line feed, a carriage return or a NUL: such a value would start a
// new line in a line-based file.
bool breaksLine(std::string_view text);

}  // namespace corvelo::proxy_core
