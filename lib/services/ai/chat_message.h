#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace corvelo {

enum class Role { user, assistant };

// "Role.user".
std::string roleText(Role role);

// One message of a Workers-AI conversation.
class ChatMessage {
 public:
  ChatMessage(Role role, std::string content) : role_(role), content_(std::move(content)) {}

  Role role() const { return role_; }
  const std::string& content() const { return content_; }

  nlohmann::ordered_json toJson() const;
  // "system" reads as assistant; any role but user, assistant and system fails with
  // "Invalid role"; a content that is not text fails.
  static ChatMessage fromJson(const nlohmann::json& map);

 private:
  Role role_;
  std::string content_;
};

}  // namespace corvelo
