#include <gtest/gtest.h>

#include "accounts_test_base.h"
#include "lib/core/async/async_event.h"
#include "lib/core/deployment.h"
#include "lib/services/backend/backend_errors.h"
#include "lib/services/backend/daily_token.h"
#include "lib/services/backend/md5.h"
#include "lib/utils/app_translations.h"

namespace corvelo::testing {
namespace {

using nlohmann::json;

class AuthServiceTest : public AccountsTestBase {
 protected:
  // The daily token the tests expect is the MD5 hex of the user id, then the machine id, then the
  // UTC day as eight digits. Virtual time starts at the fixture's instant and is only ever
  // advanced by two hours, so the day stays the same.
  std::string token(const std::string& userId) {
    return md5Hex(userId + kMachineId + "20250307");
  }
  bool loginFlag() { return runUntilDone(AppSetting::getUserBoolConfig("kUserLogin", false)); }
  // Tells an absent kUserLogin apart from one stored as false, which loginFlag alone cannot do.
  bool loginFlagSet() { return runUntilDone(AppSetting::isConfigExist("kUserLogin")); }
};

TEST_F(AuthServiceTest, SignedOutAfterStart) {
  auto auth = startAuth();
  EXPECT_TRUE(auth->isInitialized());
  EXPECT_TRUE(events->initialized());
  EXPECT_FALSE(auth->isAuthenticated());
  // Signed out, the user id is the text 0, and the token below is built from that id.
  EXPECT_EQ(runUntilDone(auth->getUserId()), "0");
  EXPECT_EQ(runUntilDone(auth->getDeviceId()), kMachineId);
  // 23:30 at UTC-2 on 6 March is already 7 March in UTC.
  EXPECT_EQ(runUntilDone(auth->generateToken()), token("0"));
  EXPECT_TRUE(runUntilDone(auth->waitUntilInitialized()));
}

TEST_F(AuthServiceTest, TheShippedKeyIsTheOneTheStandinExpects) {
  EXPECT_EQ(AuthService::publicApiKey(), standin.options().apiKey);
  auto auth = startAuth();
  runUntilDone(auth->checkUserIsRegistered("a@example.com"));
  auto calls = standin.rpcCalls("check_email_exists");
  ASSERT_EQ(calls.size(), 1u);
  // The key must travel as the apikey header even on a check that needs no signed-in user.
  EXPECT_EQ(calls[0].request.header("apikey"), standin.options().apiKey);
}

// The getters are called from UI handlers, where an exception would end the app.
TEST_F(AuthServiceTest, BeforeInitializeGettersAnswerSignedOutAndWaitsAreBounded) {
  AuthService auth(authOptions());
  EXPECT_FALSE(auth.currentUser().has_value());
  EXPECT_FALSE(auth.isAuthenticated());
  EXPECT_THROW(auth.client(), MessageException);
  EXPECT_EQ(runUntilDone(auth.getUserId()), "0");
  EXPECT_THROW(runUntilDone(auth.signOut()), MessageException);
  // No initialize is ever called, so the wait runs out its full three seconds of virtual time; the
  // upper bound allows 200 ms of slack.
  auto start = time.elapsed();
  EXPECT_FALSE(runUntilDone(auth.waitUntilInitialized(std::chrono::seconds(3))));
  EXPECT_GE(time.elapsed() - start, std::chrono::seconds(3));
  EXPECT_LT(time.elapsed() - start, std::chrono::milliseconds(3200));
}

TEST_F(AuthServiceTest, AFailedInitializeReleasesWaitersAtOnce) {
  // A base URL that would send the key in clear to another host is refused.
  setString("authApiBaseUrlMain", "http://api.example.com");
  AuthService auth(authOptions());
  // Registered before initialize runs, with a limit long enough that only the failure can release
  // it early.
  auto waiting = auth.waitUntilInitialized(std::chrono::seconds(60));
  EXPECT_THROW(runUntilDone(auth.initialize()), AuthException);
  EXPECT_TRUE(auth.initializeFailed());
  auto start = time.elapsed();
  EXPECT_FALSE(runUntilDone(std::move(waiting)));
  // Released within 100 ms of the failure instead of after the 60-second limit.
  EXPECT_LE(time.elapsed() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(events->initialized());
  // After a failed start this answers the signed-out id without waiting.
  EXPECT_EQ(runUntilDone(auth.userIdWhenReady()), "0");
}

TEST_F(AuthServiceTest, UserIdWhenReadyWaitsForTheStart) {
  std::string id = standin.addUser("a@example.com", "secret1");
  {
    // The scope destroys the first service, leaving only its stored session for the next one to
    // find.
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
  }
  events = std::make_unique<EventLoggingService>(eventOptions());
  AuthService auth(authOptions());
  // Asked before initialize has begun; it resolves to the restored user's id once the start
  // finishes.
  auto userId = auth.userIdWhenReady(std::chrono::seconds(5));
  auto start = auth.initialize();
  EXPECT_EQ(runUntilDone(std::move(userId)), id);
  runUntilDone(std::move(start));
  AuthService never(authOptions());
  // A service that is never started answers 0 once its one-second limit passes.
  EXPECT_EQ(runUntilDone(never.userIdWhenReady(std::chrono::seconds(1))), "0");
}

// A keyring that has not answered yet: each lookup reads what is stored when asked, and
// answers only when the test lets it.
class HeldSecretStore : public MemorySecretStore {
 public:
  Task<Lookup> lookup(std::string key) override {
    Lookup found = co_await MemorySecretStore::lookup(std::move(key));
    // The value is read before waiting, so anything stored while the lookup is held is not part of
    // its answer.
    co_await answered.wait();
    co_return found;
  }
  // Tests set this to let lookups finish and reset it to hold them again.
  AsyncEvent answered;
};

// The service counts as started without the keyring: a sign-in, even one before the start
// has run, waits only for the client, and what the user did wins over what was stored.
TEST_F(AuthServiceTest, ASignInWaitsNeitherForTheKeyringNorForTheStart) {
  standin.addUser("a@example.com", "secret1");
  std::string b = standin.addUser("b@example.com", "secret2");
  auto keyring = std::make_shared<HeldSecretStore>();
  secrets = keyring;
  // The first service must restore and store its session without being held.
  keyring->answered.set();
  {
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
  }
  // From here the second service's read of the stored session hangs until the event is set again.
  keyring->answered.reset();
  events = std::make_unique<EventLoggingService>(eventOptions());
  AuthService auth(authOptions());
  // Nothing calls initialize first; the sign-in completes while the stored-session read is still
  // held.
  runUntilDone(auth.signInWithPassword("b@example.com", "secret2"));
  EXPECT_EQ(auth.currentUser()->id, b);
  EXPECT_FALSE(auth.isInitialized()) << "the stored session still waits for the keyring";

  keyring->answered.set();
  runLoopUntil([&] { return auth.isInitialized(); });
  EXPECT_EQ(auth.currentUser()->id, b) << "the sign-in wins over the stored session";
  // The new session reaches the secret store only after the held start is done, and it must be b's
  // session, not a's.
  runLoopUntil([&] { return keyring->secret(SessionStore::kSecretKey).has_value(); });
  EXPECT_NE(keyring->secret(SessionStore::kSecretKey)->find(b), std::string::npos);
}

// A start that failed is tried again by the sign-in; when it fails again, the sign-in says
// so in the app's own words.
TEST_F(AuthServiceTest, ASignInWhenTheServiceCannotStartSaysSo) {
  setString("authApiBaseUrlMain", "http://api.example.com");
  AuthService auth(authOptions());
  // The plain-http URL makes the first start fail.
  EXPECT_THROW(runUntilDone(auth.initialize()), AuthException);
  try {
    runUntilDone(auth.signInWithPassword("a@example.com", "secret1"));
    ADD_FAILURE() << "signed in without a service";
  } catch (const AuthException& e) {
    EXPECT_EQ(e.message(), tr("auth.errors.service_not_started"));
  }
  // Once the URL is valid again, the next sign-in retries the start instead of keeping the earlier
  // failure.
  setString("authApiBaseUrlMain", standin.baseUrl());
  standin.addUser("a@example.com", "secret1");
  runUntilDone(auth.signInWithPassword("a@example.com", "secret1"));
  EXPECT_TRUE(auth.isAuthenticated());
}

TEST_F(AuthServiceTest, SignInRecordsTheDeviceLoginAndKeepsTokensSecret) {
  std::string id = standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();
  auto response = runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));
  ASSERT_TRUE(response.session);
  ASSERT_TRUE(response.user);
  EXPECT_EQ(response.user->id, id);
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_EQ(runUntilDone(auth->getUserId()), id);
  EXPECT_EQ(runUntilDone(auth->generateToken()), token(id));

