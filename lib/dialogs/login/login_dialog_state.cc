/*
 * Holds the login dialog's model: e-mail, password, mode, terms consent, busy flag and error
 * texts. Each change the view must show is reported through the `changed` hook. Services may be
 * injected; a missing one falls back to the app-wide auth service, the default secret store or a
 * new legacy service. Each task takes a lifetime token and returns after an await once the state
 * is gone. submitForm validates the form and sendForm makes the request, while askForResetPassword
 * checks and confirms before resetPassword runs.
 */
#include "lib/dialogs/login/login_dialog_state.h"

#include "lib/dialogs/login/remembered_login.h"
#include "lib/services/auth_service.h"
#include "lib/services/backend/auth_message_keys.h"
#include "lib/services/backend/backend_errors.h"
#include "lib/services/backend/md5.h"
#include "lib/services/old_version_app_auth_service.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/email_address.h"

namespace corvelo {
namespace {

// The minimum is counted in characters by characterCount.
constexpr size_t kMinPassword = 6;

// The legacy server's form of a password: upper-case hexadecimal MD5 of its UTF-8 bytes.
std::string upperMd5(const std::string& text) {
  return md5Hex(text, true);
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Characters, not bytes.
size_t characterCount(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "ééé" is 6 bytes but 3
  // characters, too short for kMinPassword.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

LoginDialogState::LoginDialogState(Services services, Hooks hooks)
    : services_(std::move(services)), hooks_(std::move(hooks)) {}

LoginDialogState::~LoginDialogState() = default;

AuthService& LoginDialogState::auth() const {
  return services_.auth ? *services_.auth : AuthService::instance();
}

SecretStore& LoginDialogState::secrets() const {
  return services_.secrets ? *services_.secrets : defaultSecretStore();
}

std::unique_ptr<OldVersionAppAuthService> LoginDialogState::legacyService() const {
  // The factory is called on every use, so each check or reset gets a fresh legacy service.
  if (services_.legacy) return services_.legacy();
  return std::make_unique<OldVersionAppAuthService>();
}

void LoginDialogState::changed() const {
  if (hooks_.changed) hooks_.changed();
}

void LoginDialogState::notice(const LoginNotice& notice) const {
  if (hooks_.notice) hooks_.notice(notice);
}

Task<void> LoginDialogState::loadDefaultValues() {
  // The token is taken before the await. If the state is destroyed while loading, nothing is
  // touched.
  LifetimeToken alive = lifetime_.token();
  RememberedLogin values = co_await RememberedLogin::load(secrets());
  if (!alive) co_return;
  // A value the user typed before the load finished is kept over the remembered one.
  if (!emailTyped_) email_ = values.email;
  if (!passwordTyped_) password_ = values.password;
  changed();
}

void LoginDialogState::setEmail(std::string email) {
  // Marking the field typed stops a later loadDefaultValues from overwriting it.
  emailTyped_ = true;
  email_ = std::move(email);
  emailError_.clear();
}

void LoginDialogState::setPassword(std::string password) {
  passwordTyped_ = true;
  password_ = std::move(password);
  passwordError_.clear();
}

void LoginDialogState::setTermsAccepted(bool accepted) {
  termsAccepted_ = accepted;
}

void LoginDialogState::switchMode() {
  // The mode cannot change while a request runs.
  if (busy_) return;
  mode_ = mode_ == LoginMode::signIn ? LoginMode::signUp : LoginMode::signIn;
  errorText_.reset();
  changed();
}

std::string LoginDialogState::validateEmail(const std::string& email) {
  // An empty string means the address is valid.
  if (email.empty()) return tr("auth.login.validation.email_required");
  if (!isValidEmailAddress(email)) return tr("auth.login.validation.email_invalid");
  return "";
}

std::string LoginDialogState::validatePassword(const std::string& password) {
  if (password.empty()) return tr("auth.login.validation.password_required");
  if (characterCount(password) < kMinPassword) return tr("auth.login.validation.password_length");
  return "";
}

Task<void> LoginDialogState::submitForm() {
  // The busy check stops a second submit, from Enter or the button, while one is running.
  if (busy_) co_return;
  emailError_ = validateEmail(email_);
  passwordError_ = validatePassword(password_);
  if (!emailError_.empty() || !passwordError_.empty()) {
    changed();
    co_return;
  }
  // Copies are taken so edits made during the awaits do not change what is sent or remembered.
  const std::string email = email_;
  const std::string password = password_;
  const LoginMode mode = mode_;
  // The e-mail is remembered after each submit that passes validation, even when the missing terms
  // consent stops the request.
  spawn(RememberedLogin::rememberEmail(email));
  // The password goes to the desktop's keyring only once the account request is over: the
  // keyring may first ask the user to create or unlock it, and no sign-in or sign-up waits
  // on that. The dialog may be gone by then, so the run keeps what it needs.
  SecretStore& keyring = secrets();
  std::function<void(const LoginNotice&)> tell = hooks_.notice;
  // A sign-up without consent sends nothing, but the password is still remembered below.
  if (mode == LoginMode::signUp && !termsAccepted_) {
    notice({LoginNoticeKind::error, tr("common.status.error"), tr("auth.signup.terms_required")});
  } else {
    co_await sendForm(email, password, mode);
  }
  spawn(rememberPassword(keyring, password, std::move(tell)));
}

Task<void> LoginDialogState::rememberPassword(SecretStore& keyring, std::string password,
                                              std::function<void(const LoginNotice&)> tell) {
  const bool kept = co_await RememberedLogin::rememberPassword(keyring, password);
  if (!kept && tell)
    tell({LoginNoticeKind::error, tr("auth.login.keyring.title"),
          tr("auth.login.keyring.not_kept")});
}

Task<void> LoginDialogState::sendForm(std::string email, std::string password, LoginMode mode) {
  LifetimeToken alive = lifetime_.token();
  busy_ = true;
  // Setting an empty string, rather than none, clears the old message while the request runs.
  errorText_ = "";
  changed();

  AuthService& account = auth();
  // A sign-in in the first moments of a start waits for the account service.
  const bool ready = co_await account.waitForClient();
  if (!alive) co_return;
  if (!ready) {
    busy_ = false;
    errorText_ = tr("auth.errors.service_not_started");
    changed();
    co_return;
  }
  const bool registered = co_await account.checkUserIsRegistered(email);
  if (!alive) co_return;
  // An address that is not registered is checked with the legacy server. Status 2 gives the
  // invalid-credentials message and -1 the upgrade-failed one. Any other value, including the 1
  // that checkOldUserStatus falls back to, goes on to sign in or up.
  if (!registered) {
    const int status = co_await checkOldUserStatus(email, password);
    if (!alive) co_return;
    if (status == 2 || status == -1) {
      busy_ = false;
      errorText_ = tr(status == 2 ? "auth.errors.invalid_credentials" : "auth.errors.upgrade_failed_and_retry");
      changed();
      co_return;
    }
  }

  std::optional<std::string> failure;
  bool signedUp = false;
  try {
    if (mode == LoginMode::signIn) {
      co_await account.signInWithPassword(email, password);
    } else {
      AuthResponse response = co_await account.signUp(trimmed(email), password);
      // A sign-up counts as done when the response carries a session or a user.
      signedUp = response.session.has_value() || response.user.has_value();
    }
  } catch (const std::exception& e) {
    failure = localizedErrorMessage(e);
  }
  if (!alive) co_return;
  if (failure) {
    busy_ = false;
    errorText_ = *failure;
    changed();
    co_return;
  }
  if (mode == LoginMode::signIn) {
    // Busy stays set while the dialog closes.
    if (hooks_.close) hooks_.close(true);
    co_return;
  }
  busy_ = false;
  if (!signedUp) errorText_ = tr("auth.errors.signup_failed");
  changed();
  // After a good sign-up, the alert is awaited and the mode returns to sign-in, so the dialog
  // stays open for the user's sign-in.
  if (!signedUp || !hooks_.signUpSucceeded) co_return;
  auto alert = hooks_.signUpSucceeded();
  co_await alert;
  if (!alive) co_return;
  mode_ = LoginMode::signIn;
  errorText_.reset();
  changed();
}

Task<int> LoginDialogState::checkOldUserStatus(std::string email, std::string password) {
  // The password is sent both plain and as its upper-case MD5.
  const std::string token = upperMd5(password);
  try {
    auto legacy = legacyService();
    nlohmann::json answer = co_await legacy->checkAndUpdateUser(token, email, password);
    if (answer.is_object() && answer.contains("type") && answer["type"].is_number_integer())
      co_return answer["type"].get<int>();
  } catch (const std::exception&) {
  }
  // A failed call, or an answer without an integer "type", gives 1.
  co_return 1;
}

std::string LoginDialogState::localizedErrorMessage(const std::exception& error) {
  const auto* auth = dynamic_cast<const AuthException*>(&error);
  // Only AuthException messages are mapped to translation keys. An unknown message is shown as it
  // is, and any other exception goes through readableError.
  if (!auth) return readableError(error);
  const std::string key = authMessageKey(auth->message());
  return key.empty() ? auth->message() : tr(key);
}

Task<void> LoginDialogState::askForResetPassword() {
  if (busy_) co_return;
  LifetimeToken alive = lifetime_.token();
  if (email_.empty() || !isValidEmailAddress(email_)) {
    errorText_ = tr("auth.login.reset_password.email_required");
    changed();
    co_return;
  }
  // The reset needs a password of at least kMinPassword characters because the legacy path sends
  // its MD5 as the new password.
  if (characterCount(password_) < kMinPassword) {
    errorText_ = tr("auth.login.reset_password.password_required");
    changed();
    co_return;
  }
  bool confirmed = false;
  if (hooks_.confirmReset) {
    auto asking = hooks_.confirmReset();
    confirmed = co_await asking;
  }
  if (!alive || !confirmed) co_return;
  co_await resetPassword();
}

Task<void> LoginDialogState::resetPassword() {
  // Busy is checked again, because a request may have started while the confirmation was open.
  if (busy_) co_return;
  LifetimeToken alive = lifetime_.token();
  busy_ = true;
  errorText_.reset();
  changed();
  const std::string email = email_;
  const std::string newPassword = upperMd5(password_);
  AuthService& account = auth();
  std::optional<std::string> failure;
  bool done = false;
  try {
    const bool registered = co_await account.checkUserIsRegistered(email);
    if (registered) {
      co_await account.resetPassword(email);
      done = true;
    } else {
      auto legacy = legacyService();
      nlohmann::json answer = co_await legacy->resetPassword(email, newPassword);
      // The legacy reset counts as done only when "ret" equals 1 and "userID" is present and not
      // null. A missing "ret" compares as null.
      done = answer.is_object() && answer.value("ret", nlohmann::json()) == 1 && answer.contains("userID") &&
             !answer["userID"].is_null();
    }
  } catch (const std::exception& e) {
    failure = localizedErrorMessage(e);
  }
  if (!alive) co_return;
  if (failure) errorText_ = *failure;
  if (done) notice({LoginNoticeKind::success, tr("common.status.success"), tr("auth.login.reset_password.success")});
  // Busy is cleared whether the reset worked or not.
  busy_ = false;
  changed();
}

}  // namespace corvelo
