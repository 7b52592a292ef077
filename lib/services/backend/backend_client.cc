/*
 * Carries out every call to the account backend. `request` builds each call with the API key and
 * timeout, `send` refuses to send before `attach` or to a non-HTTPS address, and `sendAuthorized`
 * adds one refresh-and-retry after a 401. The session lives in `session_`. `adoptSession` and
 * `dropSession` change it at once and hand the stored copy to a background writer that keeps only
 * the latest pending write. `refreshSession` lets one refresh run at a time while other callers
 * await `refreshEnded_`.
 */
#include "lib/services/backend/backend_client.h"

#include <algorithm>
#include <cctype>

#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/services/backend/backend_errors.h"
#include "lib/services/backend/secure_url.h"

namespace corvelo {

using nlohmann::json;

namespace {

bool isSuccess(int status) { return status >= 200 && status < 300; }

// Takes the first string found under error_code, code or error, in that order; a body that is not
// a JSON object, or holds none of them as a string, gives an empty code.
std::string errorCode(const std::string& body) {
  auto j = parseBoundedJson(body);
  if (!j.is_object()) return "";
  for (const char* key : {"error_code", "code", "error"}) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return *it;
  }
  return "";
}

// The text "Request failed with status 503" is handed to backendErrorMessage as its fallback; the
// status and parsed code travel with the exception.
AuthException authError(const BackendHttpResponse& r) {
  return AuthException(
      backendErrorMessage(r.body, "Request failed with status " + std::to_string(r.status)),
      r.status, errorCode(r.body));
}

// Thrown where a session is needed and none is held; it carries no HTTP status because nothing was
// sent.
AuthException sessionMissing() {
  return AuthException("Auth session missing!", std::nullopt, "session_missing");
}

// At least one character, and only letters, digits and underscores: the name is appended to the
// URL path, so a slash, '?' or '#' must never reach it.
bool validProcedureName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
}

}  // namespace

// Each byte outside letters, digits and -_.~ becomes %XX in upper-case hex, so "a b" gives
// "a%20b". A multi-byte UTF-8 character is escaped byte by byte.
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble: '/' (0x2F) gives "%2F".
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

BackendClient::BackendClient(Options options) : options_(std::move(options)) {}

BackendClient::~BackendClient() = default;

// Whole seconds since the clock's epoch, the unit in which session expiry is judged.
int64_t BackendClient::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(options_.clock().time_since_epoch())
      .count();
}

std::optional<BackendUser> BackendClient::currentUser() const {
  if (!session_) return std::nullopt;
  return session_->user;
}

// Every call starts with the API key and with the per-request timeout for both connecting and the
// whole exchange; callers add Content-Type and Authorization themselves.
BackendHttpRequest BackendClient::request(std::string method, const std::string& path) const {
  BackendHttpRequest r;
  r.method = std::move(method);
  // attach has stripped trailing slashes, and every path here begins with '/'.
  r.url = baseUrl_ + path;
  r.headers = {{"apikey", apiKey_}, {"Accept", "application/json"}};
  r.timeout = options_.timeout;
  r.connectTimeout = options_.timeout;
  return r;
}

Task<BackendHttpResponse> BackendClient::send(BackendHttpRequest r) {
  // Refuses to send before attach has set the address.
  if (!connected_ && baseUrl_.empty()) throw HttpTransportError("backend client is not connected");
  // Every request carries the key and most a token: never over a connection that could be
  // read or redirected on the way.
  if (!mayCarryCredentials(r.url))
    throw HttpTransportError("refusing to send credentials to " + urlHost(r.url) +
                             " without HTTPS");
  co_return co_await sendBackendHttp(std::move(r));
}

// A refused address ends connect before any stored session is read.
Task<void> BackendClient::connect(std::string baseUrl, std::string apiKey) {
  attach(std::move(baseUrl), std::move(apiKey));
  co_await restoreSession();
}

void BackendClient::attach(std::string baseUrl, std::string apiKey) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  if (!mayCarryCredentials(baseUrl))
    throw AuthException("The backend address must use HTTPS: " + baseUrl);
  baseUrl_ = std::move(baseUrl);
  apiKey_ = std::move(apiKey);
  // Set only after the HTTPS check has passed.
  connected_ = true;
}

Task<void> BackendClient::restoreSession() {
  if (options_.sessions) {
    auto stored = co_await options_.sessions->load();
    // A session the user began or ended while the keyring was asked is the one that holds.
    if (stored && !sessionChanged_) {
      // A stored text that fromJson rejects is cleared from the store rather than kept for the
      // next run.
      auto s = BackendSession::fromJson(parseBoundedJson(*stored), nowSeconds());
      if (s)
        session_ = std::move(*s);
      else
        co_await dropSession();  // in turn with any write a sign-in queues
    }
  }
  // A restored session close to its expiry is refreshed before connect returns.
  co_await ensureFreshSession();
}

