#include "lib/services/backend/backend_session.h"

namespace corvelo {

using nlohmann::json;

namespace {

std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<BackendUser> BackendUser::fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  std::string id = text(j, "id");
  if (id.empty()) return std::nullopt;
  BackendUser u;
  u.id = id;
  if (auto it = j.find("email"); it != j.end() && it->is_string()) u.email = it->get<std::string>();
  u.raw = j;
  return u;
}

std::optional<BackendSession> BackendSession::fromJson(const json& j, int64_t nowSeconds) {
  if (!j.is_object()) return std::nullopt;
  BackendSession s;
  s.accessToken = text(j, "access_token");
  s.refreshToken = text(j, "refresh_token");
  if (s.accessToken.empty() || s.refreshToken.empty()) return std::nullopt;
  if (std::string type = text(j, "token_type"); !type.empty()) s.tokenType = type;
  // The lifetime counts from our own clock when the answer gives it, so a skewed clock on
  // either side cannot make a fresh session look expired or an old one look fresh.
  if (auto in = j.find("expires_in"); in != j.end() && in->is_number()) {
    s.expiresAt = nowSeconds + in->get<int64_t>();
  } else if (auto it = j.find("expires_at"); it != j.end() && it->is_number()) {
    s.expiresAt = it->get<int64_t>();
  } else {
    return std::nullopt;
  }
  auto user = BackendUser::fromJson(j.value("user", json()));
  if (!user) return std::nullopt;
  s.user = *user;
  return s;
}

json BackendSession::toJson() const {
  return {{"access_token", accessToken},
          {"refresh_token", refreshToken},
          {"token_type", tokenType},
          {"expires_at", expiresAt},
          {"user", user.raw}};
}

AuthResponse AuthResponse::fromJson(const json& j, int64_t nowSeconds) {
  AuthResponse r;
  r.session = BackendSession::fromJson(j, nowSeconds);
  if (r.session) {
    r.user = r.session->user;
  } else if (j.is_object() && j.contains("user")) {
    r.user = BackendUser::fromJson(j["user"]);
  } else {
    r.user = BackendUser::fromJson(j);  // a sign-up awaiting confirmation answers the user
  }
  return r;
}

}  // namespace corvelo
