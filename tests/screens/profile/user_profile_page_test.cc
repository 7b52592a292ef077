// The user profile's operations against the backend stand-in, and its form checks.
#include "lib/screens/profile/user_profile_page.h"

#include <gtest/gtest.h>

#include "accounts/accounts_test_base.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/email_address.h"

using namespace std::chrono_literals;

namespace corvelo::testing {
namespace {

class UserProfilePageTest : public AccountsTestBase {
 protected:
  UserProfilePageTest() { auth = startAuth(); }

  std::unique_ptr<UserProfilePage> makePage() {
    UserProfilePage::Hooks hooks;
    hooks.rebuild = [this] { ++rebuilds; };
    hooks.openLogin = [this]() -> Task<bool> {
      if (!loginSucceeds) co_return false;
      co_await auth->signInWithPassword("a@example.com", "secret-one");
      co_return true;
    };
    hooks.confirmSignOut = [this]() -> Task<bool> { co_return signOutAnswer; };
    // Each loading dialog returns its own closer. openLoadings rises on open and falls on close,
    // so zero after an operation means every dialog shown was closed.
    hooks.showLoading = [this](const std::string& message) -> std::function<void()> {
      loading.push_back(message);
      ++openLoadings;
      return [this] { --openLoadings; };
    };
    hooks.notice = [this](const ProfileNotice& notice) { notices.push_back(notice); };
    hooks.showRootAnew = [this] { ++rootShown; };
    return std::make_unique<UserProfilePage>(std::move(hooks), auth.get());
  }
  void signIn() { runUntilDone(auth->signInWithPassword("a@example.com", "secret-one")); }
  ProfileNotice lastNotice() const { return notices.empty() ? ProfileNotice{} : notices.back(); }

