/*
 * Keeps secrets through libsecret's asynchronous password calls and, for tests, in a map. Each
 * libsecret operation builds a SecretCall awaiter whose start function issues the call with the
 * awaiter as user data; the callback fills the result and resumes the coroutine.
 * storeWithoutAsking first checks through defaultCollectionOpen that the default collection exists
 * and is unlocked. A process-wide slot holds the store that defaultSecretStore returns, created
 * lazily as the libsecret one unless setDefaultSecretStore put another there.
 */
#include "lib/core/secret_store.h"

#include <libsecret/secret.h>

#include "lib/core/async/pending_work.h"

#include <coroutine>
#include <functional>

namespace corvelo {

namespace {

const SecretSchema* schema() {
  // Built once; items carry a single string attribute named key, and the entry with a null name
  // ends the attribute list.
  static const SecretSchema s = {LibsecretStore::kSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Suspends the coroutine until libsecret's callback, which the GLib main loop runs on the
// UI thread, hands over the result.
template <typename Result>
struct SecretCall {
  std::coroutine_handle<> waiter;
  Result result{};
  std::function<void(SecretCall*)> start;
  PendingWork work{};  // a D-Bus round trip: test loops wait for it, not past it

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The handle is stored before the call starts because the callback resumes the coroutine
    // through it.
    waiter = h;
    start(this);
  }
  Result await_resume() { return std::move(result); }
};

}  // namespace

Task<SecretStore::Lookup> LibsecretStore::lookup(std::string key) {
  using Call = SecretCall<Lookup>;
  // The awaiter is a named local: GCC 12 mishandles such temporaries in co_await.
  Call op{{}, {}, [&key](Call* call) {
    // The lambda's reference to key stays valid because key lives in the coroutine frame, which
    // stays suspended until the callback resumes it.
    secret_password_lookup(
        schema(), nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* error = nullptr;
          gchar* secret = secret_password_lookup_finish(res, &error);
          // An error from the call reports Unavailable; a null secret without an error means no
          // item matched, reported as NotFound.
          if (error) {
            g_error_free(error);
            c->result.status = Status::Unavailable;
          } else if (secret) {
            c->result.status = Status::Found;
            // The secret is copied into the std::string before libsecret's buffer is freed.
            c->result.secret = secret;
            secret_password_free(secret);
          } else {
            c->result.status = Status::NotFound;
          }
          c->waiter.resume();
        },
        call, "key", key.c_str(), nullptr);
  }};
  co_return co_await op;
}

Task<bool> LibsecretStore::store(std::string key, std::string label, std::string secret) {
  using Call = SecretCall<bool>;
  Call op{{}, false, [&](Call* call) {
    secret_password_store(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* error = nullptr;
          c->result = secret_password_store_finish(res, &error);
          if (error) {
            g_error_free(error);
            c->result = false;
          }
          c->waiter.resume();
        },
        call, "key", key.c_str(), nullptr);
  }};
  co_return co_await op;
}

Task<bool> LibsecretStore::defaultCollectionOpen() {
  using ServiceCall = SecretCall<SecretService*>;
  ServiceCall service{{}, nullptr, [](ServiceCall* call) {
    secret_service_get(
        SECRET_SERVICE_NONE, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<ServiceCall*>(data);
          GError* error = nullptr;
          c->result = secret_service_get_finish(res, &error);
          if (error) g_error_free(error);
          c->waiter.resume();
        },
        call);
  }};
  SecretService* found = co_await service;
  // Without a Secret Service connection there is no collection to check.
  if (!found) co_return false;
  using CollectionCall = SecretCall<SecretCollection*>;
  CollectionCall collection{{}, nullptr, [found](CollectionCall* call) {
    secret_collection_for_alias(
        found, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<CollectionCall*>(data);
          GError* error = nullptr;
          c->result = secret_collection_for_alias_finish(res, &error);
          if (error) g_error_free(error);
          c->waiter.resume();
        },
        call);
  }};
  SecretCollection* keyring = co_await collection;
  // The service reference is released only after the alias lookup that used it has finished.
  g_object_unref(found);
  if (!keyring) co_return false;  // storing would ask for a new keyring
  // A locked keyring would have to be unlocked by asking the user, so only an unlocked one counts
  // as open.
  const bool open = !secret_collection_get_locked(keyring);
  g_object_unref(keyring);
  co_return open;
}

Task<bool> LibsecretStore::storeWithoutAsking(std::string key, std::string label,
                                              std::string secret) {
  const bool open = co_await defaultCollectionOpen();
  // Nothing is stored, and nothing asked, unless the check above found an unlocked keyring.
  if (!open) co_return false;
  co_return co_await store(std::move(key), std::move(label), std::move(secret));
}

Task<bool> LibsecretStore::remove(std::string key) {
  using Call = SecretCall<bool>;
  Call op{{}, false, [&key](Call* call) {
    secret_password_clear(
        schema(), nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* error = nullptr;
          secret_password_clear_finish(res, &error);  // false without error: nothing was there
          // Success means no error, whether or not an item was removed, which matches the contract
          // that nothing remains under the key.
          c->result = error == nullptr;
          if (error) g_error_free(error);
          c->waiter.resume();
        },
        call, "key", key.c_str(), nullptr);
  }};
  co_return co_await op;
}

Task<SecretStore::Lookup> MemorySecretStore::lookup(std::string key) {
  if (!available_) co_return Lookup{Status::Unavailable, {}};
  auto it = items_.find(key);
  if (it == items_.end()) co_return Lookup{Status::NotFound, {}};
  co_return Lookup{Status::Found, it->second.secret};
}

Task<bool> MemorySecretStore::store(std::string key, std::string label, std::string secret) {
  if (!available_) co_return false;
  // Counts the prompt a real desktop would show, then stores anyway, so tests see both the
  // question and the stored item.
  if (asksFirst_) ++timesAsked_;
  items_[key] = {std::move(label), std::move(secret)};
  co_return true;
}

Task<bool> MemorySecretStore::storeWithoutAsking(std::string key, std::string label,
                                                 std::string secret) {
  // Where a prompt would be needed it refuses without counting one; otherwise store applies the
  // availability check.
  if (asksFirst_) co_return false;
  co_return co_await store(std::move(key), std::move(label), std::move(secret));
}

Task<bool> MemorySecretStore::remove(std::string key) {
  if (!available_) co_return false;
  // Erasing a missing key still succeeds, since nothing remains under it.
  items_.erase(key);
  co_return true;
}

std::optional<std::string> MemorySecretStore::secret(const std::string& key) const {
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second.secret;
}

std::optional<std::string> MemorySecretStore::label(const std::string& key) const {
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second.label;
}

namespace {
std::shared_ptr<SecretStore>& defaultStoreSlot() {
  // Empty until the first defaultSecretStore or setDefaultSecretStore call.
  static std::shared_ptr<SecretStore> store;
  return store;
}
}  // namespace

SecretStore& defaultSecretStore() {
  auto& slot = defaultStoreSlot();
  // After setDefaultSecretStore is given null, the next call creates a fresh libsecret store.
  if (!slot) slot = std::make_shared<LibsecretStore>();
  return *slot;
}

void setDefaultSecretStore(std::shared_ptr<SecretStore> store) {
  defaultStoreSlot() = std::move(store);
}

}  // namespace corvelo
