// The login dialog's view under the test display, against the backend stand-in.
#include "lib/dialogs/login/login_dialog.h"

#include <gtest/gtest.h>

#include "accounts/accounts_test_base.h"
#include "lib/services/old_version_app_auth_service.h"
#include "lib/ui/control_names.h"
#include "ui/app_texts.h"

namespace corvelo::testing {
namespace {

TEST(LoginTermsText, IsCutAtItsMarkers) {
  struct Case {
    const char* text;
    const char* before;
    const char* between;
  } cases[] = {
      {"I agree to the {{terms}} and the {{privacy}}", "I agree to the ", " and the "},
      {"{{terms}}{{privacy}}", "", ""},
      {"Read the {{terms}} and {{privacy}}, then go on", "Read the ", " and "},
      // Without the terms marker the text up to the privacy marker stands on both sides.
      {"I accept the {{privacy}} rules", "I accept the ", "I accept the "},
      {"No markers at all", "No markers at all", "No markers at all"},
  };
  for (const auto& c : cases) {
    auto parts = LoginDialog::splitTermsAgreement(c.text);
    EXPECT_EQ(parts.before, c.before) << c.text;
    EXPECT_EQ(parts.between, c.between) << c.text;
  }
}

class LoginDialogViewTest : public AccountsTestBase {
 protected:
  void SetUp() override {
    if (!AppTexts::startDisplay()) GTEST_SKIP() << "no display";
    texts = std::make_unique<AppTexts>();
    auth = startAuth();
  }
  LoginDialogState::Services services() {
    LoginDialogState::Services s;
    s.auth = auth.get();
    s.secrets = secrets.get();
    std::string legacy = standin.legacyBaseUrl();
    s.legacy = [legacy] { return std::make_unique<OldVersionAppAuthService>(legacy); };
    return s;
  }
  template <typename W>
  W& control(Gtk::Widget& root, const char* name) {
    auto* widget = ui::findControl<W>(root, name);
    if (!widget) throw std::runtime_error(std::string("no control ") + name);
    return *widget;
  }

  std::unique_ptr<AppTexts> texts;
  std::unique_ptr<AuthService> auth;
};

TEST_F(LoginDialogViewTest, ModesShowTheirControlsAndASignInThroughTheFieldsClosesWithTrue) {
  standin.addUser("a@example.com", "secret-one");
  LoginDialog dialog(services());
  auto waiting = dialog.showAndWait();
  for (const char* name : {"login.email", "login.password", "login.submit", "login.switch_mode",
                           "login.forgot_password", "login.close", "login.terms"}) {
    auto* widget = ui::findControl<Gtk::Widget>(dialog, name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_FALSE(ui::accessibleNameOf(*widget).empty()) << name;
  }
  auto& title = control<Gtk::Label>(dialog, "login.title");
  EXPECT_EQ(title.get_text(), tr("auth.login.title"));
  EXPECT_NE(tr("auth.login.title"), "auth.login.title") << "the texts are loaded";
  auto& terms = control<Gtk::CheckButton>(dialog, "login.terms");
  auto& forgot = control<Gtk::Button>(dialog, "login.forgot_password");
  EXPECT_FALSE(terms.is_visible());
  EXPECT_TRUE(forgot.is_visible());

  control<Gtk::Button>(dialog, "login.switch_mode").clicked();
  runLoopUntil([&] { return dialog.state().mode() == LoginMode::signUp; });
  EXPECT_EQ(title.get_text(), tr("auth.signup.title"));
  EXPECT_TRUE(terms.is_visible());
  EXPECT_FALSE(forgot.is_visible());
  control<Gtk::Button>(dialog, "login.switch_mode").clicked();
  runLoopUntil([&] { return dialog.state().mode() == LoginMode::signIn; });

  control<Gtk::Entry>(dialog, "login.email").set_text("a@example.com");
  control<Gtk::Entry>(dialog, "login.password").set_text("short");
  control<Gtk::Button>(dialog, "login.submit").clicked();
  EXPECT_EQ(control<Gtk::Label>(dialog, "login.password.error").get_text(),
            tr("auth.login.validation.password_length"));
  control<Gtk::Entry>(dialog, "login.password").set_text("secret-one");
  control<Gtk::Button>(dialog, "login.submit").clicked();
  EXPECT_FALSE(control<Gtk::Button>(dialog, "login.switch_mode").get_sensitive()) << "inactive while busy";
  auto* face = dynamic_cast<Gtk::Stack*>(control<Gtk::Button>(dialog, "login.submit").get_child());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->get_visible_child_name(), "busy") << "the submit button shows its spinner while busy";
  EXPECT_EQ(runUntilDone(std::move(waiting)), Gtk::RESPONSE_OK);
  EXPECT_TRUE(auth->isAuthenticated());
}

}  // namespace
}  // namespace corvelo::testing
