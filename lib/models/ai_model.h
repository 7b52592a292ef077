#pragma once

// The chat models the app knows: the record, its provider type, the stored JSON form, the ten
// built-in models, the two stored lists with their enable flags, and the listeners told when
// the lists change. Nothing is cached: every list is read from the settings afresh.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/task.h"

namespace corvelo {

enum class ModelType { openai, claude, qwen, gemini, cloudflare, deepseek, openrouter };

// "ModelType.qwen".
std::string modelTypeText(ModelType type);
// The first type whose text form equals the value; openai for anything else.
ModelType modelTypeFromJson(const nlohmann::json& value);

struct AIModel {
  std::string id;
  std::string productName;
  std::string modelId;
  std::string baseUrl;
  std::string publisher;
  std::string apiKey;
  double temperature = 0.7;
  int64_t maxTokens = 409600;
  ModelType type = ModelType::openai;
  int feature = 0;
  int limit = 0;
  int sort = 0;

  // The apiKey value that sends requests through the operator's AI relay.
  static constexpr const char* kRelayKey = "key";

  bool operator==(const AIModel&) const = default;
  size_t hash() const;

  nlohmann::ordered_json toJson() const;
  // Lenient for most fields; throws std::invalid_argument when the element is not an object
  // or feature, limit or sort is neither an integer nor null.
  static AIModel fromJson(const nlohmann::json& map);

  static constexpr const char* kDefaultModelsKey = "keyDefaultModels";
  static constexpr const char* kCustomModelsKey = "keyCustomModels";

  // The ten built-in models, in their fixed order.
  static std::vector<AIModel> builtInModels();
  // Provider roots of the built-in list (the deployment may name other hosts).
  static std::string workersAiRoot();
  static std::string dashScopeRoot();
  static std::string deepSeekRoot();
  static std::string openAiRoot();

  static Task<std::vector<AIModel>> getDefaultModels();
  static Task<std::vector<AIModel>> getCustomModels();
  static Task<std::vector<AIModel>> getAllModels();
  static Task<std::vector<AIModel>> getAllEnabledModels();

  using Listener = std::function<void()>;
  // Returns an id for removal: std::function has no equality of its own.
  static uint64_t addModelsChangedListener(Listener callback);
  static void removeModelsChangedListener(uint64_t id);
  static void notifyModelsChanged();
};

// Decodes a stored list text (encrypted JSON array); throws on any fault.
std::vector<AIModel> decodeStoredModels(const std::string& storedText);
// The stored form of a list: encrypted JSON text of the toJson objects.
std::string encodeStoredModels(const std::vector<AIModel>& models);

}  // namespace corvelo

template <>
struct std::hash<corvelo::AIModel> {
  size_t operator()(const corvelo::AIModel& model) const { return model.hash(); }
};
