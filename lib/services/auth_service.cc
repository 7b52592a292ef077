/*
 * Wraps one process-wide backend client for all account work. initialize creates the BackendClient
 * once, from the settings and the session file, restores the stored session and then starts event
 * logging; clientReady_ lets sign-ins wait for the client before that restore is done. Sign-in and
 * sign-up reach the client through waitForClient, which can restart a failed start. Sign-out,
 * device records, password and email changes and deletion go through requireClient, which throws
 * while the client is missing or not connected. RPCs that record a device or delete an account
 * carry a relayToken built from the user id, the device id and the wall clock.
 */
#include "lib/services/auth_service.h"

#include "lib/core/async/scheduler.h"
#include "lib/core/async/time_limit.h"
#include "lib/core/async/timer.h"
#include "lib/core/deployment.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/services/backend/anon_key.h"
#include "lib/services/backend/backend_errors.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/backend/daily_token.h"
#include "lib/services/backend/md5.h"
#include "lib/services/backend/secure_url.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"

namespace corvelo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// This is the error shape deleteAccount returns instead of throwing: the error text, the status
// "error" and a numeric code.
json errorMap(const std::string& error, int code) {
  return {{"error", error}, {"status", "error"}, {"code", code}};
}

// The message of a refused password-reset request: the body's "msg", else its
// "error_description", else `fallback` (the HTTP client's own message); no other key.
std::string recoverErrorMessage(const std::string& body, const std::string& fallback) {
  // An empty or non-string message is passed over. For example, {"msg":"","error_description":"Too
  // many"} gives "Too many".
  auto j = parseBoundedJson(body);
  if (j.is_object()) {
    for (const char* key : {"msg", "error_description"}) {
      auto it = j.find(key);
      if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) return *it;
    }
  }
  return fallback;
}

}  // namespace

AuthService& AuthService::instance() {
  // A function-local static, so the single instance is built on first use.
  static AuthService service;
  return service;
}

AuthService::AuthService() : AuthService(Options{}) {}

AuthService::AuthService(Options options) : options_(std::move(options)) {}

AuthService::~AuthService() = default;

std::string AuthService::publicApiKey() {
  return decryptAnonKey(deploymentString("authAnonKeyScrambled"),
                        deploymentString("authAnonKeyText"));
}

EventLoggingService& AuthService::events() const {
  // An injected event service takes precedence over the shared instance.
  return options_.events ? *options_.events : EventLoggingService::instance();
}

BackendClient& AuthService::requireClient() const {
  if (!client_ || !client_->connected())
    throw MessageException("The account service is not initialized");
  return *client_;
}

BackendClient& AuthService::client() const { return requireClient(); }

Task<void> AuthService::initialize() {
  // A call during a running start, or after a successful one, returns at once. After a failure
  // both flags are false, so the start can be tried again.
  if (initialized_ || initializing_) co_return;
  initializing_ = true;
  initializeFailed_ = false;
  // The ready event is reset only while no client exists, so waiters left from a failed start wait
  // again for this attempt. Once a client exists, the event stays set.
  if (!client_) clientReady_.reset();
  std::exception_ptr failure;
  try {
    if (!client_) {
      std::string defaultBase = deploymentString("authApiBaseUrl");
      std::string baseUrl =
          co_await AppSetting::getUserStringConfig("authApiBaseUrlMain", defaultBase);
      std::filesystem::path sessionFile;
      if (options_.sessionFile) {
        sessionFile = *options_.sessionFile;
      } else {
        std::string support = co_await CommonUtil::getSupportFilePathDir();
        sessionFile = std::filesystem::path(support) / "auth_session.json";
      }
      SecretStore& secrets = options_.secrets ? *options_.secrets : defaultSecretStore();
      BackendClient::Options clientOptions;
      clientOptions.sessions = std::make_shared<SessionStore>(secrets, sessionFile);
      clientOptions.clock = [] { return wallNow(); };
      clientOptions.timeout = options_.requestTimeout;
      auto client = std::make_unique<BackendClient>(std::move(clientOptions));
      client->attach(baseUrl, publicApiKey());
      client_ = std::move(client);
      // Waiters are released as soon as the client exists, before the session restore below has
      // finished.
      clientReady_.set();
    }
    // The keyring may be slow or ask the user first; sign-ins go ahead meanwhile.
    co_await client_->restoreSession();
    initialized_ = true;
  } catch (...) {
    failure = std::current_exception();
  }
  initializing_ = false;
  // On failure, the flag is set and the event released, so waitForClient and waitUntilInitialized
  // stop waiting. The client may already exist if only the restore failed.
  if (failure) {
    initializeFailed_ = true;
    clientReady_.set();
    std::rethrow_exception(failure);
  }
  // Event logging starts only after a successful start.
  co_await events().initialize(*client_);
}

