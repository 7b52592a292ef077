// Fuzz entry for the decoding of a stored messages container (a notebook file may come from
// another program or be damaged): any text gives exactly what nlohmann's own parser gives,
// the same value in the same key order or the same refusal, and never a crash. A second
// document nests the input's pattern thousands of levels deep inside a message: the list
// that opens keeps no value too deep for a copy or an encoding.
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/json_depth.h"
#include "lib/services/database/messages_decoding.h"
#include "tests/fuzz/repeated_input.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <typename Json>
void checkAlike(std::string_view text) {
  const Json decoded = corvelo::database::decodeJsonText<Json>(text);
  const Json parsed = Json::parse(text, nullptr, false);
  check(decoded.is_discarded() == parsed.is_discarded());
  if (parsed.is_discarded()) return;
  check(corvelo::jsonEqual(decoded, parsed));
  if (!corvelo::jsonDeeperThan(parsed)) check(decoded.dump() == parsed.dump());
}

void checkNestedInAMessage(const std::uint8_t* data, std::size_t size) {
  // Up to 4 KB of nesting: "[" and "]" as the pattern reach 2,048 levels, past the bound.
  const std::string nested = corvelo::fuzz::repeatedInput(data, size, 65536, 1 << 12);
  if (nested.empty()) return;
  const std::string text = R"([{"role":"user","content":"kept","extra":)" + nested + "}]";
  auto messages = corvelo::database::decodeStoredJson(text);
  if (!messages.is_array()) return;
  corvelo::database::dropTooDeepValues(messages);
  check(!corvelo::jsonDeeperThan(messages));
  check(messages[0].is_object() && messages[0].value("content", "") == "kept");
  (void)messages.dump();
  const auto copy = messages;
  check(corvelo::jsonEqual(copy, messages));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkAlike<nlohmann::ordered_json>(text);
  checkAlike<nlohmann::json>(text);
  checkNestedInAMessage(data, size);
  return 0;
}
