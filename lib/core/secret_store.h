#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

// The desktop's secret store: small secrets (session tokens, remembered passwords) kept by
// key, encrypted at rest by the desktop. Callers fall back on their own when it is
// unavailable (no Secret Service on the session bus, a locked or refused collection).
class SecretStore {
 public:
  enum class Status { Found, NotFound, Unavailable };
  struct Lookup {
    Status status = Status::Unavailable;
    std::string secret;  // set when found
  };

  virtual ~SecretStore() = default;
  virtual Task<Lookup> lookup(std::string key) = 0;
  // True when the secret was stored; false when the store is unavailable or refused it.
  // The desktop may first ask the user to create or unlock a keyring.
  virtual Task<bool> store(std::string key, std::string label, std::string secret) = 0;
  // The same, but only where nothing would be asked (an unlocked keyring to store into);
  // false without asking otherwise.
  virtual Task<bool> storeWithoutAsking(std::string key, std::string label,
                                        std::string secret) = 0;
  // True when nothing remains under the key afterwards.
  virtual Task<bool> remove(std::string key) = 0;
};

// The Secret Service of the desktop session through libsecret; every item carries the
// application's schema and the caller's key as its one attribute.
class LibsecretStore : public SecretStore {
 public:
  static constexpr const char* kSchemaName = "com.corvelo.corvelo.Secret";
  Task<Lookup> lookup(std::string key) override;
  Task<bool> store(std::string key, std::string label, std::string secret) override;
  Task<bool> storeWithoutAsking(std::string key, std::string label, std::string secret) override;
  Task<bool> remove(std::string key) override;

 private:
  // Whether the default collection exists and is unlocked.
  Task<bool> defaultCollectionOpen();
};

// A secret store held in memory, for tests; it can be made unavailable.
class MemorySecretStore : public SecretStore {
 public:
  Task<Lookup> lookup(std::string key) override;
  Task<bool> store(std::string key, std::string label, std::string secret) override;
  Task<bool> storeWithoutAsking(std::string key, std::string label, std::string secret) override;
  Task<bool> remove(std::string key) override;

  void setAvailable(bool available) { available_ = available; }
  // As a desktop without an open keyring: each store would first ask the user.
  void setAsksFirst(bool asks) { asksFirst_ = asks; }
  int timesAsked() const { return timesAsked_; }
  std::optional<std::string> secret(const std::string& key) const;
  std::optional<std::string> label(const std::string& key) const;
  size_t size() const { return items_.size(); }

 private:
  struct Item {
    std::string label, secret;
  };
  bool available_ = true;
  bool asksFirst_ = false;
  int timesAsked_ = 0;
  std::map<std::string, Item> items_;
};

// The process's secret store: the libsecret one unless a test put another in its place.
SecretStore& defaultSecretStore();
void setDefaultSecretStore(std::shared_ptr<SecretStore> store);

}  // namespace corvelo