  auto status = standin.rpcCalls("check_user_status");
  ASSERT_EQ(status.size(), 1u);
  // The status check goes out before the sign-in, carrying only the email.
  EXPECT_EQ(status[0].params, json({{"p_user_email", "a@example.com"}}));
  auto logins = standin.rpcCalls("record_user_device_login");
  ASSERT_EQ(logins.size(), 1u);
  // The login record carries the first echo service's answer and the new user's daily token.
  EXPECT_EQ(logins[0].params, json({{"p_device_id", kMachineId},
                                    {"p_user_id", id},
                                    {"p_login_ip", "203.0.113.5"},
                                    {"p_token", token(id)}}));
  // The record goes with the user's own token.
  EXPECT_EQ(logins[0].request.header("authorization"),
            "Bearer " + auth->client().session()->accessToken);

  // The login flag is written in the background, so pending work must run before it is read.
  runPending();
  EXPECT_TRUE(loginFlag());
  std::string settings = settingsText();
  EXPECT_EQ(settings.find(auth->client().session()->accessToken), std::string::npos);
  EXPECT_EQ(settings.find(auth->client().session()->refreshToken), std::string::npos);
  auto stored = secrets->secret(SessionStore::kSecretKey);
  ASSERT_TRUE(stored);
  // The refresh token lives only in the secret store; the file fallback is not written while the
  // store is available.
  EXPECT_NE(stored->find(auth->client().session()->refreshToken), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "auth_session.json"));
}

