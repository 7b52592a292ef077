#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/task.h"
#include "lib/core/secret_store.h"

namespace corvelo {

// Keeps the backend session between runs. The session holds tokens, so it goes to the
// desktop's secret store; where that is unavailable, to a file only the user can read. It is
// never put in the settings and never logged. A session left in the file by a run without a
// secret store moves into the store once it works again.
class SessionStore {
 public:
  static constexpr const char* kSecretKey = "backend-session";
  static constexpr const char* kSecretLabel = "Corvelo account session";

  SessionStore(SecretStore& secrets, std::filesystem::path fallbackFile);

  Task<std::optional<std::string>> load();
  Task<void> save(std::string session);
  Task<void> clear();

  const std::filesystem::path& fallbackFile() const { return fallbackFile_; }

 private:
  Task<std::optional<std::string>> readFile();
  Task<void> removeFile();

  SecretStore& secrets_;
  std::filesystem::path fallbackFile_;
};

}  // namespace corvelo
