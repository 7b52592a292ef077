/*
 * Builds the backend's exception types, whose what() text names the message, status and code. It
 * also picks the human-readable message out of an error answer's JSON body, falling back to a
 * given text when the body carries none.
 */
#include "lib/services/backend/backend_errors.h"
#include "lib/core/json_depth.h"

#include <nlohmann/json.hpp>

namespace corvelo {

namespace {

std::string statusText(std::optional<int> status) {
  // An absent status prints as "null", so the text reads AuthException(message: x, statusCode:
  // null).
  return status ? std::to_string(*status) : "null";
}

}  // namespace

AuthException::AuthException(const std::string& message, std::optional<int> statusCode,
                             std::string code)
    : std::runtime_error("AuthException(message: " + message + ", statusCode: " +
                         statusText(statusCode) + (code.empty() ? "" : ", code: " + code) + ")"),
      message_(message),
      statusCode_(statusCode),
      code_(std::move(code)) {}

// The what() text shows the backend code when one is given, else the numeric status: ("denied",
// 403) with no code reads RpcException(message: denied, code: 403).
RpcException::RpcException(const std::string& message, int statusCode, std::string code)
    : std::runtime_error("RpcException(message: " + message + ", code: " +
                         (code.empty() ? std::to_string(statusCode) : code) + ")"),
      message_(message),
      statusCode_(statusCode),
      code_(std::move(code)) {}

std::string backendErrorMessage(const std::string& body, const std::string& fallback) {
  auto j = parseBoundedJson(body);
  // Anything but a JSON object, such as an array or a bare string, gives the fallback.
  if (!j.is_object()) return fallback;
  // Keys are tried in this order and the first non-empty string wins, so {"error":"a","msg":"b"}
  // yields "b"; a key whose value is not text is skipped.
  for (const char* key : {"msg", "error_description", "message", "error"}) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) return *it;
  }
  return fallback;
}

}  // namespace corvelo