TEST_F(AuthServiceTest, SignInFailures) {
  standin.addUser("off@example.com", "secret1", true, /*active=*/false);
  standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();

  try {
    runUntilDone(auth->signInWithPassword("off@example.com", "secret1"));
    ADD_FAILURE() << "a disabled account signed in";
  } catch (const MessageException& e) {
    EXPECT_EQ(e.message(), tr("auth.errors.account_disabled"));
    EXPECT_EQ(std::string(e.what()), "Exception: " + tr("auth.errors.account_disabled"));
  }
  // A disabled account is refused after the status check, before any token request is sent.
  EXPECT_TRUE(standin.authRequests("token").empty());

  try {
    runUntilDone(auth->signInWithPassword("a@example.com", "wrong!"));
    ADD_FAILURE() << "a wrong password signed in";
  } catch (const AuthException& e) {
    // The backend's message and status code are passed through unchanged.
    EXPECT_EQ(e.message(), "Invalid login credentials");
    EXPECT_EQ(e.statusCode(), 400);
  }
  EXPECT_TRUE(standin.rpcCalls("record_user_device_login").empty());
  EXPECT_FALSE(auth->isAuthenticated());
}

// A sign-in (also the one that re-checks a password) is bounded by the sign-in limit and a
// sign-up by its own, not by the shorter limit of every other request. Real time: the HTTP
// client's limits are the network's, so the figures are small.
TEST_F(AuthServiceTest, SignInAndSignUpHaveTheirOwnLimits) {
  using std::chrono::milliseconds;
  standin.addUser("a@example.com", "secret1");
  AuthService::Options options = authOptions();
  // The 900 ms delays set below exceed this 400 ms request limit, so the three calls can only
  // succeed under their own 5-second limits.
  options.requestTimeout = milliseconds(400);
  options.signInLimit = milliseconds(5000);
  options.signUpLimit = milliseconds(5000);
  AuthService auth(options);
  runUntilDone(auth.initialize());
  standin.setAuthDelay("token", milliseconds(900));
  standin.setAuthDelay("signup", milliseconds(900));
  EXPECT_TRUE(runUntilDone(auth.signInWithPassword("a@example.com", "secret1")).user);
  // Per the test's own comment, the password re-check goes through the token endpoint and so falls
  // under the sign-in limit.
  EXPECT_TRUE(runUntilDone(auth.updatePassword("secret1", "secret2")));
  EXPECT_TRUE(runUntilDone(auth.signUp("new@example.com", "secret1")).user);

  // With a 600 ms limit against a 5-second delay, the sign-in must fail well before the 4-second
  // bound, in real time.
  options.signInLimit = milliseconds(600);
  AuthService bounded(options);
  runUntilDone(bounded.initialize());
  standin.setAuthDelay("token", milliseconds(5000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(runUntilDone(bounded.signInWithPassword("a@example.com", "secret2")),
               HttpTransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));
}

TEST_F(AuthServiceTest, AFailedDeviceRecordFailsTheSignInButKeepsTheSession) {
  standin.addUser("a@example.com", "secret1");
  standin.setRpcAnswer("record_user_device_login", {500, R"({"message":"db down"})"});
  auto auth = startAuth();
  // The session from the token step survives the failed record.
  EXPECT_THROW(runUntilDone(auth->signInWithPassword("a@example.com", "secret1")),
               RpcException);
  EXPECT_TRUE(auth->isAuthenticated());
  runPending();
  // The flag is not merely false: it is never written.
  EXPECT_FALSE(loginFlagSet());

  // An empty record answer is a failure of its own.
  standin.setRpcAnswer("record_user_device_login", {200, "{}"});
  try {
    // A 200 answer with an empty object still raises.
    runUntilDone(auth->recordUserDeviceLogin(true));
    ADD_FAILURE();
  } catch (const MessageException& e) {
    EXPECT_EQ(e.message(), "Failed to record device login");
  }
}

TEST_F(AuthServiceTest, BackendUnreachable) {
  setString("authApiBaseUrlMain", BackendStandin::refusedUrl());
  auto auth = startAuth();  // nothing to restore: connecting needs no answer
  // When the backend is unreachable, the status check falls back to true and the registration
  // check to false, while the sign-in raises.
  EXPECT_TRUE(runUntilDone(auth->checkUserStatus("a@example.com")));
  EXPECT_FALSE(runUntilDone(auth->checkUserIsRegistered("a@example.com")));
  EXPECT_THROW(runUntilDone(auth->signInWithPassword("a@example.com", "secret1")),
               HttpTransportError);
}

TEST_F(AuthServiceTest, ChecksAnswerTheirFallbackOnOddAnswers) {
  auto auth = startAuth();
  struct Case {
    StandinAnswer answer;
  } cases[] = {{{200, R"({"is_active":"no","exists":"yes"})"}},
               {{200, "[]"}},
               {{200, "not json"}},
               {{200, ""}},
               {{500, R"({"message":"boom"})"}},
               {{200, R"({"other":1})"}}};
  for (const auto& c : cases) {
    standin.setRpcAnswer("check_user_status", c.answer);
    standin.setRpcAnswer("check_email_exists", c.answer);
    // Every malformed, wrongly typed or failed answer yields the same fallbacks: status true,
    // registered false.
    EXPECT_TRUE(runUntilDone(auth->checkUserStatus("a@example.com"))) << c.answer.body;
    EXPECT_FALSE(runUntilDone(auth->checkUserIsRegistered("a@example.com"))) << c.answer.body;
  }
  standin.clearRpcAnswer("check_email_exists");
  standin.addUser("a@example.com", "secret1");
  EXPECT_TRUE(runUntilDone(auth->checkUserIsRegistered("a@example.com")));
}

TEST_F(AuthServiceTest, SignUpWithConfirmationAndWithout) {
  auto auth = startAuth();
  auto pending = runUntilDone(auth->signUp("new@example.com", "secret1"));
  // Without auto-confirm, sign-up returns a user but no session, and nobody is signed in.
  EXPECT_FALSE(pending.session);
  ASSERT_TRUE(pending.user);
  EXPECT_FALSE(auth->isAuthenticated());
  auto signups = standin.authRequests("signup");
  ASSERT_EQ(signups.size(), 1u);
  // The redirect is the emailVerifyUrl setting with /confirm/ appended.
  EXPECT_EQ(signups[0].query["redirect_to"], "https://verify.example.test/confirm/");
  EXPECT_EQ(json::parse(signups[0].body),
            json({{"email", "new@example.com"}, {"password", "secret1"}}));

  // With auto-confirm, sign-up returns a session and signs the user in.
  standin.setAutoConfirm(true);
  auto confirmed = runUntilDone(auth->signUp("now@example.com", "secret1"));
  EXPECT_TRUE(confirmed.session);
  EXPECT_TRUE(auth->isAuthenticated());

  try {
    runUntilDone(auth->signUp("now@example.com", "secret1"));
    ADD_FAILURE();
  } catch (const AuthException& e) {
    EXPECT_EQ(e.message(), "User already registered");
  }
}

TEST_F(AuthServiceTest, SignOutRecordsTheNoUserIdFirst) {
  std::string id = standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();
  runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));
  std::string access = auth->client().session()->accessToken;

  // A failed record does not keep the user signed in: the session still ends, here and on
  // the backend.
  standin.setRpcAnswer("record_user_device_login", {503, R"({"message":"later"})"});
  // Even though the record fails with 503, signOut does not raise.
  runUntilDone(auth->signOut());
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_FALSE(standin.isSessionLive(access));

  standin.clearRpcAnswer("record_user_device_login");
  runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));
  access = auth->client().session()->accessToken;
  // Clearing the records means only the sign-out's own device record is counted below.
  standin.clearRecords();
  runUntilDone(auth->signOut());
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_EQ(runUntilDone(auth->getUserId()), "0");
  EXPECT_FALSE(standin.isSessionLive(access));
  auto logins = standin.rpcCalls("record_user_device_login");
  ASSERT_EQ(logins.size(), 1u);
  // The sign-out record uses the deployment's no-user id, which must be 36 characters, together
  // with that id's daily token and a fixed loopback address.
  std::string noUser = deploymentString("authNoUserId");
  EXPECT_EQ(noUser.size(), 36u);
  EXPECT_EQ(logins[0].params, json({{"p_device_id", kMachineId},
                                    {"p_user_id", noUser},
                                    {"p_login_ip", "127.0.0.1"},
                                    {"p_token", token(noUser)}}));
  EXPECT_EQ(standin.ipEchoHits(0), 0);  // a sign-out looks up no address
  EXPECT_FALSE(secrets->secret(SessionStore::kSecretKey));
  runPending();
  EXPECT_FALSE(loginFlag());
  // Once signed out, recording a device login raises.
  EXPECT_THROW(runUntilDone(auth->recordUserDeviceLogin(false)), MessageException);
}

