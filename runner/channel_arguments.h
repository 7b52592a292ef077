#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

// Typed reads of a call's argument map: a key whose value has another type counts as absent.
namespace channel_arguments {

const embedding::EncodableValue* find(const embedding::EncodableMap& map, const char* key);
std::optional<std::string> text(const embedding::EncodableMap& map, const char* key);
// A 32- or 64-bit integer of the codec, taken as a 32-bit signed int.
std::optional<int32_t> integer(const embedding::EncodableMap& map, const char* key);
// The value as the codec carries it, without narrowing.
std::optional<int64_t> wideInteger(const embedding::EncodableMap& map, const char* key);

// Converts text as a base-10 int: leading white space and a sign, then digits, the rest ignored.
// Throws std::invalid_argument or std::out_of_range (as std::stoi does).
int32_t parseDecimal(const std::string& text);

}  // namespace channel_arguments
