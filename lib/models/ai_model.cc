/*
 * Describes the chat models the app offers and how their lists are stored. There are built-in
 * entries, a delivered default list and the user's custom list, and each stored list is kept as
 * encrypted JSON under a setting key. fromJson reads entries leniently and gives defaults for
 * fields that are missing or malformed; toJson writes them back in a fixed key order.
 * getAllEnabledModels joins the default and custom lists and keeps the models whose setting is on.
 * A process-wide listener list is called by notifyModelsChanged.
 */
#include "lib/models/ai_model.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "lib/core/json_depth.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/encryption_util.h"

namespace corvelo {
namespace {

// Indexed by the ModelType value, so this order must match the enum's; every text written or read
// is "ModelType." followed by one of these names.
constexpr std::array<const char*, 7> kTypeNames = {"openai",     "claude",   "qwen",      "gemini",
                                                   "cloudflare", "deepseek", "openrouter"};

// A string gives its own characters and null gives an empty string; any other JSON, such as the
// number 5, is written out as its JSON text, "5".
std::string textOf(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Whole text as a decimal number, else none.
std::optional<double> parseDouble(const std::string& text) {
  // The used count must cover the whole text, so "0.5" reads as 0.5 while "0.5x" gives none;
  // stod's out-of-range and invalid-argument throws also give none.
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    double value = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<int64_t> parseInteger(const std::string& text) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no leading plus, so one is skipped here. "+42" reads as 42, while "", "+" and
  // "42 " give none.
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// Any JSON number is taken as a double, and a string must be wholly numeric; a malformed string or
// any other JSON gives 0.7.
double temperatureOf(const nlohmann::json& value) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_string()) return parseDouble(value.get<std::string>()).value_or(0.7);
  return 0.7;
}

// A JSON integer within [low, high], else none (an unsigned value above int64 included).
std::optional<int64_t> integerWithin(const nlohmann::json& value, int64_t low, int64_t high) {
  // An unsigned JSON value can exceed int64, so it is compared as a uint64 against `high` before
  // the cast; being unsigned, it is never below `low` in the callers' ranges.
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(high)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  int64_t v = value.get<int64_t>();
  if (v < low || v > high) return std::nullopt;
  return v;
}

// Values that fit no 64-bit integer (1e30, 2^64) read as absent: a cast would be undefined
// and would send a nonsense limit.
int64_t maxTokensOf(const nlohmann::json& value) {
  constexpr int64_t kDefault = 409600;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (value.is_number_integer()) return integerWithin(value, kMin, kMax).value_or(kDefault);
  if (value.is_number_float()) {
    // Fractions are cut toward zero, so 4096.9 gives 4096 and -1.5 gives -1.
    double v = std::trunc(value.get<double>());
    // 2^63 is exact as a double; every double below it converts.
    if (!std::isfinite(v) || v < -0x1p63 || v >= 0x1p63) return kDefault;
    return static_cast<int64_t>(v);
  }
  if (value.is_string()) return parseInteger(value.get<std::string>()).value_or(kDefault);
  return kDefault;
}

// An integer outside int (feature 4294967297) reads as absent rather than wrapping around.
int strictInt(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  // A missing or null key reads as 0. A present non-integer, such as 1.5 or "3", throws and so
  // fails the whole entry.
  if (it == map.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
  }
  constexpr int64_t kMin = std::numeric_limits<int>::min();
  constexpr int64_t kMax = std::numeric_limits<int>::max();
  return static_cast<int>(integerWithin(*it, kMin, kMax).value_or(0));
}

const nlohmann::json& field(const nlohmann::json& map, const char* key) {
  // The static null lets a missing key return a reference just as a present one does. textOf reads
  // it as empty, and the other readers give their defaults.
  static const nlohmann::json kNull;
  auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

struct ListenerEntry {
  uint64_t id;
  AIModel::Listener callback;
};
std::vector<ListenerEntry>& listeners() {
  static std::vector<ListenerEntry> list;
  return list;
}
// Ids start at 1 and only go up, so removing a listener by id cannot remove a listener added
// later.
uint64_t nextListenerId = 1;

// Built-in models carry the relay key; maxTokens, feature, limit and sort keep their initial
// values.
AIModel builtIn(std::string id, std::string productName, std::string modelId, std::string baseUrl,
                std::string publisher, ModelType type, double temperature) {
  AIModel model;
  model.id = std::move(id);
  model.productName = std::move(productName);
  model.modelId = std::move(modelId);
  model.baseUrl = std::move(baseUrl);
  model.publisher = std::move(publisher);
  model.apiKey = AIModel::kRelayKey;
  model.temperature = temperature;
  model.type = type;
  return model;
}

Task<std::vector<AIModel>> readStoredList(std::string key) {
  // A missing setting throws just as a failed decode does, so one catch in the caller handles
  // both.
  if (!co_await AppSetting::isConfigExist(key)) throw std::runtime_error("no stored list");
  std::string stored = co_await AppSetting::getUserStringConfig(key, "");
  co_return decodeStoredModels(stored);
}

}  // namespace

std::string modelTypeText(ModelType type) {
  return std::string("ModelType.") + kTypeNames[static_cast<size_t>(type)];
}

ModelType modelTypeFromJson(const nlohmann::json& value) {
  // Non-strings and unknown texts both fall back to the same default type rather than throwing.
  if (!value.is_string()) return ModelType::openai;
  const std::string& text = value.get_ref<const std::string&>();
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    if (text == modelTypeText(static_cast<ModelType>(i))) return static_cast<ModelType>(i);
  }
  return ModelType::openai;
}

size_t AIModel::hash() const {
  std::hash<std::string> s;
  // XORs the hashes of the same twelve fields that toJson writes.
  return s(id) ^ s(productName) ^ s(modelId) ^ s(baseUrl) ^ s(publisher) ^ s(apiKey) ^
         std::hash<double>()(temperature) ^ std::hash<int64_t>()(maxTokens) ^
         std::hash<int>()(static_cast<int>(type)) ^ std::hash<int>()(feature) ^
         std::hash<int>()(limit) ^ std::hash<int>()(sort);
}

nlohmann::ordered_json AIModel::toJson() const {
  // ordered_json keeps keys in the order they are inserted, so the stored text lists them as
  // written here; the type is stored as its "ModelType."-prefixed text.
  nlohmann::ordered_json j;
  j["id"] = id;
  j["productName"] = productName;
  j["modelId"] = modelId;
  j["baseUrl"] = baseUrl;
  j["publisher"] = publisher;
  j["apiKey"] = apiKey;
  j["temperature"] = temperature;
  j["maxTokens"] = maxTokens;
  j["type"] = modelTypeText(type);
  j["feature"] = feature;
  j["limit"] = limit;
  j["sort"] = sort;
  return j;
}

AIModel AIModel::fromJson(const nlohmann::json& map) {
  // Only a non-object entry, or a feature, limit or sort that is present but not an integer,
  // throws; every other field falls back to a default.
  if (!map.is_object()) throw std::invalid_argument("a model entry is not an object");
  AIModel model;
  model.id = textOf(field(map, "id"));
  model.productName = textOf(field(map, "productName"));
  model.modelId = textOf(field(map, "modelId"));
  model.baseUrl = textOf(field(map, "baseUrl"));
  model.publisher = textOf(field(map, "publisher"));
  model.apiKey = textOf(field(map, "apiKey"));
  model.temperature = temperatureOf(field(map, "temperature"));
  model.maxTokens = maxTokensOf(field(map, "maxTokens"));
  model.type = modelTypeFromJson(field(map, "type"));
  model.feature = strictInt(map, "feature");
  model.limit = strictInt(map, "limit");
  model.sort = strictInt(map, "sort");
  return model;
}

std::string AIModel::workersAiRoot() {
  return "https://api.cloudflare.com";
}
std::string AIModel::dashScopeRoot() {
  return "https://dashscope-intl.aliyuncs.com";
}
std::string AIModel::deepSeekRoot() {
  return "https://api.deepseek.com";
}
std::string AIModel::openAiRoot() {
  return "https://api.openai.com";
}

std::vector<AIModel> AIModel::builtInModels() {
  const std::string cf = workersAiRoot();
  const std::string ds = dashScopeRoot();
  const std::string openai = openAiRoot() + "/v1";
  return {
      builtIn("LLAMA 3.3 70B", "LLAMA 3.3 70B", "@cf/meta/llama-3.3-70b-instruct-fp8-fast", cf,
              "Meta", ModelType::cloudflare, 0.7),
      builtIn("QWen 1.5 7B", "QWen 1.5 7B", "@cf/qwen/qwen1.5-7b-chat-awq", cf, "Alibaba",
              ModelType::cloudflare, 0.7),
      builtIn("QWen 1.5 14B", "QWen 1.5 14B", "@cf/qwen/qwen1.5-14b-chat-awq", cf, "Alibaba",
              ModelType::cloudflare, 0.7),
      builtIn("QWen Turbo", "QWen Turbo", "qwen-turbo", ds, "Alibaba", ModelType::qwen, 0.7),
      builtIn("QWen Plus", "QWen Plus", "qwen-plus", ds, "Alibaba", ModelType::qwen, 0.7),
      builtIn("Qwen-Max", "Qwen-Max", "qwen-max", ds, "Alibaba", ModelType::qwen, 0.7),
      builtIn("DeepSeek", "DeepSeek", "deepseek-chat", deepSeekRoot(), "Deep Seek",
              ModelType::deepseek, 1.0),
      builtIn("gpt-4", "ChatGPT-4", "gpt-4", openai, "OpenAI", ModelType::openai, 0.7),
      builtIn("chatgpt-o1-mini", "ChatGPT-o1", "o1-mini", openai, "OpenAI", ModelType::openai, 1.0),
      builtIn("chatgpt-4o-latest", "ChatGPT-4o", "chatgpt-4o-latest", openai, "OpenAI",
              ModelType::openai, 0.7),
  };
}

std::vector<AIModel> decodeStoredModels(const std::string& storedText) {
  // The text is decrypted before it is parsed. A failed parse, a non-array, or any entry that
  // fromJson rejects throws, so one bad entry loses the whole list.
  nlohmann::json list = parseBoundedJsonOrThrow(EncryptionUtil::decryptAES(storedText));
  if (!list.is_array()) throw std::invalid_argument("the stored model list is not an array");
  std::vector<AIModel> models;
  models.reserve(list.size());
  for (const auto& element : list) models.push_back(AIModel::fromJson(element));
  return models;
}

std::string encodeStoredModels(const std::vector<AIModel>& models) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& model : models) list.push_back(model.toJson());
  // The inverse of decodeStoredModels: entries in toJson's key order, dumped without indentation,
  // then encrypted.
  return EncryptionUtil::encryptAES(list.dump());
}