TEST_F(AuthServiceTest, SigningOutWithTheBackendOutOfReachEndsTheSessionOnThisDevice) {
  standin.addUser("a@example.com", "secret1");
  {
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
  }
  // The next start finds the stored session but no backend at its address.
  setString("authApiBaseUrlMain", BackendStandin::refusedUrl());
  events = std::make_unique<EventLoggingService>(eventOptions());
  auto offline = startAuth();
  // The restored session is fresh enough that the unreachable backend is never needed to report
  // the user as signed in.
  ASSERT_TRUE(offline->isAuthenticated());
  runUntilDone(offline->signOut());
  EXPECT_FALSE(offline->isAuthenticated());
  EXPECT_EQ(runUntilDone(offline->getUserId()), "0");
  EXPECT_FALSE(secrets->secret(SessionStore::kSecretKey)) << "the stored session is gone too";
  runPending();
  EXPECT_FALSE(loginFlag());
}

TEST_F(AuthServiceTest, SessionRestoredAfterARestart) {
  std::string id = standin.addUser("a@example.com", "secret1");
  {
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
  }
  standin.clearRecords();
  events = std::make_unique<EventLoggingService>(eventOptions());
  auto second = startAuth();
  ASSERT_TRUE(second->isAuthenticated());
  EXPECT_EQ(runUntilDone(second->getUserId()), id);
  // No refresh was needed because virtual time did not move between the two services.
  EXPECT_TRUE(standin.authRequests().empty());  // nothing asked: the session was still fresh
}

