#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/async_event.h"
#include "lib/core/async/task.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/backend/backend_session.h"
#include "lib/services/backend/daily_token.h"
#include "lib/services/backend/rpc_client.h"
#include "lib/services/backend/session_store.h"

namespace corvelo {

// The client of the operator's hosted account backend: password sign-in, sign-up with a
// confirmation address, sign-out, the current user and its updates, and remote procedures.
// The session is kept between runs in the session store and refreshed shortly before it
// expires (and once more when the backend refuses its token). Every request carries the
// public API key, is bounded in time, and goes only over HTTPS or to a loopback host.
class BackendClient : public RpcClient {
 public:
  struct Options {
    std::shared_ptr<SessionStore> sessions;  // none: the session lives only in memory
    WallClock clock = schedulerWallClock();
    std::chrono::milliseconds timeout{10000};
    int64_t refreshMarginSeconds = 60;  // refresh a session this close to its expiry
  };

  explicit BackendClient(Options options);
  ~BackendClient() override;

  // Takes the base URL and key and restores the stored session (refreshing it when due).
  // Throws AuthException for a base URL that is not HTTPS (nor loopback HTTP).
  Task<void> connect(std::string baseUrl, std::string apiKey);
  // The two steps of connect: `attach` takes the address and key, after which the client
  // signs in and calls procedures; `restoreSession` reads the stored session, which waits
  // for the desktop's keyring. A sign-in or sign-out meanwhile wins over what was stored.
  void attach(std::string baseUrl, std::string apiKey);
  Task<void> restoreSession();
  bool connected() const { return connected_; }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& apiKey() const { return apiKey_; }

  const std::optional<BackendSession>& session() const { return session_; }
  std::optional<BackendUser> currentUser() const;

  // Throw AuthException with the backend's message on refusal, HttpTransportError when no
  // answer came within `limit` (which replaces the per-request timeout).
  Task<AuthResponse> signInWithPassword(std::string email, std::string password,
                                        std::chrono::milliseconds limit);
  Task<AuthResponse> signUp(std::string email, std::string password, std::string emailRedirectTo,
                            std::chrono::milliseconds limit);
  Task<void> signOut();
  // Ends the session on this device only, without asking the backend (which may be out of
  // reach); the stored session goes too.
  Task<void> endLocalSession();
  Task<BackendUser> updateUser(std::optional<std::string> email,
                               std::optional<std::string> password);
  Task<BackendSession> refreshSession();

  Task<nlohmann::json> rpc(std::string name, nlohmann::ordered_json params) override;

 private:
  BackendHttpRequest request(std::string method, const std::string& path) const;
  Task<BackendHttpResponse> send(BackendHttpRequest r);
  // Sends with the session's token (or the public key when signed out); a refused token is
  // refreshed once and the request sent again.
  Task<BackendHttpResponse> sendAuthorized(std::function<BackendHttpRequest()> make);
  // Both change the session at once; the store follows in the background (see SessionWrites).
  Task<void> adoptSession(BackendSession s);
  Task<void> dropSession();
  // The session's writes to its store, in the order asked for, the latest winning: the
  // desktop's keyring may ask the user first (a keyring to create or unlock), and no sign-in,
  // sign-up or refresh waits on that. Shared, so a write under way outlives the client.
  struct SessionWrites {
    std::shared_ptr<SessionStore> store;
    std::optional<std::optional<std::string>> next;  // text to save, or nothing to clear
    bool writing = false;
  };
  void queueSessionWrite(std::optional<std::string> text);
  static Task<void> writeSessions(std::shared_ptr<SessionWrites> writes);
  Task<void> ensureFreshSession();
  int64_t nowSeconds() const;

  Options options_;
  bool connected_ = false;
  std::string baseUrl_;
  std::string apiKey_;
  std::optional<BackendSession> session_;
  bool sessionChanged_ = false;  // signed in, out or refreshed since attach
  bool refreshing_ = false;
  AsyncEvent refreshEnded_;  // set once the refresh in flight has ended
  std::shared_ptr<SessionWrites> writes_ = std::make_shared<SessionWrites>();
};

// "%XX" escapes for everything but unreserved characters, for query values.
std::string percentEncode(const std::string& text);

}  // namespace corvelo
