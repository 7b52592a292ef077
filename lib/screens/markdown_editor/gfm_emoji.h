#pragma once
// The emoji of the common short codes (":smile:" -> "😄").

#include <optional>
#include <string_view>

namespace corvelo {

// The emoji of a short code's name (without the colons), or nothing for an unknown name.
std::optional<std::string_view> emojiOfShortCode(std::string_view name);

}  // namespace corvelo
