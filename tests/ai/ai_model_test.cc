/*
 * Tests AIModel's JSON handling and its stored model lists, with settings redirected to a
 * temporary file by AITestBase. fromJson is given loose input (numbers as strings, unknown type
 * text, nulls, out-of-range numbers) to pin down which fields fall back to defaults and which make
 * it throw. toJson, equality and hashing are checked in a round trip. The list getters read
 * encrypted JSON arrays from settings and fall back to the ten built-in models when nothing usable
 * is stored. The enabled query filters by per-id boolean settings, and change listeners are called
 * in the order they were added.
 */
#include <gtest/gtest.h>

#include "ai_test_base.h"
#include "lib/models/ai_model.h"
#include "lib/utils/encryption_util.h"

namespace corvelo {
namespace {

using nlohmann::json;
using testing::AITestBase;

class AIModelTest : public AITestBase {
 protected:
  // Stores a list the way the getters read it: dumped to text, then encrypted with
  // EncryptionUtil::encryptAES under the given key.
  void storeList(const char* key, const json& list) {
    setString(key, EncryptionUtil::encryptAES(list.dump()));
  }
  std::vector<std::string> ids(const std::vector<AIModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id);
    return out;
  }
};

TEST_F(AIModelTest, FromJsonRepairsLenientFields) {
  // The expectations imply the defaults: temperature 0.7 and maxTokens 409600 when a value is
  // missing or unreadable. For example, "warm" falls back, 1.9 becomes 1, and id 42 is read as the
  // text "42". A bare "gemini" without the "ModelType." prefix gives openai, and so does the
  // number 3.
  struct Case {
    json input;
    double temperature;
    int64_t maxTokens;
    ModelType type;
    std::string id;
  } cases[] = {
      {{{"temperature", "0.2"}, {"maxTokens", "2048"}}, 0.2, 2048, ModelType::openai, ""},
      {{{"temperature", "warm"}, {"maxTokens", 1.9}}, 0.7, 1, ModelType::openai, ""},
      {{{"temperature", 1}, {"type", "ModelType.gemini"}}, 1.0, 409600, ModelType::gemini, ""},
      {{{"type", "gemini"}, {"id", 42}}, 0.7, 409600, ModelType::openai, "42"},
      {{{"type", 3}, {"id", nullptr}, {"maxTokens", "12x"}}, 0.7, 409600, ModelType::openai, ""},
      {{{"type", "ModelType.openrouter"}, {"temperature", nullptr}},
       0.7,
       409600,
       ModelType::openrouter,
       ""},
  };
  for (const auto& c : cases) {
    AIModel m = AIModel::fromJson(c.input);
    EXPECT_DOUBLE_EQ(m.temperature, c.temperature) << c.input;
    EXPECT_EQ(m.maxTokens, c.maxTokens) << c.input;
    EXPECT_EQ(m.type, c.type) << c.input;
    EXPECT_EQ(m.id, c.id) << c.input;
  }
  // A string "5" for limit throws, while "12x" for maxTokens only falls back, so the fields differ
  // in leniency.
  EXPECT_THROW(AIModel::fromJson(json{{"limit", "5"}}), std::invalid_argument);
  // Values no integer of the field can hold read as absent, never wrapped or cast blindly.
  const json outOfRange[] = {1e30, -1e30, 9223372036854775808.0, 18446744073709551615u,
                             "99999999999999999999"};
  // 9223372036854775808.0 is one past the largest int64_t, and 18446744073709551615u is the
  // largest uint64_t. Each of these, like the long digit string, leaves the 409600 default.
  for (const auto& value : outOfRange)
    EXPECT_EQ(AIModel::fromJson(json{{"maxTokens", value}}).maxTokens, 409600) << value;
  // -9.2e18 lies inside the int64_t range, so it is kept exactly.
  EXPECT_EQ(AIModel::fromJson(json{{"maxTokens", -9.2e18}}).maxTokens, -9200000000000000000);
  EXPECT_EQ(AIModel::fromJson(json{{"maxTokens", 9223372036854775807}}).maxTokens,
            9223372036854775807);
  // For feature, limit and sort, values just outside the 32-bit signed range (2^32+1, INT32_MIN-1)
  // and the largest uint64_t serialize as 0, while INT32_MAX itself survives.
  for (const char* key : {"feature", "limit", "sort"}) {
    for (const json& value : {json(4294967297), json(-2147483649), json(18446744073709551615u)})
      EXPECT_EQ(AIModel::fromJson(json{{key, value}}).toJson()[key], 0) << key << " " << value;
    EXPECT_EQ(AIModel::fromJson(json{{key, 2147483647}}).toJson()[key], 2147483647) << key;
  }
  // A fractional sort throws instead of being truncated as maxTokens 1.9 was.
  EXPECT_THROW(AIModel::fromJson(json{{"sort", 1.5}}), std::invalid_argument);
  EXPECT_EQ(AIModel::fromJson(json{{"feature", nullptr}}).feature, 0);
  // The top level must be an object; an array is refused.
  EXPECT_THROW(AIModel::fromJson(json::array()), std::invalid_argument);
}

TEST_F(AIModelTest, JsonRoundTripAndEquality) {
  // Index 6 is the DeepSeek built-in, as its serialized type confirms.
  AIModel m = AIModel::builtInModels()[6];
  m.feature = 2;
  m.sort = 5;
  auto j = m.toJson();
  // The serialized text must begin with the id key.
  EXPECT_EQ(j.dump().substr(0, 7), "{\"id\":\"");
  EXPECT_EQ(j["type"], "ModelType.deepseek");
  EXPECT_EQ(AIModel::fromJson(j), m);
  // Models that compare equal must also hash equal.
  EXPECT_EQ(AIModel::fromJson(j).hash(), m.hash());
  AIModel other = m;
  other.apiKey = "sk-other";
  // apiKey takes part in equality.
  EXPECT_NE(other, m);
  EXPECT_EQ(modelTypeText(ModelType::qwen), "ModelType.qwen");
}

TEST_F(AIModelTest, WithoutStoredListTheTenBuiltInModelsComeInOrder) {
  auto models = runUntilDone(AIModel::getDefaultModels());
  EXPECT_EQ(ids(models),
            (std::vector<std::string>{"LLAMA 3.3 70B", "QWen 1.5 7B", "QWen 1.5 14B", "QWen Turbo",
                                      "QWen Plus", "Qwen-Max", "DeepSeek", "gpt-4",
                                      "chatgpt-o1-mini", "chatgpt-4o-latest"}));
  for (const auto& m : models) {
    // Every built-in carries the placeholder key "key", the same value the relay tests give their
    // relay models.
    EXPECT_EQ(m.apiKey, "key");
    EXPECT_EQ(m.maxTokens, 409600);
  }
  // QWen Turbo uses the DashScope root as it is, while gpt-4 appends /v1 to the OpenAI root.
  EXPECT_EQ(models[3].baseUrl, AIModel::dashScopeRoot());
  EXPECT_EQ(models[7].baseUrl, AIModel::openAiRoot() + "/v1");
  EXPECT_EQ(models[7].productName, "ChatGPT-4");
  EXPECT_DOUBLE_EQ(models[6].temperature, 1.0);
  // With no custom list stored, the result is empty rather than a fallback.
  EXPECT_TRUE(runUntilDone(AIModel::getCustomModels()).empty());
}

TEST_F(AIModelTest, StoredListsAreReadOrFallBackWhole) {
  storeList(AIModel::kDefaultModelsKey,
            json::array({{{"id", "a"}, {"apiKey", "sk-own"}}, {{"id", "b"}}}));
  auto defaults = runUntilDone(AIModel::getDefaultModels());
  EXPECT_EQ(ids(defaults), (std::vector<std::string>{"a", "b"}));
  // The stored entry said sk-own, yet the loaded default model has "key".
  EXPECT_EQ(defaults[0].apiKey, "key") << "delivered models always use the relay";

  // An empty stored array is a valid list and yields no models.
  storeList(AIModel::kDefaultModelsKey, json::array());
  EXPECT_TRUE(runUntilDone(AIModel::getDefaultModels()).empty()) << "no fallback for []";

  // One bad entry ("limit" as a string, which throws in fromJson) rejects the whole list, and all
  // ten built-ins come back.
  storeList(AIModel::kDefaultModelsKey, json::array({{{"id", "a"}}, {{"limit", "5"}}}));
  EXPECT_EQ(runUntilDone(AIModel::getDefaultModels()).size(), 10u);

  // Text that is not encrypted falls back to the built-ins as well.
  setString(AIModel::kDefaultModelsKey, "not encrypted");
  EXPECT_EQ(runUntilDone(AIModel::getDefaultModels()).size(), 10u);

  AIModel own;
  own.id = "mine";
  own.apiKey = "sk-own";
  setString(AIModel::kCustomModelsKey, encodeStoredModels({own}));
  auto custom = runUntilDone(AIModel::getCustomModels());
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0], own) << "custom models keep their key";
  // An object where an array is expected gives an empty custom list, not an error.
  storeList(AIModel::kCustomModelsKey, json::object());
  EXPECT_TRUE(runUntilDone(AIModel::getCustomModels()).empty());
}