TEST_F(AuthServiceTest, AnExpiredSessionIsRefreshedAtStart) {
  std::string id = standin.addUser("a@example.com", "secret1");
  std::string oldAccess;
  {
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
    oldAccess = first->client().session()->accessToken;
  }
  time.advance(std::chrono::hours(2));  // past the hour the stand-in's tokens last
  events = std::make_unique<EventLoggingService>(eventOptions());
  auto second = startAuth();
  ASSERT_TRUE(second->isAuthenticated());
  // Records were not cleared, so the first service's sign-in is counted here too.
  EXPECT_EQ(standin.authRequests("token").size(), 2u);  // the sign-in, then the refresh
  EXPECT_NE(second->client().session()->accessToken, oldAccess);
  EXPECT_TRUE(standin.isSessionLive(second->client().session()->accessToken));
}

TEST_F(AuthServiceTest, ARefusedRefreshSignsOutAtStart) {
  standin.addUser("a@example.com", "secret1");
  {
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
  }
  time.advance(std::chrono::hours(2));
  standin.setAuthAnswer("token", {400, R"({"msg":"Invalid Refresh Token"})"});
  events = std::make_unique<EventLoggingService>(eventOptions());
  auto second = startAuth();
  EXPECT_FALSE(second->isAuthenticated());
  // A refused refresh also removes the stored session, so the next start will not retry it.
  EXPECT_FALSE(secrets->secret(SessionStore::kSecretKey));
}