Task<std::vector<AIModel>> AIModel::getDefaultModels() {
  try {
    std::vector<AIModel> models = co_await readStoredList(kDefaultModelsKey);
    // Delivered models always go through the relay, whatever key they were shipped with.
    for (auto& model : models) model.apiKey = kRelayKey;
    co_return models;
  } catch (const std::exception&) {
    co_return builtInModels();
  }
}

Task<std::vector<AIModel>> AIModel::getCustomModels() {
  try {
    co_return co_await readStoredList(kCustomModelsKey);
  } catch (const std::exception&) {
    // A missing custom list, or one that fails to decode, reads as empty.
    co_return std::vector<AIModel>{};
  }
}

Task<std::vector<AIModel>> AIModel::getAllModels() {
  std::vector<AIModel> all = co_await getDefaultModels();
  std::vector<AIModel> custom = co_await getCustomModels();
  all.insert(all.end(), std::make_move_iterator(custom.begin()),
             std::make_move_iterator(custom.end()));
  co_return all;
}

Task<std::vector<AIModel>> AIModel::getAllEnabledModels() {
  std::vector<AIModel> enabled;
  for (auto& model : co_await getAllModels()) {
    // Each model's enabled flag is stored under its id and defaults to on, so a new model shows
    // until it is turned off; models that share an id share the flag.
    if (co_await AppSetting::getUserBoolConfig(model.id, true)) enabled.push_back(std::move(model));
  }
  co_return enabled;
}

uint64_t AIModel::addModelsChangedListener(Listener callback) {
  uint64_t id = nextListenerId++;
  listeners().push_back({id, std::move(callback)});
  return id;
}

void AIModel::removeModelsChangedListener(uint64_t id) {
  auto& list = listeners();
  // Only the first entry with the id is removed; an unknown id does nothing.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id) {
      list.erase(it);
      return;
    }
  }
}

void AIModel::notifyModelsChanged() {
  // A copy, so a listener that removes itself cannot pull the list from under the loop.
  const std::vector<ListenerEntry> current = listeners();
  // A listener added during the notification is not called in this round.
  for (const auto& entry : current) entry.callback();
}

}  // namespace corvelo
