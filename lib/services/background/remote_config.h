#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelo::background {

// "cfglinux.json" is valid when `status` or `result` is the number 1 and `configs` is there.
bool isAcceptedConfig(const nlohmann::json& config);

// The settings of a valid configuration, in order: every element of `configs` whose `name`
// and `value` are both present, the value in its text form. Reading stops at the first
// element that is not an object or whose `name` is not text (`configs` not being a list
// stops it at once); `error` then names why, and the pairs before it are still given.
struct ConfigPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string error;  // "" when every element was read
};
ConfigPairs configPairs(const nlohmann::json& config);

// A value as text: a string unchanged, a number in decimal, a boolean "true" or "false",
// anything else as its JSON text.
std::string settingText(const nlohmann::json& value);

// "models.json" is valid when `status` is the number 1 and `models` is there.
bool isAcceptedModels(const nlohmann::ordered_json& models);

// The ids of `defaultInitDisableModels` (empty pieces left out).
std::vector<std::string> disabledModelIds(std::string_view list);

// The domain probe's test of an answer: 200, a PNG content type, and the PNG signature.
bool isPngAnswer(int status, std::string_view contentType, std::string_view body);

// The auth probe's test: the API answers 200, or 401 to a request without credentials.
inline bool isAuthApiAlive(int status) {
  return status == 200 || status == 401;
}

}  // namespace corvelo::background