TEST_F(AuthServiceTest, SessionRestoredFromThePrivateFileWithoutASecretStore) {
  std::string id = standin.addUser("a@example.com", "secret1");
  // With the secret store unavailable, the session falls back to the private file.
  secrets->setAvailable(false);
  {
    auto first = startAuth();
    runUntilDone(first->signInWithPassword("a@example.com", "secret1"));
  }
  // The session is written behind the sign-in, off the main loop.
  runLoopUntil([&] { return std::filesystem::exists(dir / "auth_session.json"); });
  // Only the owner may read or write the file.
  EXPECT_EQ(std::filesystem::status(dir / "auth_session.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  events = std::make_unique<EventLoggingService>(eventOptions());
  auto second = startAuth();
  EXPECT_EQ(runUntilDone(second->getUserId()), id);
}

TEST_F(AuthServiceTest, ARefusedTokenIsRefreshedOnceAndTheCallRepeated) {
  standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();
  runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));
  std::string before = auth->client().session()->accessToken;
  // The next RPC is refused once; the service refreshes and repeats the call, which gives two RPC
  // calls and one token request.
  standin.expireAccessTokens();
  standin.clearRecords();
  auto answer = runUntilDone(auth->recordUserDeviceLogin(true));
  EXPECT_EQ(answer, json({{"success", true}}));
  EXPECT_EQ(standin.rpcCalls("record_user_device_login").size(), 2u);
  EXPECT_EQ(standin.authRequests("token").size(), 1u);
  EXPECT_NE(auth->client().session()->accessToken, before);
}

TEST_F(AuthServiceTest, ConcurrentCallsShareOneRefresh) {
  standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();
  runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));
  // Two hours takes the one-hour token past expiry, so both concurrent calls need a refresh.
  time.advance(std::chrono::hours(2));
  standin.clearRecords();
  auto a = auth->checkUserIsRegistered("a@example.com");
  auto b = auth->checkUserIsRegistered("a@example.com");
  EXPECT_TRUE(runUntilDone(std::move(a)));
  EXPECT_TRUE(runUntilDone(std::move(b)));
  EXPECT_EQ(standin.authRequests("token").size(), 1u);  // one use of the refresh token
  EXPECT_TRUE(auth->isAuthenticated());
}

TEST_F(AuthServiceTest, ResetPassword) {
  auto auth = startAuth();
  runUntilDone(auth->resetPassword("a@example.com"));
  auto recovers = standin.authRequests("recover");
  ASSERT_EQ(recovers.size(), 1u);
  EXPECT_EQ(json::parse(recovers[0].body), json({{"email", "a@example.com"}}));
  // The recover request carries the public key and a JSON content type.
  EXPECT_EQ(recovers[0].header("apikey"), AuthService::publicApiKey());
  EXPECT_EQ(recovers[0].header("content-type"), "application/json");

  struct Case {
    StandinAnswer answer;
    std::string message;
  } cases[] = {
      {{400, R"({"msg":"Email rate limit exceeded"})"}, "Email rate limit exceeded"},
      {{400, R"({"error_description":"Bad email"})"}, "Bad email"},
      {{500, "oops"}, "Request failed with status 500"},
      {{400, R"({"message":"m","error":"e"})"}, "Request failed with status 400"},
      {{204, ""},
       "AuthException(message: Failed to send reset password email, statusCode: 204)"},
  };
  for (const auto& c : cases) {
    standin.setAuthAnswer("recover", c.answer);
    try {
      runUntilDone(auth->resetPassword("a@example.com"));
      ADD_FAILURE() << c.answer.status;
    } catch (const AuthException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // Any 200 answer counts as sent, whatever its body.
  standin.setAuthAnswer("recover", {200, "whatever"});
  EXPECT_NO_THROW(runUntilDone(auth->resetPassword("a@example.com")));
}

TEST_F(AuthServiceTest, UpdateEmailAndPassword) {
  std::string id = standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();
  // When signed out, or given a wrong password, updateEmail answers false rather than raising.
  EXPECT_FALSE(runUntilDone(auth->updateEmail("b@example.com", "secret1")));  // signed out
  runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));

  EXPECT_FALSE(runUntilDone(auth->updateEmail("b@example.com", "wrong!")));
  EXPECT_TRUE(runUntilDone(auth->updateEmail("b@example.com", "secret1")));
  EXPECT_EQ(standin.userById(id)->email, "b@example.com");
  EXPECT_EQ(auth->currentUser()->email, "b@example.com");

  try {
    runUntilDone(auth->updatePassword("wrong!", "secret2"));
    ADD_FAILURE();
  } catch (const MessageException& e) {
    // The wrong-password failure is wrapped twice: the update's prefix, then the inner exception's
    // text.
    EXPECT_EQ(e.message(), "Failed to update password: Exception: Current password is incorrect");
  }
  EXPECT_TRUE(runUntilDone(auth->updatePassword("secret1", "secret2")));
  EXPECT_EQ(standin.userById(id)->password, "secret2");
  // A refused new password is raised with the backend's message inside.
  try {
    runUntilDone(auth->updatePassword("secret2", "short"));
    ADD_FAILURE();
  } catch (const MessageException& e) {
    // A password the backend refuses comes back with the backend's message inside the wrapper.
    EXPECT_NE(e.message().find("Failed to update password: AuthException(message: Weak password"),
              std::string::npos)
        << e.message();
  }
}

