#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvelo {

// A user of the hosted backend: its id, its e-mail when it has one, and the whole record.
struct BackendUser {
  std::string id;
  std::optional<std::string> email;
  nlohmann::json raw = nlohmann::json::object();

  // None unless `j` is an object with a non-empty text "id".
  static std::optional<BackendUser> fromJson(const nlohmann::json& j);
};

// A signed-in session. The two tokens are secrets: they are kept only in the session store
// and sent only in request headers and bodies, never written to a log or the settings.
struct BackendSession {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType = "bearer";
  int64_t expiresAt = 0;  // seconds since the epoch
  BackendUser user;

  // From the backend's session answer (or a stored one): the expiry is `nowSeconds` plus
  // "expires_in" when given, else "expires_at". None for any other shape.
  static std::optional<BackendSession> fromJson(const nlohmann::json& j, int64_t nowSeconds);
  nlohmann::json toJson() const;
  bool expiresWithin(int64_t seconds, int64_t nowSeconds) const {
    return expiresAt - nowSeconds <= seconds;
  }
};

// What sign-in and sign-up answer: a session, a user, both (a session carries its user) or
// neither (a sign-up whose answer had neither shape).
struct AuthResponse {
  std::optional<BackendSession> session;
  std::optional<BackendUser> user;

  static AuthResponse fromJson(const nlohmann::json& j, int64_t nowSeconds);
};

}  // namespace corvelo
