// The login dialog's behaviour against the backend stand-in: validation, sign-in and sign-up,
// the legacy fall-back and the password reset, and what the dialog remembers.
#include "lib/dialogs/login/login_dialog_state.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <thread>

#include "accounts/accounts_test_base.h"
#include "lib/dialogs/login/remembered_login.h"
#include "lib/services/backend/backend_errors.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/backend/md5.h"
#include "lib/services/backend/session_store.h"
#include "lib/services/old_version_app_auth_service.h"
#include "lib/utils/app_translations.h"

using namespace std::chrono_literals;

namespace corvelo::testing {
namespace {

class LoginDialogStateTest : public AccountsTestBase {
 protected:
  LoginDialogStateTest() {
    auth = startAuth();
    legacyUrl = standin.legacyBaseUrl();
  }

  // The legacy factory reads legacyUrl when the state calls it, not when the state is made. A
  // change to legacyUrl made before a submit therefore reaches that submit.
  std::unique_ptr<LoginDialogState> makeState() {
    LoginDialogState::Services services;
    services.auth = auth.get();
    services.secrets = secrets.get();
    services.legacy = [this] { return std::make_unique<OldVersionAppAuthService>(legacyUrl); };
    LoginDialogState::Hooks hooks;
    hooks.changed = [this] { ++changes; };
    hooks.close = [this](bool result) { closed.push_back(result); };
    hooks.notice = [this](const LoginNotice& notice) { notices.push_back(notice); };
    // Counts each question and answers with resetAnswer as it stands at that moment, so a case
    // sets it before asking.
    hooks.confirmReset = [this]() -> Task<bool> {
      ++resetQuestions;
      co_return resetAnswer;
    };
    hooks.signUpSucceeded = [this]() -> Task<void> {
      ++signUpAlerts;
      co_return;
    };
    return std::make_unique<LoginDialogState>(std::move(services), std::move(hooks));
  }
  // switchMode toggles between the two modes, so it is called only when the requested mode differs
  // from the state's current one.
  std::unique_ptr<LoginDialogState> filled(const std::string& email, const std::string& password,
                                           LoginMode mode = LoginMode::signIn) {
    auto state = makeState();
    state->setEmail(email);
    state->setPassword(password);
    if (mode != state->mode()) state->switchMode();
    return state;
  }
  size_t tokenRequests() { return standin.authRequests("token").size(); }
  // What a submit stored without waiting, once it has landed: its encryption runs on a
  // worker, so this looks again for up to 5 s of real time.
  std::string rememberedEmail() {
    std::string email;
    const auto until = std::chrono::steady_clock::now() + 5s;
    // The loop ends on the first non-empty read or after 5 s, in which case it returns an empty
    // string.
    while (email.empty() && std::chrono::steady_clock::now() < until) {
      // The e-mail is read back through the encrypted settings, the same path the state writes it
      // through.
      email = runUntilDone(AppSetting::getUserEncStringConfig(RememberedLogin::kEmailKey, ""));
      if (email.empty()) {
        std::this_thread::sleep_for(10ms);
        runPending();  // the worker's answer, posted to the loop meanwhile
      }
    }
    return email;
  }

