#pragma once
// The stored messages container decoded as nlohmann's parser decodes it (the same values, the
// same key order, a later duplicate key's value in the first one's place, the same inputs
// refused), but with every text moved out of the parser rather than copied: an answer of many
// megabytes is not copied on its way into the conversation.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvelo::database {

// The value the text holds; a discarded value for text that is not one JSON value. Json is
// nlohmann::ordered_json or nlohmann::json.
template <typename Json>
Json decodeJsonText(std::string_view text);

// In a decoded messages list, takes out every value nested deeper than copies and encoding
// can take (another program's extra key, say), so the conversation opens, answers and saves;
// a message keeps its other keys, its role and its content. Answers how many were taken out.
std::size_t dropTooDeepValues(nlohmann::ordered_json& messages);

inline nlohmann::ordered_json decodeStoredJson(std::string_view text) {
  return decodeJsonText<nlohmann::ordered_json>(text);
}

}  // namespace corvelo::database
