#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/async/async_event.h"
#include "lib/core/async/task.h"
#include "lib/core/secret_store.h"
#include "lib/services/backend/backend_client.h"
#include "lib/services/device_service.h"

namespace corvelo {

class EventLoggingService;

// The app logic's one client of the operator's hosted account backend: connects it at start,
// signs users in, up and out, sends password-reset mail, changes e-mail and password, deletes
// the account, records each sign-in and sign-out of this device, answers who is signed in,
// and computes the daily relay token.
class AuthService {
 public:
  struct Options {
    std::shared_ptr<SecretStore> secrets;              // none: the desktop's secret store
    std::optional<std::filesystem::path> sessionFile;  // none: in the support folder
    EventLoggingService* events = nullptr;             // none: the process's instance
    DeviceService::Options device;
    std::chrono::milliseconds requestTimeout{10000};   // every backend request
    std::chrono::milliseconds signInLimit{60000};     // every sign-in, the re-checks too
    // A sign-up has no limit of its own; a generous one keeps a stalled backend from holding
    // the dialog for ever.
    std::chrono::milliseconds signUpLimit{120000};
    std::string recoverBaseUrl;  // "": the deployment's API address, as the build ships it
  };

  // The process's one instance, made at first use.
  static AuthService& instance();

  AuthService();
  explicit AuthService(Options options);
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  // Runs once: connects the backend client with `authApiBaseUrlMain` and the public key,
  // restores the stored session, then initialises usage-event logging with it. Raises what
  // connecting raises. The client serves sign-ins as soon as it is connected, while the
  // stored session still waits for the desktop's keyring.
  Task<void> initialize();
  // Whether the stored session has been restored: from then on, who is signed in is known.
  bool isInitialized() const { return initialized_; }
  // For a sign-in or sign-up: waits for the connected client, at most the sign-in limit,
  // starting the service again when its start had failed. False when it did not come.
  Task<bool> waitForClient();
  // True once an initialize has failed; it is not tried again by itself.
  bool initializeFailed() const { return initializeFailed_; }
  // Waits, checking every 100 ms, until initialisation has finished, has failed, or `bound`
  // has passed; answers whether it finished. Callers past a false answer use the signed-out
  // rule, so a failed start never leaves them waiting for ever.
  Task<bool> waitUntilInitialized(std::chrono::milliseconds bound = std::chrono::seconds(15));
  // The user id once initialised (the bounded wait above), else the signed-out "0".
  Task<std::string> userIdWhenReady(std::chrono::milliseconds bound = std::chrono::seconds(15));

  // Safe from any handler: before initialize has connected the client, nobody is signed in
  // (getUserId "0"). Operations that need the backend fail instead.
  std::optional<BackendUser> currentUser() const;
  bool isAuthenticated() const;
  // The connected client, for callers that go on to talk to the backend; throws before
  // initialize has connected it (check isInitialized first).
  BackendClient& client() const;

  Task<std::string> getUserId();
  Task<std::string> getDeviceId();
  Task<std::string> generateToken();
  Task<bool> checkUserStatus(std::string email);
  Task<bool> checkUserIsRegistered(std::string email);
  Task<AuthResponse> signInWithPassword(std::string email, std::string password);
  Task<AuthResponse> signUp(std::string email, std::string password);
  Task<void> signOut();
  Task<void> setUserLoginState(bool state);
  Task<nlohmann::json> recordUserDeviceLogin(bool isLogin);
  Task<void> resetPassword(std::string email);
  Task<bool> updateEmail(std::string newEmail, std::string password);
  Task<bool> updatePassword(std::string currentPassword, std::string newPassword);
  Task<nlohmann::json> deleteAccount(std::string email, std::string password);

  // The public API key as the build holds it, unscrambled.
  static std::string publicApiKey();

 private:
  BackendClient& requireClient() const;
  // waitForClient, or the sign-in's own error when the client did not come.
  Task<BackendClient*> clientForSignIn();
  EventLoggingService& events() const;
  // Whether the account's password is this one (a fresh sign-in with it succeeds).
  Task<bool> passwordHolds(BackendClient& client, std::string email, std::string password);
  // Asks a procedure about an e-mail address and reads one bool field of its answer; a
  // failed call or an answer without that bool gives `fallback`.
  Task<bool> askAboutEmail(std::string procedure, std::string parameter, std::string email,
                           std::string field, bool fallback);

  Options options_;
  std::unique_ptr<SessionStore> sessions_;
  std::unique_ptr<BackendClient> client_;
  bool initialized_ = false;
  bool initializing_ = false;
  bool initializeFailed_ = false;
  AsyncEvent clientReady_;  // set once the client is connected, or the start has failed
};

}  // namespace corvelo
