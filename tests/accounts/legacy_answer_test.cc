/*
 * Calls legacyAnswerFromResponse directly with a status, content type and body, pinning how legacy
 * answers are read. A JSON object in any of several wrappings comes back as is. Anything else
 * becomes an error map: code 500, a message prefix naming the failure, and the raw body as data.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib/services/backend/legacy_answer.h"

namespace corvelo {
namespace {

using nlohmann::json;

TEST(LegacyAnswer, BodyForms) {
  const json object = {{"type", 1}, {"msg", "say \"hi\"\\ok"}};
  const std::string text = object.dump();
  // Dumping the text again makes it a JSON string, so the body is the object text escaped a second
  // time.
  const std::string quoted = json(text).dump();  // "{\"type\":1,\"msg\":\"say \\\"hi\\\"\\\\ok\"}"
  struct Case {
    const char* name;
    std::string contentType, body;
    json expected;
  } cases[] = {
      {"plain JSON", "application/json; charset=utf-8", text, object},
      {"JSON as text", "text/html", text, object},
      {"quoted JSON with inner escapes", "text/html; charset=UTF-8", quoted, object},
      {"quoted JSON declared as JSON", "application/json", quoted, object},
      {"quoted JSON with bare inner quotes", "text/html", R"("{"ret":1,"userID":"7"}")",
       {{"ret", 1}, {"userID", "7"}}},
      {"bare and escaped inner quotes mixed", "text/plain", R"("{"ret":1,\"userID\":\"7\"}")",
       {{"ret", 1}, {"userID", "7"}}},
      {"bare inner quotes declared as JSON", "application/json", R"("{"type":2}")",
       {{"type", 2}}},
  };
  // Bodies with bare inner quotes are not valid JSON strings, yet these cases expect the object.
  // So the text between the outer quotes must also be tried as it stands.
  for (const auto& c : cases) EXPECT_EQ(legacyAnswerFromResponse(200, c.contentType, c.body),
                                        c.expected)
      << c.name;
}

TEST(LegacyAnswer, WrongShapesGiveTheErrorMaps) {
  struct Case {
    const char* name;
    std::string contentType, body, messagePrefix;
  } cases[] = {
      {"list declared as JSON", "application/json", "[1,2]", "未知的响应类型: array"},
      {"number declared as JSON", "application/json", "7", "未知的响应类型: number"},
      {"list as text", "text/plain", "[1,2]", "响应解析失败: "},
      {"quoted list", "text/plain", "\"[1,2]\"", "响应解析失败: "},
      {"not JSON", "text/html", "<html>oops</html>", "响应解析失败: "},
      {"empty", "text/html", "", "响应解析失败: "},
      {"broken JSON declared as JSON", "application/json", "{\"type\":", "响应解析失败: "},
      {"quoted text that is not JSON", "text/plain", "\"hello\"", "响应解析失败: "},
      {"quoted list declared as JSON", "application/json", "\"[1,2]\"", "响应解析失败: "},
      {"quoted text declared as JSON", "application/json", "\"hello\"", "响应解析失败: "},
  };
  // An array or number declared as JSON gets the unknown-type prefix. Text that does not reduce to
  // an object gets the parse-failure prefix, and neither map carries a type key.
  for (const auto& c : cases) {
    json a = legacyAnswerFromResponse(200, c.contentType, c.body);
    EXPECT_EQ(a["code"], 500) << c.name;
    EXPECT_TRUE(a["message"].get<std::string>().starts_with(c.messagePrefix))
        << c.name << ": " << a["message"];
    EXPECT_EQ(a["data"], c.body) << c.name;
    EXPECT_FALSE(a.contains("type")) << c.name;
  }
}

TEST(LegacyAnswer, SuccessStatusOtherThan200) {
  // A 204 is not read as success even though it is 2xx, and data is null here rather than the
  // body.
  json a = legacyAnswerFromResponse(204, "application/json", "");
  EXPECT_EQ(a, json({{"code", 500}, {"message", "请求失败: Exception: 请求失败: 204"},
                     {"data", nullptr}}));
}

TEST(LegacyAnswer, RandomBodiesNeverEscapeTheErrorMaps) {
  // Seed 7 makes the 3000 bodies repeatable. Every body, under either content type, must still
  // give an object.
  std::mt19937 rng(7);
  const std::string alphabet = "{}[]\"\\:,0123456789abcnulltrue \n";
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) body += alphabet[rng() % alphabet.size()];
    for (const char* type : {"application/json", "text/html"}) {
      json a = legacyAnswerFromResponse(200, type, body);
      ASSERT_TRUE(a.is_object()) << body;
    }
  }
}

}  // namespace
}  // namespace corvelo
