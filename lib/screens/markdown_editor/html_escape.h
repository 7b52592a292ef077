#pragma once

#include <string>
#include <string_view>

namespace corvelo {

// The text with & < > " ' written as HTML entities, for element content and attribute values.
std::string escapeHtml(std::string_view text);

}  // namespace corvelo
