#include "lib/services/backend/session_store.h"

#include "lib/core/async/offload.h"
#include "lib/core/log.h"
#include "lib/services/backend/private_file.h"

namespace corvelo {

SessionStore::SessionStore(SecretStore& secrets, std::filesystem::path fallbackFile)
    : secrets_(secrets), fallbackFile_(std::move(fallbackFile)) {}

Task<std::optional<std::string>> SessionStore::readFile() {
  std::optional<std::string> content;
  try {
    auto job = [path = fallbackFile_] { return readPrivateFile(path); };
    content = co_await offload(std::move(job));
  } catch (const std::exception& e) {
    printLine(std::string("Failed to read the saved session: ") + e.what());
  }
  co_return content;
}

Task<void> SessionStore::removeFile() {
  // Named, not a temporary: GCC 12 mishandles temporaries with captures in co_await.
  auto job = [path = fallbackFile_] { removePrivateFile(path); };
  co_await offload(std::move(job));
}

Task<std::optional<std::string>> SessionStore::load() {
  std::string key = kSecretKey;
  auto found = co_await secrets_.lookup(key);
  if (found.status == SecretStore::Status::Found) {
    co_await removeFile();  // a copy from a run without the secret store is stale now
    co_return found.secret;
  }
  auto fromFile = co_await readFile();
  if (fromFile && found.status == SecretStore::Status::NotFound) {
    // The secret store works again: move the session into it, unless the desktop would
    // first ask the user for a keyring, which nobody asked for at this point.
    bool moved = co_await secrets_.storeWithoutAsking(key, kSecretLabel, *fromFile);
    if (moved) co_await removeFile();
  }
  co_return fromFile;
}

Task<void> SessionStore::save(std::string session) {
  bool stored = co_await secrets_.store(kSecretKey, kSecretLabel, session);
  if (stored) {
    co_await removeFile();
    co_return;
  }
  bool failed = false;
  std::string error;
  try {
    auto job = [path = fallbackFile_, session] { writePrivateFile(path, session); };
    co_await offload(std::move(job));
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  }
  if (failed) printLine("Failed to save the session: " + error);
}

Task<void> SessionStore::clear() {
  std::string key = kSecretKey;
  co_await secrets_.remove(key);
  co_await removeFile();
}

}  // namespace corvelo
