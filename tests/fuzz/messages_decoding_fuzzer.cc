// Fuzz entry for the decoding of a stored messages container (a notebook file may come from
// another program or be damaged): any text gives exactly what nlohmann's own parser gives,
// the same value in the same key order or the same refusal, and never a crash.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/services/database/messages_decoding.h"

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
  check(decoded == parsed);
  check(decoded.dump() == parsed.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkAlike<nlohmann::ordered_json>(text);
  checkAlike<nlohmann::json>(text);
  return 0;
}
