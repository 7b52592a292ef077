/*
 * Validates and converts the parsed remote configuration, the model list and the probe answers,
 * with no I/O of its own. The service feeds it parsed JSON, or a fetched status, content type and
 * body.
 */
#include "lib/services/background/remote_config.h"

#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::background {

namespace {
template <typename Json>
bool isNumberOne(const Json& j) {
  // Any JSON number type qualifies, so 1, 1.0 and an unsigned 1 pass, while the string "1" and
  // true do not.
  return j.is_number() && j.template get<double>() == 1.0;
}
template <typename Json>
bool present(const Json& object, const char* key) {
  auto it = object.find(key);
  // A key that holds null counts as absent.
  return it != object.end() && !it->is_null();
}
}  // namespace

bool isAcceptedConfig(const nlohmann::json& config) {
  if (!config.is_object()) return false;
  // Either key alone suffices: status 0 with result 1 is accepted.
  bool valid = (config.contains("status") && isNumberOne(config["status"])) ||
               (config.contains("result") && isNumberOne(config["result"]));
  return valid && present(config, "configs");
}

std::string settingText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Numbers, null, arrays and objects become compact JSON text: 3 becomes "3", and null becomes
  // "null".
  return value.dump();
}

ConfigPairs configPairs(const nlohmann::json& config) {
  ConfigPairs out;
  auto configs = config.find("configs");
  if (configs == config.end() || !configs->is_array()) {
    out.error = "configs is not a list";
    return out;
  }
  for (const auto& element : *configs) {
    if (!element.is_object()) {
      out.error = "a configs element is not an object";
      return out;
    }
    // Elements that lack name or value, or hold null there, are skipped with no error set.
    if (!present(element, "name") || !present(element, "value")) continue;
    if (!element["name"].is_string()) {
      out.error = "a configs name is not text";
      return out;
    }
    out.pairs.emplace_back(element["name"].get<std::string>(), settingText(element["value"]));
  }
  return out;
}

bool isAcceptedModels(const nlohmann::ordered_json& models) {
  // The list is handed on as the model list, so anything but a list is refused here rather
  // than stored for the chat to trip over.
  return models.is_object() && models.contains("status") && isNumberOne(models["status"]) &&
         present(models, "models") && models["models"].is_array();
}

std::vector<std::string> disabledModelIds(std::string_view list) {
  std::vector<std::string> ids;
  // Empty pieces, such as those between doubled separators, are dropped.
  for (auto piece : proxy_core::splitAll(list, ";"))
    if (!piece.empty()) ids.emplace_back(piece);
  return ids;
}

bool isPngAnswer(int status, std::string_view contentType, std::string_view body) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  // The content type is matched as a substring, so parameters after it still pass. The body must
  // begin with the eight signature bytes.
  return status == 200 && contentType.find("image/png") != std::string_view::npos &&
         body.size() >= 8 && body.substr(0, 8) == signature;
}

}  // namespace corvelo::background