TEST_F(AIModelTest, EnableFlagsFilterByIdAndListenersAreCalledInOrder) {
  AIModel own;
  own.id = "gpt-4";  // shares the flag with the built-in of the same id
  own.apiKey = "sk";
  setString(AIModel::kCustomModelsKey, encodeStoredModels({own}));
  // DeepSeek and gpt-4 are switched off; Qwen-Max stored as the string "TRUE" does not switch it
  // off.
  setBool("DeepSeek", false);
  setString("Qwen-Max", "TRUE");
  setBool("gpt-4", false);
  auto all = runUntilDone(AIModel::getAllModels());
  auto enabled = runUntilDone(AIModel::getAllEnabledModels());
  // Eleven means the ten built-ins plus the custom model, even though it shares an id with a
  // built-in.
  EXPECT_EQ(all.size(), 11u);
  // Turning gpt-4 off removes both the built-in and the custom gpt-4, leaving eight.
  EXPECT_EQ(ids(enabled), (std::vector<std::string>{"LLAMA 3.3 70B", "QWen 1.5 7B", "QWen 1.5 14B",
                                                    "QWen Turbo", "QWen Plus", "Qwen-Max",
                                                    "chatgpt-o1-mini", "chatgpt-4o-latest"}));

  AIModel::notifyModelsChanged();  // nobody listens: nothing happens
  std::vector<int> calls;
  auto first = AIModel::addModelsChangedListener([&] { calls.push_back(1); });
  auto second = AIModel::addModelsChangedListener([&] { calls.push_back(2); });
  AIModel::notifyModelsChanged();
  AIModel::removeModelsChangedListener(first);
  AIModel::notifyModelsChanged();
  AIModel::removeModelsChangedListener(second);
  AIModel::notifyModelsChanged();
  // The first notify calls both listeners in the order they were added, the second calls only the
  // one left, and the last calls none.
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

}  // namespace
}  // namespace corvelo