Task<bool> AuthService::waitForClient() {
  // The result is false only when no client exists by the time signInLimit runs out, or when the
  // retried start fails before creating one.
  if (client_) co_return true;
  if (!initializing_) {
    // A start that failed is tried again now that the user asks for the service.
    Task<void> again = initialize();
    spawn(std::move(again));
  }
  co_await waitAtMost(clientReady_, options_.signInLimit);
  co_return client_ != nullptr;
}

Task<bool> AuthService::waitUntilInitialized(std::chrono::milliseconds bound) {
  auto deadline = steadyNow() + bound;
  // Polls every 100 ms. A failed start ends the wait early, but it still answers false, since only
  // initialized_ is returned.
  while (!initialized_ && !initializeFailed_ && steadyNow() < deadline)
    co_await sleep(std::chrono::milliseconds(100));
  co_return initialized_;
}

Task<std::string> AuthService::userIdWhenReady(std::chrono::milliseconds bound) {
  bool ready = co_await waitUntilInitialized(bound);
  // "0" means no user, the same value getUserId gives when nobody is signed in.
  if (!ready) co_return "0";
  co_return co_await getUserId();
}

std::optional<BackendUser> AuthService::currentUser() const {
  // Before the start, nobody is signed in as far as any caller can tell; while the stored
  // session is restored, only a user who signed in meanwhile.
  if (!client_) return std::nullopt;
  return client_->currentUser();
}

bool AuthService::isAuthenticated() const { return currentUser().has_value(); }

Task<std::string> AuthService::getUserId() {
  auto user = currentUser();
  co_return user ? user->id : "0";
}

Task<std::string> AuthService::getDeviceId() {
  std::string id;
  bool failed = false;
  try {
    id = co_await CommonUtil::getDeviceId();
  } catch (const std::exception&) {
    failed = true;
  }
  // If the device id cannot be read, the id becomes the first 16 hex digits of the MD5 of the
  // current milliseconds, so two such calls may differ.
  if (failed) id = md5Hex(std::to_string(wallNowMillis())).substr(0, 16);
  co_return id;
}

Task<std::string> AuthService::generateToken() {
  // Unlike in getDeviceId, a failure to read the device id propagates from here.
  std::string deviceId = co_await CommonUtil::getDeviceId();
  std::string userId = co_await getUserId();
  co_return relayToken(userId, deviceId, wallNow());
}

// Any failure yields fallback: a missing client, an RPC error, or an answer without a boolean in
// the field.
Task<bool> AuthService::askAboutEmail(std::string procedure, std::string parameter,
                                      std::string email, std::string field, bool fallback) {
  try {
    ordered_json params;
    params[parameter] = email;
    json answer = co_await requireClient().rpc(std::move(procedure), std::move(params));
    if (answer.is_object() && answer.contains(field) && answer[field].is_boolean())
      co_return answer[field].get<bool>();
  } catch (const std::exception&) {
  }
  co_return fallback;
}

Task<bool> AuthService::checkUserStatus(std::string email) {
  // Unknown counts as active: the sign-in itself then tells what is wrong.
  std::string procedure = "check_user_status";
  std::string parameter = "p_user_email";
  std::string field = "is_active";
  co_return co_await askAboutEmail(std::move(procedure), std::move(parameter), std::move(email),
                                   std::move(field), true);
}

// An unknown result counts as not registered, the opposite default to checkUserStatus.
Task<bool> AuthService::checkUserIsRegistered(std::string email) {
  std::string procedure = "check_email_exists";
  std::string parameter = "p_email";
  std::string field = "exists";
  co_return co_await askAboutEmail(std::move(procedure), std::move(parameter), std::move(email),
                                   std::move(field), false);
}

Task<BackendClient*> AuthService::clientForSignIn() {
  const bool ready = co_await waitForClient();
  // A client that has not appeared in time becomes a translated AuthException.
  if (!ready) throw AuthException(tr("auth.errors.service_not_started"));
  co_return client_.get();
}