  std::unique_ptr<AuthService> auth;
  std::string legacyUrl;
  // Bumped by each call of the changed hook; one test uses it to check that a late answer causes
  // no further changes.
  int changes = 0;
  std::vector<bool> closed;
  std::vector<LoginNotice> notices;
  int resetQuestions = 0;
  // true by default, so a reset is confirmed unless a case says otherwise.
  bool resetAnswer = true;
  int signUpAlerts = 0;
};

// Each value is checked both as an e-mail and as a password. An empty key in the table means that
// no error is expected.
TEST(LoginValidation, EmailAndPasswordChecks) {
  struct Case {
    const char* value;
    const char* emailError;     // key, or "" when fine
    const char* passwordError;
  } cases[] = {
      {"", "auth.login.validation.email_required", "auth.login.validation.password_required"},
      {"12345", "auth.login.validation.email_invalid", "auth.login.validation.password_length"},
      {"123456", "auth.login.validation.email_invalid", ""},
      {"a@b", "auth.login.validation.email_invalid", "auth.login.validation.password_length"},
      {"a@example.com", "", ""},
      {"first.last+tag@mail.example.org", "", ""},
      {"two@@example.com", "auth.login.validation.email_invalid", ""},
      {" a@example.com", "auth.login.validation.email_invalid", ""},
      {"a..b@example.com", "auth.login.validation.email_invalid", ""},
      {"a@-example.com", "auth.login.validation.email_invalid", ""},
      {"a@example.123", "auth.login.validation.email_invalid", ""},
      {"a@[192.168.0.1]", "", ""},
      {"用户@例子.中国", "", ""},
      {"五个字密码", "auth.login.validation.email_invalid", "auth.login.validation.password_length"},  // 15 bytes
      {"六个字的密码", "auth.login.validation.email_invalid", ""},
  };
  for (const auto& c : cases) {
    // A key's text is compared through tr, so these expectations hold in whichever language is
    // loaded.
    EXPECT_EQ(LoginDialogState::validateEmail(c.value), *c.emailError ? tr(c.emailError) : "") << c.value;
    EXPECT_EQ(LoginDialogState::validatePassword(c.value), *c.passwordError ? tr(c.passwordError) : "") << c.value;
  }
}

TEST_F(LoginDialogStateTest, AFormThatFailsValidationSendsNothing) {
  auto state = filled("not-an-address", "12345");
  runUntilDone(state->submitForm());
  EXPECT_EQ(state->emailError(), tr("auth.login.validation.email_invalid"));
  EXPECT_EQ(state->passwordError(), tr("auth.login.validation.password_length"));
  EXPECT_FALSE(state->busy());
  EXPECT_TRUE(standin.rpcCalls().empty());
  EXPECT_TRUE(standin.legacyCalls().empty());
  // Editing a field clears its message.
  state->setPassword("123456");
  EXPECT_EQ(state->passwordError(), "");
}

// A sign-in closes the dialog with true. The e-mail goes into the settings file, while the
// password goes only to the secret store and the legacy password key is not written at all.
TEST_F(LoginDialogStateTest, ASignInClosesWithTrueAndRemembersThePasswordOnlyInTheSecretStore) {
  standin.addUser("a@example.com", "secret-one");
  auto state = filled("a@example.com", "secret-one");
  runUntilDone(state->submitForm());
  EXPECT_EQ(closed, std::vector<bool>{true});
  // The state stays busy after closing, so its controls stay inactive while the dialog goes away.
  EXPECT_TRUE(state->busy()) << "busy stays while the dialog closes";
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_TRUE(standin.legacyCalls().empty()) << "a known address never asks the legacy server";
  EXPECT_EQ(rememberedEmail(), "a@example.com");
  // The password is stored after the close, so the loop runs until the store holds it.
  runLoopUntil([&] { return secrets->secret(RememberedLogin::kSecretKey).has_value(); });
  EXPECT_EQ(secrets->secret(RememberedLogin::kSecretKey), "secret-one");
  // The raw settings text is searched, so a password would be caught in any key, not only the one
  // expected.
  const std::string settings = settingsText();
  EXPECT_EQ(settings.find("secret-one"), std::string::npos);
  EXPECT_EQ(settings.find(RememberedLogin::kLegacyPasswordKey), std::string::npos);
  EXPECT_NE(settings.find(RememberedLogin::kEmailKey), std::string::npos);

  // The next opening fills both fields.
  auto next = makeState();
  // A new state reads both remembered values, the e-mail from the settings and the password from
  // the secret store.
  runUntilDone(next->loadDefaultValues());
  EXPECT_EQ(next->email(), "a@example.com");
  EXPECT_EQ(next->password(), "secret-one");
}

// A sign-in in the first moments of a start waits for the account service; one that cannot
// start is told in the dialog's words, not the service's.
TEST_F(LoginDialogStateTest, ASignInBeforeTheServiceHasStartedWaitsForIt) {
  standin.addUser("a@example.com", "secret-one");
  // This service is built but not started; the submit has to wait until the service is ready
  // before it can sign in.
  auth = std::make_unique<AuthService>(authOptions());
  auto state = filled("a@example.com", "secret-one");
  runUntilDone(state->submitForm());
  EXPECT_EQ(closed, std::vector<bool>{true});
  EXPECT_TRUE(auth->isAuthenticated());

  // With this base URL set, the next service does not start. The dialog then shows its own text
  // for that case, not the service's error.
  setString("authApiBaseUrlMain", "http://api.example.com");
  auth = std::make_unique<AuthService>(authOptions());
  auto refused = filled("a@example.com", "secret-one");
  runUntilDone(refused->submitForm());
  EXPECT_EQ(refused->errorText(), tr("auth.errors.service_not_started"));
  EXPECT_FALSE(refused->busy());
}

TEST_F(LoginDialogStateTest, AddressesUnknownToTheBackendFallBackToTheLegacyServer) {
  standin.addLegacyUser("old@example.com", "legacy-pass");
  struct Case {
    const char* name;
    const char* email;
    const char* password;
    std::function<void()> arrange;
    bool signsIn;
    // An empty string in the carried-over case is a set optional, not nullopt. It stands for a
    // sign-in with no error text, as the state reports it.
    std::optional<std::string> error;  // key, else the text as shown
    bool triesBackend;
  } cases[] = {
      {"wrong legacy password", "old@example.com", "not-it-at-all", [] {}, false,
       tr("auth.errors.invalid_credentials"), false},
      {"upgrade failed", "old@example.com", "legacy-pass",
       [this] {
         standin.setLegacyAnswer({200, R"({"type":-1,"msg":"upgrade failed"})"});
       },
       false, tr("auth.errors.upgrade_failed_and_retry"), false},
      {"legacy server out of reach", "nobody@example.com", "whatever1",
       [this] { legacyUrl = BackendStandin::refusedUrl(); }, false,
       tr("auth.errors.invalid_credentials"), true},
      {"legacy error map carries no type", "nobody@example.com", "whatever1",
       [this] {
         standin.setLegacyAnswer({500, "oops"});
       },
       false, tr("auth.errors.invalid_credentials"), true},
      {"carried over", "old@example.com", "legacy-pass", [] {}, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset comes first and arrange runs after it, so a case's own legacy answer or address
    // overrides the defaults for that case only.
    legacyUrl = standin.legacyBaseUrl();
    standin.clearLegacyAnswer();
    standin.clearRecords();
    closed.clear();
    c.arrange();
    auto state = filled(c.email, c.password);
    runUntilDone(state->submitForm());
    // Only a successful case closes the dialog, and it closes it exactly once with true. Failed
    // cases leave the dialog open and no longer busy.
    EXPECT_EQ(closed, c.signsIn ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(state->errorText(), c.error);
    EXPECT_EQ(state->busy(), c.signsIn);
    EXPECT_EQ(tokenRequests() > 0, c.triesBackend);
    if (legacyUrl == standin.legacyBaseUrl()) {
      auto calls = standin.legacyCalls();
      // Exactly one legacy call, check_and_update_user, is made per case.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].action, "check_and_update_user");
      // The token field carries md5Hex of the password with its second argument set to true, while
      // passwd carries the password as typed.
      EXPECT_EQ(calls[0].fields["token"], md5Hex(c.password, true));
      EXPECT_EQ(calls[0].fields["passwd"], c.password);
    }
  }
  // Authentication left over from the last case, the carried-over account.
  EXPECT_TRUE(auth->isAuthenticated());
}

TEST_F(LoginDialogStateTest, SignUpNeedsTheTermsAndEndsInSignInModeAfterItsAlert) {
  auto state = filled("new@example.com", "fresh-pass", LoginMode::signUp);
  runUntilDone(state->submitForm());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, LoginNoticeKind::error);
  EXPECT_EQ(notices[0].message, tr("auth.signup.terms_required"));
  EXPECT_TRUE(standin.authRequests("signup").empty());
  EXPECT_EQ(rememberedEmail(), "new@example.com") << "the e-mail is stored before the consent is checked";

  state->setTermsAccepted(true);
  runUntilDone(state->submitForm());
  EXPECT_EQ(signUpAlerts, 1);
  EXPECT_EQ(state->mode(), LoginMode::signIn);
  EXPECT_EQ(state->email(), "new@example.com") << "the fields keep their contents";
  EXPECT_EQ(state->password(), "fresh-pass");
  EXPECT_FALSE(state->busy());
  EXPECT_TRUE(closed.empty()) << "a sign-up never closes the dialog";
  ASSERT_TRUE(standin.user("new@example.com"));
  EXPECT_FALSE(standin.user("new@example.com")->confirmed);

  // A second sign-up of the same address shows the backend's message.
  auto again = filled("new@example.com", "fresh-pass", LoginMode::signUp);
  again->setTermsAccepted(true);
  runUntilDone(again->submitForm());
  EXPECT_EQ(again->errorText(), "User already registered");
  EXPECT_EQ(signUpAlerts, 1);
}

// An answer of {} from the sign-up endpoint, with neither a session nor a user, counts as a
// failure. The state shows the failure text, stays in sign-up mode and raises no alert.
TEST_F(LoginDialogStateTest, ASignUpAnswerWithNeitherSessionNorUserIsAFailure) {
  standin.setAuthAnswer("signup", {200, "{}"});
  auto state = filled("new@example.com", "fresh-pass", LoginMode::signUp);
  state->setTermsAccepted(true);
  runUntilDone(state->submitForm());
  EXPECT_EQ(state->errorText(), tr("auth.errors.signup_failed"));
  EXPECT_EQ(signUpAlerts, 0);
  EXPECT_EQ(state->mode(), LoginMode::signUp);
}

// localizedErrorMessage maps known backend phrases to translated texts, matching the
// wrong-password phrases in any letter case. An AuthException it does not recognise passes its
// text through unchanged. A MessageException reads with an "Exception: " prefix, a plain exception
// shows what(), and a transport error gets the app's sentence followed by a newline and the
// client's text.
TEST_F(LoginDialogStateTest, BackendErrorsAreShownInTheUsersWords) {
  struct Case {
    std::function<void()> raise;
    std::string shown;
  } cases[] = {
      {[] { throw AuthException("Email not confirmed", 400); },
       tr("auth.errors.email_not_confirmed")},
      {[] { throw AuthException("Invalid credentials given"); },
       tr("auth.errors.invalid_credentials")},
      // The backend's and the account service's words for a wrong password, in any letter case.
      {[] { throw AuthException("Invalid login credentials", 400); },
       tr("auth.errors.invalid_credentials")},
      {[] { throw AuthException("invalid LOGIN credentials"); },
       tr("auth.errors.invalid_credentials")},
      {[] { throw AuthException("Invalid email or password"); },
       tr("auth.errors.invalid_credentials")},
      {[] { throw AuthException("INVALID EMAIL OR PASSWORD"); },
       tr("auth.errors.invalid_credentials")},
      {[] { throw AuthException("USER NOT FOUND"); }, tr("auth.errors.user_not_found")},
      {[] { throw AuthException("Weak password: too short"); }, tr("auth.errors.weak_password")},
      {[] { throw AuthException("Email already exists"); }, tr("auth.errors.email_already_exists")},
      {[] { throw AuthException("User is not active"); }, tr("auth.errors.account_disabled")},
      {[] { throw AuthException("Account disabled by admin"); },
       tr("auth.errors.account_disabled")},
      {[] { throw AuthException("Rate Limit Exceeded"); }, "Rate Limit Exceeded"},
      {[] { throw MessageException("This account has been disabled"); },
       "Exception: This account has been disabled"},
      {[] { throw std::runtime_error("timed out"); }, "timed out"},
      // No answer at all: the app's sentence, the client's own text below it.
      {[] { throw HttpTransportError("Couldn't connect to server"); },
       tr("readable_errors.service_unreachable") + "\nCouldn't connect to server"},
  };
  for (const auto& c : cases) {
    // Every raise throws, so the catch, and with it the check, runs for each case.
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(LoginDialogState::localizedErrorMessage(e), c.shown) << e.what();
    }
  }
}

// A missing or malformed e-mail (even "a@") gives the e-mail-required text, and a missing password
// gives its own text; neither asks a question. A refusal sends nothing. An address the backend
// knows gets one recover request. Any other address goes to the legacy forgotpwd action, and only
// the legacy user receives the success notice.
TEST_F(LoginDialogStateTest, ForgotPasswordChecksTheFieldsAsksAndResetsWhereTheAccountLives) {
  standin.addUser("a@example.com", "secret-one");
  standin.addLegacyUser("old@example.com", "legacy-pass");
  struct Case {
    const char* email;
    const char* password;
    bool answer;
    std::optional<std::string> error;
    int questions;
    bool recover;
    bool legacy;
    bool success;
  } cases[] = {
      {"", "new-pass", true, tr("auth.login.reset_password.email_required"), 0, false, false, false},
      {"a@", "new-pass", true, tr("auth.login.reset_password.email_required"), 0, false, false, false},
      {"a@example.com", "", true, tr("auth.login.reset_password.password_required"), 0, false, false, false},
      {"a@example.com", "new-pass", false, std::nullopt, 1, false, false, false},
      {"a@example.com", "new-pass", true, std::nullopt, 1, true, false, true},
      {"old@example.com", "new-pass", true, std::nullopt, 1, false, true, true},
      {"nobody@example.com", "new-pass", true, std::nullopt, 1, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " / " + c.password);
    standin.clearRecords();
    notices.clear();
    resetQuestions = 0;
    // Set before the state is made and asked, so the confirmReset hook answers with this case's
    // choice.
    resetAnswer = c.answer;
    auto state = filled(c.email, c.password);
    runUntilDone(state->askForResetPassword());
    EXPECT_EQ(state->errorText(), c.error);
    EXPECT_EQ(resetQuestions, c.questions);
    EXPECT_EQ(standin.authRequests("recover").size(), c.recover ? 1u : 0u);
    auto legacy = standin.legacyCalls();
    ASSERT_EQ(legacy.size(), c.legacy ? 1u : 0u);
    if (c.legacy) {
      EXPECT_EQ(legacy[0].action, "forgotpwd");
      // The new password is sent as md5Hex of the typed password, not in plain form.
      EXPECT_EQ(legacy[0].fields["newpassword"], md5Hex(c.password, true));
    }
    ASSERT_EQ(notices.size(), c.success ? 1u : 0u);
    if (c.success) {
      EXPECT_EQ(notices[0].message, tr("auth.login.reset_password.success"));
    }
    EXPECT_FALSE(state->busy());
  }
}

// A 429 answer from the recover endpoint puts the backend's message into the error text. No
// success notice is shown and the state is no longer busy.
TEST_F(LoginDialogStateTest, AResetThatFailsShowsTheErrorsText) {
  standin.addUser("a@example.com", "secret-one");
  standin.setAuthAnswer("recover", {429, R"({"msg":"Too many requests"})"});
  auto state = filled("a@example.com", "new-pass");
  runUntilDone(state->askForResetPassword());
  ASSERT_TRUE(state->errorText());
  EXPECT_NE(state->errorText()->find("Too many requests"), std::string::npos) << *state->errorText();
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(state->busy());
}

// A password that an earlier version kept in the settings still fills the field once. It moves to
// the secret store when the store is available and is dropped otherwise. Either way its key is
// deleted and no longer appears in the settings file.
TEST_F(LoginDialogStateTest, APasswordAnEarlierVersionKeptMovesOutOfTheSettings) {
  struct Case {
    bool storeAvailable;
    std::optional<std::string> kept;
  } cases[] = {{true, "old-remembered"}, {false, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storeAvailable);
    // A fresh store for each case, made before makeState, which takes secrets at the moment it is
    // called.
    secrets = std::make_shared<MemorySecretStore>();
    secrets->setAvailable(c.storeAvailable);
    runUntilDone(AppSetting::setUserEncStringConfig(RememberedLogin::kLegacyPasswordKey, "old-remembered"));
    auto state = makeState();
    runUntilDone(state->loadDefaultValues());
    EXPECT_EQ(state->password(), "old-remembered") << "this opening still fills the field";
    EXPECT_EQ(secrets->secret(RememberedLogin::kSecretKey), c.kept);
    EXPECT_FALSE(runUntilDone(AppSetting::isConfigExist(RememberedLogin::kLegacyPasswordKey)));
    EXPECT_EQ(settingsText().find(RememberedLogin::kLegacyPasswordKey), std::string::npos);
  }
}

// A secret store that answers a while after it was asked, as a desktop keyring may.
class SlowSecretStore : public SecretStore {
 public:
  // Holds only a reference, so the wrapped store has to outlive this one.
  explicit SlowSecretStore(SecretStore& inner) : inner_(inner) {}
  // Only lookups are delayed, by 500 ms; stores and removals go straight through to the wrapped
  // store.
  Task<Lookup> lookup(std::string key) override {
    co_await sleep(std::chrono::milliseconds(500));
    co_return co_await inner_.lookup(std::move(key));
  }
  Task<bool> store(std::string key, std::string label, std::string secret) override {
    return inner_.store(std::move(key), std::move(label), std::move(secret));
  }
  Task<bool> storeWithoutAsking(std::string key, std::string label, std::string secret) override {
    return inner_.storeWithoutAsking(std::move(key), std::move(label), std::move(secret));
  }
  Task<bool> remove(std::string key) override { return inner_.remove(std::move(key)); }