  std::unique_ptr<AuthService> auth;
  std::string userId = standin.addUser("a@example.com", "secret-one");
  int rebuilds = 0;
  bool loginSucceeds = true;
  bool signOutAnswer = true;
  std::vector<std::string> loading;
  int openLoadings = 0;
  std::vector<ProfileNotice> notices;
  int rootShown = 0;
};

TEST(ProfileChecks, PasswordsAndTheEmailPattern) {
  EXPECT_EQ(UserProfilePage::validateRequiredPassword(""), tr("settings.userpage.password_required"));
  EXPECT_EQ(UserProfilePage::validateRequiredPassword("x"), "");
  struct PasswordCase {
    const char* value;
    const char* key;
  } passwords[] = {{"", "settings.userpage.password_required"},
                   {"12345", "settings.userpage.password_too_short"},
                   {"123456", nullptr}};
  // The new-password rule turns on length: 5 characters are too short and 6 pass. An empty value
  // gets the required message instead.
  for (const auto& c : passwords)
    EXPECT_EQ(UserProfilePage::validateNewPassword(c.value), c.key ? tr(c.key) : "") << c.value;
  EXPECT_EQ(UserProfilePage::validateConfirmation("", "abcdef"), tr("settings.userpage.password_required"));
  EXPECT_EQ(UserProfilePage::validateConfirmation("abcdeg", "abcdef"), tr("settings.userpage.passwords_do_not_match"));
  EXPECT_EQ(UserProfilePage::validateConfirmation("abcdef", "abcdef"), "");

  struct EmailCase {
    std::string value;
    bool matches;
  } emails[] = {
      {"user@example.c", false},                 // last label of one character
      {"first.last@mail.example.com", true},     // dotted local part, two labels, then three
      {"user@example.museum", false},            // last label of six characters
      {"user@example.info", true},
      {"User_Name-1@Sub.Example.IO", true},
      {"user@example", false},
      {"user+tag@example.com", false},           // "+" is not in the pattern's set
      {"user@exa mple.com", false},
      {"", false},
      {"a@b.cd\n", false},
      {std::string(100000, 'a') + "@example.com", false},  // bounded before the matcher
      {std::string(5000, 'a') + ".", false},
  };
  // The raw pattern and the form check must agree, except that an empty value gets the required
  // message rather than the invalid one. Only the first 40 characters are printed, because of the
  // long cases.
  for (const auto& c : emails) {
    EXPECT_EQ(matchesProfileEmailPattern(c.value), c.matches) << c.value.substr(0, 40);
    EXPECT_EQ(UserProfilePage::validateNewEmail(c.value),
              c.value.empty() ? tr("settings.userpage.email_required")
                              : (c.matches ? "" : tr("settings.userpage.invalid_email")));
  }
}

TEST_F(UserProfilePageTest, SignedOutItShowsTheSignedOutTextAndSignsInThroughTheLoginDialog) {
  auto page = makePage();
  EXPECT_FALSE(page->signedIn());
  EXPECT_EQ(page->userText(), tr("settings.userpage.not_logged_in"));
  // A login dialog that reports false must not rebuild the page. A successful one rebuilds it
  // once.
  loginSucceeds = false;
  runUntilDone(page->showToLoginORRegister());
  EXPECT_EQ(rebuilds, 0) << "a dialog closed without a sign-in changes nothing";
  loginSucceeds = true;
  runUntilDone(page->showToLoginORRegister());
  EXPECT_EQ(rebuilds, 1);
  EXPECT_TRUE(page->signedIn());
  EXPECT_EQ(page->userText(), "a@example.com");
}

TEST_F(UserProfilePageTest, SignOutAsksFirstAndEndsTheSessionEvenWithTheBackendDown) {
  signIn();
  auto page = makePage();
  signOutAnswer = false;
  runUntilDone(page->showLogoutConfirmation());
  EXPECT_TRUE(page->signedIn());
  EXPECT_EQ(rebuilds, 0);

  signOutAnswer = true;
  // Both the device-login record and the auth logout answer 503, yet the local session still ends,
  // the page rebuilds once and no notice is shown.
  standin.setRpcAnswer("record_user_device_login", {503, R"({"message":"down"})"});
  standin.setAuthAnswer("logout", {503, R"({"msg":"down"})"});
  runUntilDone(page->showLogoutConfirmation());
  EXPECT_FALSE(page->signedIn());
  EXPECT_EQ(page->userText(), tr("settings.userpage.not_logged_in"));
  EXPECT_EQ(rebuilds, 1);
  EXPECT_TRUE(notices.empty()) << "a sign-out shows nothing";
}

TEST_F(UserProfilePageTest, ChangingThePasswordTellsTheOutcome) {
  signIn();
  auto page = makePage();
  runUntilDone(page->changePassword("wrong-one", "brand-new"));
  EXPECT_EQ(lastNotice().kind, ProfileNoticeKind::error);
  EXPECT_EQ(lastNotice().title, tr("common.status.failed"));
  // The error message passes on the password service's own exception text after a fixed prefix.
  EXPECT_NE(lastNotice().message.find("Failed to update password: Exception: Current password is incorrect"),
            std::string::npos)
      << lastNotice().message;
  runUntilDone(page->changePassword("secret-one", "brand-new"));
  EXPECT_EQ(lastNotice().kind, ProfileNoticeKind::success);
  EXPECT_EQ(lastNotice().message, tr("settings.userpage.password_updated"));
  EXPECT_EQ(standin.user("a@example.com")->password, "brand-new");
  // Each of the two changes, failed and successful, opened one loading dialog with the same
  // message.
  EXPECT_EQ(loading, std::vector<std::string>(2, tr("settings.userpage.updating_password")));
  EXPECT_EQ(openLoadings, 0) << "every loading dialog closed again";
}

TEST_F(UserProfilePageTest, ChangingTheEmailTellsTheOutcome) {
  signIn();
  auto page = makePage();
  runUntilDone(page->changeEmail("wrong-one", "new@example.com"));
  EXPECT_EQ(lastNotice().kind, ProfileNoticeKind::error);
  EXPECT_EQ(lastNotice().message, tr("settings.userpage.email_update_failed"));
  runUntilDone(page->changeEmail("secret-one", "new@example.com"));
  EXPECT_EQ(lastNotice().kind, ProfileNoticeKind::success);
  EXPECT_EQ(lastNotice().message, tr("settings.userpage.email_updated"));
  EXPECT_TRUE(standin.user("new@example.com"));
  EXPECT_EQ(openLoadings, 0);
}

TEST_F(UserProfilePageTest, DeletionOutcomes) {
  struct Case {
    const char* name;
    const char* password;
    std::function<void()> arrange;
    ProfileNoticeKind kind;
    std::string message;
    bool signedInAfter;
    int rootShown;
  } cases[] = {
      // The account service's own English words are shown in the user's.
      {"wrong password", "wrong-one", [] {}, ProfileNoticeKind::error,
       tr("auth.errors.invalid_credentials"), true, 0},
      {"refused with its reason", "secret-one",
       [this] {
         // A 200 answer whose body names an error is a refusal, and the error text is shown as
         // given.
         standin.setRpcAnswer("remove_user_end", {200, R"({"error":"not now","status":"error"})"});
       },
       ProfileNoticeKind::error, "not now", true, 0},
      {"no error but no success", "secret-one",
       [this] {
         // A status that is neither error nor success counts as a failure, yet the session is
         // ended.
         standin.setRpcAnswer("remove_user_end", {200, R"({"status":"pending"})"});
       },
       ProfileNoticeKind::error, tr("settings.userpage.account_delete_failed"), false, 0},
      {"deleted, though the sign-out record fails", "secret-one",
       [this] {
         standin.setRpcAnswer("record_user_device_login", {503, R"({"message":"down"})"});
       },
       ProfileNoticeKind::success, tr("settings.userpage.account_deleted"), false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!auth->isAuthenticated()) signIn();
    // Stubbed answers are cleared before each case, so one case's arrangement cannot leak into the
    // next.
    standin.clearRpcAnswer("remove_user_end");
    standin.clearRpcAnswer("record_user_device_login");
    c.arrange();
    notices.clear();
    rootShown = 0;
    auto page = makePage();
    runUntilDone(page->deleteAccount(c.password));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, c.kind);
    EXPECT_EQ(notices[0].message, c.message);
    EXPECT_EQ(auth->isAuthenticated(), c.signedInAfter);
    EXPECT_EQ(rootShown, c.rootShown);
    EXPECT_EQ(openLoadings, 0);
  }
  EXPECT_FALSE(standin.userById(userId));
}

TEST_F(UserProfilePageTest, ADeletionIsToldEvenWhenThePageHasGoneMeanwhile) {
  signIn();
  // Delaying the token request lets the page be destroyed while the deletion waits for its
  // password check. The deletion still completes, reports once and returns to the root.
  standin.setAuthDelay("token", 300ms);  // the re-check of the password
  auto page = makePage();
  auto deleting = page->deleteAccount("secret-one");
  runLoopUntil([&] { return !standin.authRequests("token").empty(); });
  page.reset();
  runUntilDone(std::move(deleting));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, tr("settings.userpage.account_deleted"));
  EXPECT_EQ(rootShown, 1);
  EXPECT_EQ(openLoadings, 0);

  // Without a signed-in e-mail there is nothing to delete.
  auto signedOut = makePage();
  // A page with no signed-in user adds no notice, so the count stays at the single earlier one.
  runUntilDone(signedOut->deleteAccount("secret-one"));
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(UserProfilePageTest, APasswordChangeAnsweredAfterThePageWentShowsNothing) {
  signIn();
  // With the same delay, a password change whose page is gone drops its notice, but its loading
  // closer still runs.
  standin.setAuthDelay("token", 300ms);
  auto page = makePage();
  auto changing = page->changePassword("secret-one", "brand-new");
  runLoopUntil([&] { return !standin.authRequests("token").empty(); });
  page.reset();
  runUntilDone(std::move(changing));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(openLoadings, 0) << "the loading dialog still closes";
}

}  // namespace
}  // namespace corvelo::testing