Task<AuthResponse> AuthService::signInWithPassword(std::string email, std::string password) {
  BackendClient* client = co_await clientForSignIn();
  // The status check runs first, so a disabled account never has its password sent.
  if (!co_await checkUserStatus(email))
    throw MessageException(tr("auth.errors.account_disabled"));
  AuthResponse response = co_await client->signInWithPassword(email, password, options_.signInLimit);
  // The device record is written only when the response carries a user, and a failure there fails
  // the sign-in. The login flag is saved in the background either way.
  if (response.user) co_await recordUserDeviceLogin(true);
  spawn(setUserLoginState(true));
  co_return response;
}

Task<AuthResponse> AuthService::signUp(std::string email, std::string password) {
  BackendClient* client = co_await clientForSignIn();
  std::string defaultVerify = deploymentString("authEmailVerifyUrl");
  std::string verify = co_await AppSetting::getUserStringConfig("emailVerifyUrl", defaultVerify);
  // Confirmation links point to the verify URL from the user settings, or the deployment default,
  // with "/confirm/" appended.
  std::string redirect = verify + "/confirm/";
  co_return co_await client->signUp(email, password, redirect, options_.signUpLimit);
}

Task<void> AuthService::signOut() {
  // Unlike the sign-in paths, signOut needs a connected client and throws without one.
  BackendClient& client = requireClient();
  // The device's record and the backend's end of the session are asked for, but a user who
  // signs out is signed out on this device whatever the network says.
  std::optional<std::string> recordFailure;
  if (client.currentUser()) {
    try {
      co_await recordUserDeviceLogin(false);
    } catch (const std::exception& e) {
      recordFailure = e.what();
    }
  }
  if (recordFailure) logLine("Recording the sign-out failed: " + *recordFailure);
  std::optional<std::string> logoutFailure;
  try {
    co_await client.signOut();
  } catch (const std::exception& e) {
    logoutFailure = e.what();
  }
  // When the backend logout fails, the local session is ended directly, so the device ends up
  // signed out anyway.
  if (logoutFailure) {
    logLine("Ending the session on the backend failed: " + *logoutFailure);
    co_await client.endLocalSession();
  }
  spawn(setUserLoginState(false));
}

Task<void> AuthService::setUserLoginState(bool state) {
  co_await AppSetting::setUserBoolConfig("kUserLogin", state);
}

Task<json> AuthService::recordUserDeviceLogin(bool isLogin) {
  BackendClient& client = requireClient();
  auto user = client.currentUser();
  if (!user) throw MessageException("User not authenticated");
  std::string deviceId = co_await CommonUtil::getDeviceId();
  // A sign-out record carries the loopback address and the deployment's no-user id. Only a login
  // looks up the client IP and the real user id, and it falls back to loopback when the IP comes
  // back empty.
  std::string ip = "127.0.0.1";
  std::string userId = deploymentString("authNoUserId");
  if (isLogin) {
    DeviceService device(client, options_.device);
    ip = co_await device.getClientIp();
    if (ip.empty()) ip = "127.0.0.1";
    userId = user->id;
  }
  ordered_json params;
  params["p_device_id"] = deviceId;
  params["p_user_id"] = userId;
  params["p_login_ip"] = ip;
  // The token is built from the same user id that the record carries.
  params["p_token"] = relayToken(userId, deviceId, wallNow());
  json answer = co_await client.rpc("record_user_device_login", std::move(params));
  // An empty answer counts as a failed record.
  if (isEmptyAnswer(answer)) throw MessageException("Failed to record device login");
  co_return answer;
}

Task<void> AuthService::resetPassword(std::string email) {
  std::string message;
  try {
    std::string base = options_.recoverBaseUrl.empty() ? deploymentString("authApiBaseUrl")
                                                       : options_.recoverBaseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    BackendHttpRequest r;
    r.method = "POST";
    r.url = base + "/auth/v1/recover";
    r.headers = {{"Content-Type", "application/json"}, {"apikey", publicApiKey()}};
    r.body = json{{"email", email}}.dump();
    r.timeout = options_.requestTimeout;
    r.connectTimeout = options_.requestTimeout;
    // The request carries the public key, so a URL that mayCarryCredentials rejects fails before
    // sending. The outer handler turns that transport error into an AuthException with its text.
    if (!mayCarryCredentials(r.url))
      throw HttpTransportError("refusing to send credentials to " + urlHost(r.url) +
                               " without HTTPS");
    BackendHttpResponse resp;
    bool transportFailed = false;
    try {
      resp = co_await sendBackendHttp(std::move(r));
    } catch (const HttpTransportError& e) {
      transportFailed = true;
      message = e.what();
    }
    // A transport failure becomes an AuthException with the client's message, or a general one
    // when that message is empty. Being an AuthException, it passes the outer handler unchanged.
    if (transportFailed) throw AuthException(message.empty() ? "Reset password failed" : message);
    // Only 200 is plain success; other 2xx statuses fall through to the error below.
    if (resp.status == 200) co_return;
    if (resp.status < 200 || resp.status >= 300) {
      // An error answer with a body: its message, else a general one.
      throw AuthException(recoverErrorMessage(
          resp.body, "Request failed with status " + std::to_string(resp.status)), resp.status);
    }
    // Another success status: an authentication error with the answer's own message, else
    // the general one, raised as an error whose message is that error's text form.
    auto j = parseBoundedJson(resp.body);
    std::string msg = j.is_object() && j.contains("msg") && j["msg"].is_string()
                          ? j["msg"].get<std::string>()
                          : "Failed to send reset password email";
    throw AuthException(AuthException(msg, resp.status).what(), resp.status);
  } catch (const AuthException&) {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  }
  // Any other failure, such as a parse error, becomes an AuthException carrying its text.
  throw AuthException(message);
}