 private:
  SecretStore& inner_;
};

// The password's slow lookup answers after the user has typed, and it must not replace the typed
// value. The e-mail, read from the settings and left untouched by the user, is still filled in.
TEST_F(LoginDialogStateTest, RememberedValuesArrivingLateDoNotOverwriteWhatWasTyped) {
  runUntilDone(RememberedLogin::rememberEmail("old@example.com"));
  runUntilDone(RememberedLogin::rememberPassword(*secrets, "old-password"));
  SlowSecretStore slow(*secrets);
  LoginDialogState::Services services;
  services.auth = auth.get();
  services.secrets = &slow;
  // Empty hooks and no legacy factory are enough for loading the remembered values.
  LoginDialogState state(services, {});
  auto loading = state.loadDefaultValues();
  state.setPassword("typed-password");
  // The load is run to its end only after the password has been typed, so the lookup's answer
  // arrives after the typing.
  runUntilDone(std::move(loading));
  EXPECT_EQ(state.password(), "typed-password");
  EXPECT_EQ(state.email(), "old@example.com") << "the untouched field is still filled";
}

// A keyring whose stores wait, as while the desktop asks for a new keyring's password, until
// the test answers for the user.
class PromptingSecretStore : public MemorySecretStore {
 public:
  // An awaiter that never completes at once: it parks the suspended coroutine in the keyring's
  // open list until answer resumes it.
  struct Prompt {
    PromptingSecretStore* keyring;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { keyring->open.push_back(waiter); }
    void await_resume() const noexcept {}
  };
  // Each store waits for a prompt, then refuses when accept is false or saves through the
  // in-memory store.
  Task<bool> store(std::string key, std::string label, std::string secret) override {
    co_await Prompt{this};
    if (!accept) co_return false;
    co_return co_await MemorySecretStore::store(std::move(key), std::move(label),
                                                std::move(secret));
  }
  // The user answers every prompt that is open.
  void answer(bool yes) {
    // accept is set before any waiter resumes, so every parked store sees this answer.
    accept = yes;
    // Resumed work may open new prompts, which this answers too, for at most 10 rounds. open is
    // moved into a local list first, so new prompts land in the emptied list rather than in the
    // one being walked.
    for (int round = 0; round < 10 && !open.empty(); ++round) {
      auto waiting = std::move(open);
      open.clear();
      for (auto waiter : waiting) waiter.resume();
    }
  }
  // Coroutines waiting at a prompt; they are resumed only by answer.
  std::vector<std::coroutine_handle<>> open;
  bool accept = true;
};

// Neither the session nor the password is saved before the sign-in or sign-up ends: both wait
// for the keyring's prompt in the background, and a refusal is told.
TEST_F(LoginDialogStateTest, TheKeyringsPromptHoldsNeitherSignInNorSignUp) {
  auto keyring = std::make_shared<PromptingSecretStore>();
  secrets = keyring;
  // Started anew after the swap, so that the session it saves goes through the prompting keyring,
  // where the test later finds it under SessionStore::kSecretKey.
  auth = startAuth();
  standin.addUser("a@example.com", "secret-one");
  auto state = filled("a@example.com", "secret-one");
  runUntilDone(state->submitForm());
  EXPECT_EQ(closed, std::vector<bool>{true});
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_FALSE(keyring->open.empty()) << "the keyring still asks";
  keyring->answer(true);
  // Lets the resumed stores and their callbacks run to their end before the checks.
  runPending();
  EXPECT_EQ(keyring->secret(RememberedLogin::kSecretKey), "secret-one");
  EXPECT_TRUE(keyring->secret(SessionStore::kSecretKey).has_value());
  EXPECT_TRUE(notices.empty());

  standin.setAutoConfirm(true);  // the sign-up answers a session, saved like a sign-in's
  auto signUp = filled("new@example.com", "fresh-pass", LoginMode::signUp);
  signUp->setTermsAccepted(true);
  runUntilDone(signUp->submitForm());
  EXPECT_EQ(signUpAlerts, 1);
  EXPECT_FALSE(signUp->busy());
  EXPECT_FALSE(keyring->open.empty());
  keyring->answer(false);  // the user closed the prompt
  runPending();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, tr("auth.login.keyring.title"));
  EXPECT_EQ(notices[0].message, tr("auth.login.keyring.not_kept"));
  EXPECT_EQ(keyring->secret(RememberedLogin::kSecretKey), "secret-one") << "not the new one";
}

// A wrong password leaves an error that a mode switch clears. The 300 ms delay on sign-in keeps
// the next submit busy long enough for a switch made meanwhile to be ignored.
TEST_F(LoginDialogStateTest, SwitchingModesClearsTheErrorButNotWhileBusy) {
  standin.addUser("a@example.com", "secret-one");
  standin.setAuthDelay("token", 300ms);
  auto state = filled("a@example.com", "wrong-password");
  runUntilDone(state->submitForm());
  ASSERT_TRUE(state->errorText());
  state->switchMode();
  EXPECT_EQ(state->mode(), LoginMode::signUp);
  EXPECT_FALSE(state->errorText());

  state->switchMode();
  state->setPassword("secret-one");
  auto submitting = state->submitForm();
  // The loop drives the submit until it reports busy, before the sign-in answer arrives.
  runLoopUntil([&] { return state->busy(); });
  state->switchMode();
  EXPECT_EQ(state->mode(), LoginMode::signIn) << "inactive while busy";
  runUntilDone(std::move(submitting));
  EXPECT_EQ(closed, std::vector<bool>{true});
}

// The state is destroyed while its sign-in request waits on the 300 ms delay. The later answer
// calls no close hook, and only the busy change made before the wait is counted.
TEST_F(LoginDialogStateTest, AnAnswerAfterTheDialogClosedChangesNothing) {
  standin.addUser("a@example.com", "secret-one");
  standin.setAuthDelay("token", 300ms);
  auto state = filled("a@example.com", "secret-one");
  auto submitting = state->submitForm();
  runLoopUntil([&] { return tokenRequests() > 0; });
  state.reset();  // closed with its close button meanwhile
  runUntilDone(std::move(submitting));
  EXPECT_TRUE(closed.empty());
  EXPECT_EQ(changes, 1) << "only the busy state before the wait";
}

}  // namespace
}  // namespace corvelo::testing
