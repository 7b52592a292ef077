/*
 * Implements the profile page's account actions over AuthService and the view's hooks. Each action
 * takes a lifetime token before awaiting and calls rebuild only while the page is still alive.
 * Account changes run behind a loading dialog, which is closed before any outcome is told.
 * Failures, refusals and the backend's error answers become notices in the user's language. The
 * static validators supply the form dialogs' error lines.
 */
#include "lib/screens/profile/user_profile_page.h"

#include <algorithm>

#include "lib/core/log.h"
#include "lib/services/auth_service.h"
#include "lib/services/backend/auth_message_keys.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/email_address.h"

namespace corvelo {
namespace {

// The minimum is counted in characters, not bytes.
constexpr size_t kMinPassword = 6;

size_t characterCount(const std::string& text) {
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "héllo" is 6 bytes but 5
  // characters.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Shows the notice when there is a receiver; the loading dialog's closer likewise.
void tell(const std::function<void(const ProfileNotice&)>& notice, ProfileNoticeKind kind, const std::string& title,
          const std::string& message) {
  if (notice) notice({kind, title, message});
}

std::function<void()> openLoading(const UserProfilePage::Hooks& hooks, const std::string& message) {
  // The result is always callable, so callers close unconditionally; with no hook, or an empty
  // closer from it, closing does nothing.
  if (!hooks.showLoading) return [] {};
  auto closer = hooks.showLoading(message);
  return closer ? closer : [] {};
}

// The text of an answer's "error" value; "" when it has none.
// The answer's error in the user's words when the backend's message is a known one.
std::string answerError(const nlohmann::json& answer) {
  if (!answer.is_object() || !answer.contains("error") || answer["error"].is_null()) return "";
  const auto& error = answer["error"];
  // A non-string error is shown as its JSON text, so {"code":3} is shown as written.
  const std::string text = error.is_string() ? error.get<std::string>() : error.dump();
  const std::string key = authMessageKey(text);
  // A message the key table does not know is shown as the backend sent it.
  return key.empty() ? text : tr(key);
}

}  // namespace

UserProfilePage::UserProfilePage(Hooks hooks, AuthService* auth) : hooks_(std::move(hooks)), auth_(auth) {}

UserProfilePage::~UserProfilePage() = default;

AuthService& UserProfilePage::auth() const {
  // The constructor's null means the shared service.
  return auth_ ? *auth_ : AuthService::instance();
}

void UserProfilePage::rebuild() const {
  if (hooks_.rebuild) hooks_.rebuild();
}

bool UserProfilePage::signedIn() const {
  return auth().currentUser().has_value();
}

std::optional<std::string> UserProfilePage::email() const {
  auto user = auth().currentUser();
  // An empty e-mail counts as none, so userText shows the signed-out line for it too.
  if (!user || !user->email || user->email->empty()) return std::nullopt;
  return user->email;
}

std::string UserProfilePage::userText() const {
  return email().value_or(tr("settings.userpage.not_logged_in"));
}

Task<void> UserProfilePage::showToLoginORRegister() {
  if (!hooks_.openLogin) co_return;
  // The page may be destroyed while the login dialog is open; the token tells whether rebuilding
  // is still possible.
  LifetimeToken alive = lifetime_.token();
  auto login = hooks_.openLogin();
  const bool signedIn = co_await login;
  if (alive && signedIn) rebuild();
}

Task<void> UserProfilePage::showLogoutConfirmation() {
  if (!hooks_.confirmSignOut) co_return;
  LifetimeToken alive = lifetime_.token();
  auto asking = hooks_.confirmSignOut();
  const bool confirmed = co_await asking;
  if (!alive || !confirmed) co_return;
  std::optional<std::string> failure;
  try {
    co_await auth().signOut();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A failed sign-out is logged, not shown; the page still rebuilds, so the panel reflects
  // whatever the service now holds.
  if (failure) logLine("Signing out failed: " + *failure);
  // The panel shows whatever the account service holds now.
  if (alive) rebuild();
}

Task<void> UserProfilePage::changePassword(std::string currentPassword, std::string newPassword) {
  // The empty refusal key means a false answer shows no notice at all.
  AccountChange change{"settings.userpage.updating_password", "settings.userpage.password_updated", ""};
  auto request = [this, currentPassword, newPassword] { return auth().updatePassword(currentPassword, newPassword); };
  co_await runAccountChange(change, request);
}

Task<void> UserProfilePage::changeEmail(std::string password, std::string newEmail) {
  AccountChange change{"settings.userpage.updating_email", "settings.userpage.email_updated",
                       "settings.userpage.email_update_failed"};
  // updateEmail takes the new address first and the password second.
  auto request = [this, password, newEmail] { return auth().updateEmail(newEmail, password); };
  co_await runAccountChange(change, request);
}

Task<void> UserProfilePage::runAccountChange(AccountChange change, std::function<Task<bool>()> request) {
  LifetimeToken alive = lifetime_.token();
  auto notice = hooks_.notice;
  // The loading dialog opens before the request. It closes whether the request succeeds, refuses
  // or throws, and before the page check, so a page that has gone never leaves the dialog up.
  auto closeLoading = openLoading(hooks_, tr(change.loadingKey));
  std::optional<std::string> failure;
  bool done = false;
  try {
    auto asking = request();
    done = co_await asking;
  } catch (const std::exception& e) {
    failure = readableError(e);
  }
  closeLoading();
  if (!alive) co_return;
  // A thrown error wins. A true answer means success, and a false one is told only when the change
  // has a refusal key.
  if (failure) {
    tell(notice, ProfileNoticeKind::error, tr("common.status.failed"), *failure);
  } else if (done) {
    tell(notice, ProfileNoticeKind::success, tr("common.status.success"), tr(change.doneKey));
  } else if (!change.refusedKey.empty()) {
    tell(notice, ProfileNoticeKind::error, tr("common.status.failed"), tr(change.refusedKey));
  }
}

Task<void> UserProfilePage::deleteAccount(std::string password) {
  const std::optional<std::string> address = email();
  // With nobody signed in, or no e-mail, nothing happens and no dialog opens.
  if (!address) co_return;
  // The deletion's outcome is told even when the page has gone meanwhile.
  auto notice = hooks_.notice;
  auto showRootAnew = hooks_.showRootAnew;
  auto closeLoading = openLoading(hooks_, tr("settings.userpage.deleting_account"));
  // The service is fetched before suspending, so nothing after the await goes through the page.
  AuthService& account = auth();
  std::optional<std::string> failure;
  nlohmann::json answer;
  try {
    answer = co_await account.deleteAccount(*address, password);
  } catch (const std::exception& e) {
    failure = readableError(e);
  }
  closeLoading();
  if (failure) {
    tell(notice, ProfileNoticeKind::error, tr("common.status.failed"), *failure);
    co_return;
  }
  // Only an object whose "status" is "success" counts. Anything else, for example
  // {"status":"error","error":"..."}, falls through to the error text, or to the generic failure
  // when there is none.
  if (answer.is_object() && answer.value("status", nlohmann::json()) == "success") {
    tell(notice, ProfileNoticeKind::success, tr("common.status.success"), tr("settings.userpage.account_deleted"));
    // After a deletion, the view starts again from the home page.
    if (showRootAnew) showRootAnew();
    co_return;
  }
  const std::string error = answerError(answer);
  tell(notice, ProfileNoticeKind::error, tr("common.status.failed"),
       error.empty() ? tr("settings.userpage.account_delete_failed") : error);
}

std::string UserProfilePage::validateRequiredPassword(const std::string& password) {
  return password.empty() ? tr("settings.userpage.password_required") : "";
}

std::string UserProfilePage::validateNewPassword(const std::string& password) {
  if (password.empty()) return tr("settings.userpage.password_required");
  // "abcde" has 5 characters, fewer than 6, and is too short.
  if (characterCount(password) < kMinPassword) return tr("settings.userpage.password_too_short");
  return "";
}

std::string UserProfilePage::validateConfirmation(const std::string& confirmation, const std::string& newPassword) {
  if (confirmation.empty()) return tr("settings.userpage.password_required");
  // The comparison is byte for byte, so case and spaces count.
  if (confirmation != newPassword) return tr("settings.userpage.passwords_do_not_match");
  return "";
}

std::string UserProfilePage::validateNewEmail(const std::string& email) {
  if (email.empty()) return tr("settings.userpage.email_required");
  if (!matchesProfileEmailPattern(email)) return tr("settings.userpage.invalid_email");
  return "";
}

}  // namespace corvelo