// Checks a password by signing in again with it. Any failure, whether a wrong password or the
// network, reads as false.
Task<bool> AuthService::passwordHolds(BackendClient& client, std::string email,
                                      std::string password) {
  try {
    co_await client.signInWithPassword(email, password, options_.signInLimit);
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<bool> AuthService::updateEmail(std::string newEmail, std::string password) {
  try {
    BackendClient& client = requireClient();
    auto user = client.currentUser();
    // With no user or no known email there is nothing to check the password against, so the change
    // is refused.
    if (!user || !user->email) co_return false;
    auto checking = passwordHolds(client, *user->email, std::move(password));
    // updateEmail reports every failure as false, while updatePassword throws.
    if (!co_await checking) co_return false;
    co_await client.updateUser(newEmail, std::nullopt);
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<bool> AuthService::updatePassword(std::string currentPassword, std::string newPassword) {
  std::string failure;
  try {
    BackendClient& client = requireClient();
    auto user = client.currentUser();
    if (!user || !user->email) co_return false;
    auto checking = passwordHolds(client, *user->email, std::move(currentPassword));
    // A wrong current password is thrown, so it ends up in the "Failed to update password: "
    // message like any other failure. A missing user or email still returns false.
    if (!co_await checking) throw MessageException("Current password is incorrect");
    co_await client.updateUser(std::nullopt, newPassword);
    co_return true;
  } catch (const std::exception& e) {
    failure = readableError(e);
  }
  throw MessageException("Failed to update password: " + failure);
}

Task<json> AuthService::deleteAccount(std::string email, std::string password) {
  try {
    BackendClient& client = requireClient();
    auto user = client.currentUser();
    if (!user) co_return errorMap("User not authenticated", 401);
    bool signedIn = false;
    try {
      // Deletion needs a fresh sign-in with the given email and password, and any failure of it
      // reads as wrong credentials.
      co_await client.signInWithPassword(email, password, options_.signInLimit);
      signedIn = true;
    } catch (const std::exception&) {
    }
    if (!signedIn) co_return errorMap("Invalid email or password", 401);
    std::string deviceId = co_await CommonUtil::getDeviceId();
    // The id is read again after the sign-in, which may have changed the current user; the user
    // seen before is the fallback.
    std::string userId = client.currentUser() ? client.currentUser()->id : user->id;
    ordered_json params;
    params["p_device_id"] = deviceId;
    params["p_user_id"] = userId;
    params["p_token"] = relayToken(userId, deviceId, wallNow());
    params["p_email"] = email;
    json answer = co_await client.rpc("remove_user_end", std::move(params));
    if (isEmptyAnswer(answer)) co_return errorMap("Failed to process account deletion", 500);
    // An answer object whose error is present and not null counts as refused: no sign-out follows,
    // and the answer is returned as it is.
    bool hasError = answer.is_object() && answer.contains("error") && !answer["error"].is_null();
    if (!hasError) {
      // The account is gone whatever the sign-out meets; its failure is not the deletion's.
      std::optional<std::string> signOutFailure;
      try {
        co_await signOut();
      } catch (const std::exception& e) {
        signOutFailure = e.what();
      }
      if (signOutFailure) logLine("Signing out after the account deletion failed: " + *signOutFailure);
    }
    co_return answer;
  } catch (const std::exception& e) {
    // Any throw, including a missing client, ends as an error map with code 500 rather than an
    // exception.
    co_return errorMap(readableError(e), 500);
  }
}

}  // namespace corvelo