// Memory changes first; the store write is queued and never awaited, so a slow keyring does not
// hold up sign-in or refresh.
Task<void> BackendClient::adoptSession(BackendSession s) {
  session_ = std::move(s);
  // Makes a restoreSession that is still loading ignore what it reads.
  sessionChanged_ = true;
  if (options_.sessions) queueSessionWrite(session_->toJson().dump());
  co_return;
}

Task<void> BackendClient::dropSession() {
  session_.reset();
  sessionChanged_ = true;
  if (!options_.sessions) co_return;
  // With no write under way the clear is awaited; else it follows that write.
  const bool idle = !writes_->writing;
  writes_->store = options_.sessions;
  // The clear replaces any save still pending, so an older sign-in's write cannot bring back a
  // session that has been ended.
  writes_->next.emplace(std::nullopt);
  if (idle) co_await writeSessions(writes_);
}

void BackendClient::queueSessionWrite(std::optional<std::string> text) {
  writes_->store = options_.sessions;
  writes_->next.emplace(std::move(text));
  // A writer already looping picks up the new text; otherwise a new writer is started.
  if (!writes_->writing) spawn(writeSessions(writes_));
}

// Uses only the shared state it is given and no client member, so it can finish after the client
// is gone.
Task<void> BackendClient::writeSessions(std::shared_ptr<SessionWrites> writes) {
  writes->writing = true;
  while (writes->next) {
    // Taken and cleared before the await, so a write queued during the save sets next again and
    // the loop runs once more with only the newest text.
    std::optional<std::string> text = std::move(*writes->next);
    writes->next.reset();
    std::string failure;
    try {
      if (text)
        co_await writes->store->save(std::move(*text));
      else
        co_await writes->store->clear();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Nobody awaits a queued write: its failure is told here, and the next write still runs.
    if (!failure.empty()) printLine("Failed to store the session: " + failure);
  }
  writes->writing = false;
}

Task<void> BackendClient::ensureFreshSession() {
  // Returns at once without a session, or when expiresWithin with refreshMarginSeconds (60 by
  // default) is false.
  if (!session_ || !session_->expiresWithin(options_.refreshMarginSeconds, nowSeconds()))
    co_return;
  try {
    co_await refreshSession();
  } catch (const AuthException&) {
    // A refused refresh token has already ended the session: go on signed out.
  } catch (const HttpTransportError&) {
    // Offline: keep the session; the next request tries again.
  }
}

// Single flight: the first caller posts the refresh token, and concurrent callers wait and answer
// with the session it left, or session_missing when it ended the session.
Task<BackendSession> BackendClient::refreshSession() {
  if (refreshing_) {
    // A refresh token is good for one use: wait for the refresh in flight, never start a
    // second one that would be refused and end the session.
    co_await refreshEnded_.wait();
    if (!session_) throw sessionMissing();
    co_return *session_;
  }
  if (!session_) throw sessionMissing();
  refreshing_ = true;
  // Reset before the request, so callers arriving from now on block until this refresh ends.
  refreshEnded_.reset();
  // Failures are held and rethrown only after the flags are reset and waiters woken; a throw
  // straight out would leave refreshing_ set and every later refresh waiting for ever.
  std::exception_ptr failure;
  bool refused = false;
  try {
    auto r = request("POST", "/auth/v1/token?grant_type=refresh_token");
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json{{"refresh_token", session_->refreshToken}}.dump();
    auto resp = co_await send(std::move(r));
    if (resp.status == 200) {
      auto s = BackendSession::fromJson(parseBoundedJson(resp.body), nowSeconds());
      if (!s) throw AuthException("Unexpected answer to a session refresh", resp.status);
      co_await adoptSession(std::move(*s));
    } else {
      // Only a 4xx counts as refused and ends the session: a 400 drops it, while a 503 or a
      // transport error keeps it for a later try.
      refused = resp.status >= 400 && resp.status < 500;
      throw authError(resp);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Dropped before waiters wake, so they find no session and throw session_missing.
  if (refused) co_await dropSession();
  refreshing_ = false;
  refreshEnded_.set();
  if (failure) std::rethrow_exception(failure);
  co_return *session_;
}

// make is called once per attempt, so the retry is built after the refresh and carries the new
// access token.
Task<BackendHttpResponse> BackendClient::sendAuthorized(std::function<BackendHttpRequest()> make) {
  co_await ensureFreshSession();
  auto resp = co_await send(make());
  // At most one retry, and only while a session is held; a 401 with no session, or a refresh that
  // fails, is returned as the first answer.
  if (resp.status == 401 && session_) {
    bool refreshed = false;
    try {
      co_await refreshSession();
      refreshed = true;
    } catch (const std::exception&) {
    }
    if (refreshed) resp = co_await send(make());
  }
  co_return resp;
}

Task<AuthResponse> BackendClient::signInWithPassword(std::string email, std::string password,
                                                     std::chrono::milliseconds limit) {
  // Needs no session; a successful answer replaces any current session.
  auto r = request("POST", "/auth/v1/token?grant_type=password");
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json{{"email", email}, {"password", password}}.dump();
  // The caller's limit, not the per-request default: a sign-in may take longer.
  r.timeout = limit;
  r.connectTimeout = limit;
  auto resp = co_await send(std::move(r));
  if (resp.status != 200) throw authError(resp);
  auto s = BackendSession::fromJson(parseBoundedJson(resp.body), nowSeconds());
  if (!s) throw AuthException("Unexpected answer to a sign-in", resp.status);
  co_await adoptSession(*s);
  co_return AuthResponse{s, s->user};
}

Task<AuthResponse> BackendClient::signUp(std::string email, std::string password,
                                         std::string emailRedirectTo,
                                         std::chrono::milliseconds limit) {
  // The confirmation address travels as an escaped query value: ':' becomes %3A and '/' becomes
  // %2F.
  auto r = request("POST", "/auth/v1/signup?redirect_to=" + percentEncode(emailRedirectTo));
  r.headers.emplace_back("Content-Type", "application/json");
  r.timeout = limit;
  r.connectTimeout = limit;
  r.body = json{{"email", email}, {"password", password}}.dump();
  auto resp = co_await send(std::move(r));
  if (resp.status != 200) throw authError(resp);
  // An answer without a session leaves the current session as it was.
  auto answer = AuthResponse::fromJson(parseBoundedJson(resp.body), nowSeconds());
  if (answer.session) co_await adoptSession(*answer.session);
  co_return answer;
}

Task<void> BackendClient::signOut() {
  // With no session the request is skipped and only the local clear runs.
  if (session_) {
    auto r = request("POST", "/auth/v1/logout?scope=global");
    r.headers.emplace_back("Authorization", "Bearer " + session_->accessToken);
    auto resp = co_await send(std::move(r));
    // A session the backend no longer knows is as good as ended; any other refusal keeps it.
    bool gone = resp.status == 401 || resp.status == 403 || resp.status == 404;
    // A 2xx, 401, 403 or 404 leads on to the local drop; any other status throws and keeps the
    // session.
    if (!isSuccess(resp.status) && !gone) throw authError(resp);
  }
  co_await dropSession();
}

Task<void> BackendClient::endLocalSession() {
  co_await dropSession();
}

Task<BackendUser> BackendClient::updateUser(std::optional<std::string> email,
                                            std::optional<std::string> password) {
  // Checked up front; a field left as nullopt is left out of the body.
  if (!session_) throw sessionMissing();
  json body = json::object();
  if (email) body["email"] = *email;
  if (password) body["password"] = *password;
  // Named, not a temporary: GCC 12 mishandles temporaries with captures in co_await.
  std::function<BackendHttpRequest()> make = [this, body] {
    auto r = request("PUT", "/auth/v1/user");
    r.headers.emplace_back("Content-Type", "application/json");
    // session_ is read again on each attempt, so a retry after a refresh sends the new token.
    if (session_) r.headers.emplace_back("Authorization", "Bearer " + session_->accessToken);
    r.body = body.dump();
    return r;
  };
  auto resp = co_await sendAuthorized(std::move(make));
  if (resp.status != 200) throw authError(resp);
  auto user = BackendUser::fromJson(parseBoundedJson(resp.body));
  if (!user) throw AuthException("Unexpected answer to a user update", resp.status);
  // The answer replaces the user held in the session, which is stored again; the tokens stay as
  // they were.
  if (session_) {
    BackendSession s = *session_;
    s.user = *user;
    co_await adoptSession(std::move(s));
  }
  co_return *user;
}

Task<json> BackendClient::rpc(std::string name, nlohmann::ordered_json params) {
  if (!validProcedureName(name)) throw std::invalid_argument("invalid procedure name: " + name);
  // Bytes that are not UTF-8 are replaced rather than failing the whole call.
  using Errors = nlohmann::ordered_json::error_handler_t;
  // Null params send "{}"; anything else goes as compact JSON with keys in insertion order.
  std::string body = params.is_null() ? "{}" : params.dump(-1, ' ', false, Errors::replace);
  std::function<BackendHttpRequest()> make = [this, name, body] {
    auto r = request("POST", "/rest/v1/rpc/" + name);
    r.headers.emplace_back("Content-Type", "application/json");
    r.headers.emplace_back("Authorization",
                           "Bearer " + (session_ ? session_->accessToken : apiKey_));
    r.body = body;
    return r;
  };
  auto resp = co_await sendAuthorized(std::move(make));
  // Any 2xx is accepted here, unlike the sign-in and update endpoints, which want exactly 200.
  if (!isSuccess(resp.status)) {
    throw RpcException(backendErrorMessage(resp.body, "Remote procedure " + name +
                                                          " failed with status " +
                                                          std::to_string(resp.status)),
                       resp.status, errorCode(resp.body));
  }
  // An empty or whitespace-only body, such as a 204 gives, answers JSON null instead of failing to
  // parse.
  if (resp.body.find_first_not_of(" \t\r\n") == std::string::npos) co_return json();
  json answer = parseBoundedJson(resp.body);
  if (answer.is_discarded())
    throw RpcException("Remote procedure " + name + " answered with text that is not JSON",
                       resp.status);
  co_return answer;
}

}  // namespace corvelo
