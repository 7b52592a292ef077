#include "lib/services/backend/legacy_answer.h"
#include "lib/core/json_depth.h"

#include <algorithm>
#include <cctype>

namespace corvelo {

using nlohmann::json;

namespace {

bool declaresJson(std::string_view contentType) {
  std::string t(contentType.substr(0, contentType.find(';')));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  return t == "application/json" || (t.size() > 5 && t.ends_with("+json"));
}

// The server's quoted form written without escaping its inner quotes, "{"ret":1}": the outer
// quotes dropped and every \" turned into ", as the server's older clients read it.
std::string unquoteLoosely(const std::string& body) {
  std::string text = body.substr(1, body.size() - 2);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    out += text[i];
  }
  return out;
}

// The body as JSON; a quoted body that is no valid JSON string is read the loose way.
json parseBody(const std::string& body) {
  try {
    return parseBoundedJsonOrThrow(body);
  } catch (const json::parse_error&) {
    bool quoted = body.size() >= 2 && body.front() == '"' && body.back() == '"';
    if (!quoted) throw;
    return parseBoundedJsonOrThrow(unquoteLoosely(body));
  }
}

}  // namespace

json legacyErrorMap(const std::string& message, json data) {
  return {{"code", 500}, {"message", message}, {"data", std::move(data)}};
}

json legacyAnswerFromResponse(int status, std::string_view contentType, const std::string& body) {
  if (status != 200) {
    // Raised as "请求失败: <status>" and caught as any failure, hence the doubled prefix.
    return legacyErrorMap("请求失败: Exception: 请求失败: " + std::to_string(status), nullptr);
  }
  try {
    json decoded = parseBody(body);
    if (declaresJson(contentType)) {
      if (decoded.is_object()) return decoded;
      // A JSON string declared as JSON is text once decoded: the server's quoted form, read
      // as the text body below. Any other kind is not an answer.
      if (!decoded.is_string())
        return legacyErrorMap(std::string("未知的响应类型: ") + decoded.type_name(), body);
    }
    if (decoded.is_string()) decoded = parseBoundedJsonOrThrow(decoded.get<std::string>());
    if (!decoded.is_object())
      throw std::runtime_error(std::string("expected a JSON object, got ") + decoded.type_name());
    return decoded;
  } catch (const std::exception& e) {
    return legacyErrorMap(std::string("响应解析失败: ") + e.what(), body);
  }
}

}  // namespace corvelo
