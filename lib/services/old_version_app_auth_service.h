#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/task.h"

namespace corvelo {

// The legacy account server of older app versions: every action is one multipart form POST
// to "/sdk/index2.php" under the base URL. Nothing here throws: every failure answers the
// error map {"code": 500, "message": ..., "data": ...}.
class OldVersionAppAuthService {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  struct Options {
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds receiveTimeout{60000};
  };

  // The built-in legacy host of the deployment file.
  OldVersionAppAuthService();
  explicit OldVersionAppAuthService(std::string baseUrl);
  OldVersionAppAuthService(std::string baseUrl, Options options);

  static std::string builtInBaseUrl();

  // Registration step: starts initService without waiting for it.
  void onInit();
  // Takes the base URL from the setting `old_version_app_auth_service_base_url`.
  Task<void> initService();
  const std::string& baseUrl() const { return baseUrl_; }

  Task<nlohmann::json> checkAndUpdateUser(std::string token, std::string email,
                                          std::string password);
  Task<nlohmann::json> resetPassword(std::string mail, std::string newPassword);
  Task<nlohmann::json> sendDataRequest(std::string action, Fields fields);

 private:
  std::string baseUrl_;
  Options options_;
};

}  // namespace corvelo
