// The user profile's view under the test display: what each state shows, and a sign-out
// through its button and question.
#include "lib/screens/profile/user_profile_page_view.h"

#include <gtest/gtest.h>

#include "accounts/accounts_test_base.h"
#include "lib/ui/control_names.h"
#include "ui/app_texts.h"

namespace corvelo::testing {
namespace {

class ProfileViewTest : public AccountsTestBase {
 protected:
  void SetUp() override {
    if (!AppTexts::startDisplay()) GTEST_SKIP() << "no display";
    texts = std::make_unique<AppTexts>();
    auth = startAuth();
    standin.addUser("a@example.com", "secret-one");
  }
  // The login hook signs the known user in directly, with no dialog. The sign-out question counts
  // how often it is asked and always agrees.
  UserProfilePage::Hooks hooks() {
    UserProfilePage::Hooks h;
    h.openLogin = [this]() -> Task<bool> {
      co_await auth->signInWithPassword("a@example.com", "secret-one");
      co_return true;
    };
    h.confirmSignOut = [this]() -> Task<bool> {
      ++questions;
      co_return true;
    };
    h.notice = [](const ProfileNotice&) {};
    return h;
  }
  std::string shownEmail(Gtk::Widget& root) {
    auto* label = ui::findControl<Gtk::Label>(root, "profile.user_email");
    return label ? std::string(label->get_text()) : "<none>";
  }

  std::unique_ptr<AppTexts> texts;
  std::unique_ptr<AuthService> auth;
  int questions = 0;
};

TEST_F(ProfileViewTest, EachStateShowsItsPanelAndRows) {
  Gtk::Window window;
  auto* view = Gtk::make_managed<UserProfilePageView>(hooks(), auth.get());
  window.add(*view);
  window.show_all();

  EXPECT_EQ(shownEmail(window), tr("settings.userpage.not_logged_in"));
  // Proves the translation is loaded: an untranslated key would come back equal to itself.
  EXPECT_NE(tr("settings.userpage.not_logged_in"), "settings.userpage.not_logged_in");
  auto* signIn = ui::findControl<Gtk::Button>(window, "profile.sign_in");
  ASSERT_NE(signIn, nullptr);
  EXPECT_EQ(ui::accessibleNameOf(*signIn), tr("settings.userpage.sign_in_register"));
  EXPECT_NE(ui::findControl<Gtk::Widget>(window, "profile.change_password"), nullptr);
  EXPECT_NE(ui::findControl<Gtk::Widget>(window, "profile.change_email"), nullptr);
  EXPECT_EQ(ui::findControl<Gtk::Widget>(window, "profile.delete_account"), nullptr);
  EXPECT_EQ(ui::findControl<Gtk::Widget>(window, "profile.logout"), nullptr);

  // The login hook runs asynchronously, so the loop waits until the label shows the user's email.
  signIn->clicked();
  runLoopUntil([&] { return shownEmail(window) == "a@example.com"; });
  EXPECT_NE(ui::findControl<Gtk::Widget>(window, "profile.delete_account"), nullptr);
  auto* logout = ui::findControl<Gtk::Button>(window, "profile.logout");
  ASSERT_NE(logout, nullptr);

  logout->clicked();
  // The sign-out must ask exactly once before the signed-out text and rows return.
  runLoopUntil([&] { return shownEmail(window) == tr("settings.userpage.not_logged_in"); });
  EXPECT_EQ(questions, 1);
  EXPECT_FALSE(auth->isAuthenticated());
  EXPECT_EQ(ui::findControl<Gtk::Widget>(window, "profile.delete_account"), nullptr);
}

}  // namespace
}  // namespace corvelo::testing