TEST_F(AuthServiceTest, DeleteAccount) {
  std::string id = standin.addUser("a@example.com", "secret1");
  auto auth = startAuth();
  // Before sign-in, and with a wrong password, deleteAccount returns an error object with code 401
  // instead of raising.
  EXPECT_EQ(runUntilDone(auth->deleteAccount("a@example.com", "secret1")),
            json({{"error", "User not authenticated"}, {"status", "error"}, {"code", 401}}));
  runUntilDone(auth->signInWithPassword("a@example.com", "secret1"));
  EXPECT_EQ(runUntilDone(auth->deleteAccount("a@example.com", "wrong!")),
            json({{"error", "Invalid email or password"}, {"status", "error"}, {"code", 401}}));

  // An empty answer from the removal RPC becomes a 500 error object.
  standin.setRpcAnswer("remove_user_end", {200, "{}"});
  EXPECT_EQ(runUntilDone(auth->deleteAccount("a@example.com", "secret1")),
            json({{"error", "Failed to process account deletion"}, {"status", "error"},
                  {"code", 500}}));
  // An error in the answer is passed through, and the user stays signed in.
  standin.setRpcAnswer("remove_user_end", {200, R"({"error":"not allowed","status":"error"})"});
  EXPECT_EQ(runUntilDone(auth->deleteAccount("a@example.com", "secret1"))["error"],
            "not allowed");
  EXPECT_TRUE(auth->isAuthenticated());

  standin.clearRpcAnswer("remove_user_end");
  standin.clearRecords();
  json answer = runUntilDone(auth->deleteAccount("a@example.com", "secret1"));
  EXPECT_EQ(answer["status"], "success");
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_FALSE(standin.userById(id));
  auto removes = standin.rpcCalls("remove_user_end");
  ASSERT_EQ(removes.size(), 1u);
  // The removal sends the device id, user id, daily token and email.
  EXPECT_EQ(removes[0].params, json({{"p_device_id", kMachineId},
                                     {"p_user_id", id},
                                     {"p_token", token(id)},
                                     {"p_email", "a@example.com"}}));
  // The sign-out was recorded before the session ended.
  EXPECT_EQ(standin.rpcCalls("record_user_device_login").size(), 1u);

  // A deletion the backend carried out is not undone by a sign-out record that fails.
  std::string other = standin.addUser("b@example.com", "secret2");
  runUntilDone(auth->signInWithPassword("b@example.com", "secret2"));
  // The sign-out record fails here, yet the deletion still reports success and the session still
  // ends.
  standin.setRpcAnswer("record_user_device_login", {503, R"({"message":"later"})"});
  answer = runUntilDone(auth->deleteAccount("b@example.com", "secret2"));
  EXPECT_EQ(answer["status"], "success");
  EXPECT_FALSE(standin.userById(other));
  EXPECT_FALSE(auth->isAuthenticated());
}

}  // namespace
}  // namespace corvelo::testing
