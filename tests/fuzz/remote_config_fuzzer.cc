// Fuzz entry for the JSON documents read from outside: the remote configuration and model
// list the configuration host serves, and the deployment file. Any text gives a result or
// a refusal, never a crash or an exception escaping the readers. A second document nests the
// input's pattern thousands of levels deep as a setting's value: refused before any dump().
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/deployment.h"
#include "lib/core/json_depth.h"
#include "lib/services/background/remote_config.h"
#include "tests/fuzz/repeated_input.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkRemoteConfig(std::string_view text) {
  // As the background sync reads its answers.
  nlohmann::json config = corvelo::parseBoundedJson(text);
  if (config.is_discarded()) return;
  if (corvelo::background::isAcceptedConfig(config)) {
    auto result = corvelo::background::configPairs(config);
    const auto& configs = config["configs"];
    check(result.pairs.size() <= (configs.is_array() ? configs.size() : 0));
  }
  (void)corvelo::background::settingText(config);
  auto models = corvelo::parseBoundedJson<nlohmann::ordered_json>(text);
  if (!models.is_discarded()) (void)corvelo::background::isAcceptedModels(models);
}

void checkNestedValue(const std::uint8_t* data, std::size_t size) {
  const std::string nested = corvelo::fuzz::repeatedInput(data, size, 65536, 1 << 12);
  if (nested.empty()) return;
  checkRemoteConfig(R"({"status":1,"configs":[{"name":"k","value":)" + nested + "}]}");
  checkRemoteConfig(R"({"status":1,"models":[{"name":)" + nested + "}]}");
}

void checkDeployment(const std::string& text) {
  corvelo::Deployment deployment = corvelo::Deployment::fromText(text, "fuzz input");
  check(deployment.values().is_object());
  for (const auto& [key, value] : deployment.values().items()) {
    (void)deployment.string(key);
    (void)deployment.integer(key);
    (void)deployment.number(key);
    (void)deployment.boolean(key);
    (void)deployment.strings(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  checkRemoteConfig(text);
  checkNestedValue(data, size);
  (void)corvelo::background::disabledModelIds(text);
  (void)corvelo::background::isPngAnswer(size % 3 ? 200 : 404, "image/png", text);
  checkDeployment(text);
  return 0;
}
