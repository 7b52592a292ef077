/*
 * Converts chat messages to and from their JSON form, with the role written as "user" or
 * "assistant" and the content as text.
 */
#include "lib/services/ai/chat_message.h"

#include "lib/services/ai/ai_errors.h"

namespace corvelo {

std::string roleText(Role role) {
  return role == Role::user ? "Role.user" : "Role.assistant";
}

nlohmann::ordered_json ChatMessage::toJson() const {
  return {{"role", role_ == Role::user ? "user" : "assistant"}, {"content", content_}};
}

ChatMessage ChatMessage::fromJson(const nlohmann::json& map) {
  // A missing role or a map that is not an object leaves null here, which matches no name and so
  // fails as "Invalid role".
  const nlohmann::json role = map.is_object() ? map.value("role", nlohmann::json()) : nullptr;
  Role parsed;
  if (role == "user") {
    parsed = Role::user;
  } else if (role == "assistant" || role == "system") {
    parsed = Role::assistant;
  } else {
    throw AIException("Invalid role");
  }
  auto content = map.find("content");
  if (content == map.end() || !content->is_string()) {
    throw AIStreamError("The content of a message is not a text");
  }
  return ChatMessage(parsed, content->get<std::string>());
}

}  // namespace corvelo
