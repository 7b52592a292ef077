/*
 * Typed reads over the codec's argument map: each getter returns nothing when the key is absent or
 * holds another type; parseDecimal wraps std::stoi in base 10.
 */
#include "runner/channel_arguments.h"

namespace channel_arguments {

const embedding::EncodableValue* find(const embedding::EncodableMap& map, const char* key) {
  return map.find(key);
}

std::optional<std::string> text(const embedding::EncodableMap& map, const char* key) {
  const auto* value = map.find(key);
  if (value == nullptr || !value->is<std::string>()) return std::nullopt;
  return *value->getIf<std::string>();
}

std::optional<int32_t> integer(const embedding::EncodableMap& map, const char* key) {
  const auto* value = map.find(key);
  if (value == nullptr || !value->isInt()) return std::nullopt;
  // The value is read as 64-bit and cast to int32_t, narrowing a wide codec integer; wideInteger
  // keeps it whole.
  return static_cast<int32_t>(value->longValue());
}

std::optional<int64_t> wideInteger(const embedding::EncodableMap& map, const char* key) {
  const auto* value = map.find(key);
  if (value == nullptr || !value->isInt()) return std::nullopt;
  return value->longValue();
}

int32_t parseDecimal(const std::string& text) {
  return std::stoi(text, nullptr, 10);
}

}  // namespace channel_arguments
