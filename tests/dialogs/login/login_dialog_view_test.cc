// The login dialog's view under the test display, against the backend stand-in.
#include "lib/dialogs/login/login_dialog.h"

#include <gtest/gtest.h>

#include "accounts/accounts_test_base.h"
#include "lib/services/old_version_app_auth_service.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "ui/app_texts.h"
#include "ui/gtk_warnings.h"
#include "lib/core/async/async_event.h"

namespace corvelo::testing {
namespace {

// before is the text up to {{terms}} and between is the text from {{terms}} to {{privacy}}.
// Without {{terms}}, both parts hold the text up to {{privacy}}; with neither marker, both hold
// the whole text.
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

// Skips when no display can be started. AppTexts holds the translation controller, which one test
// switches between locales.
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
    // The legacy address is copied now, so later dialogs keep the address that was current when
    // services() ran.
    std::string legacy = standin.legacyBaseUrl();
    s.legacy = [legacy] { return std::make_unique<OldVersionAppAuthService>(legacy); };
    return s;
  }
  // Looks once, with no waiting, and throws, so a missing control fails the test with its name.
  template <typename W>
  W& control(Gtk::Widget& root, const char* name) {
    auto* widget = ui::findControl<W>(root, name);
    if (!widget) throw std::runtime_error(std::string("no control ") + name);
    return *widget;
  }

  // Types the two fields, presses the submit button and waits for the error line.
  void submitUntilError(LoginDialog& dialog, const char* email, const char* password) {
    control<Gtk::Entry>(dialog, "login.email").set_text(email);
    control<Gtk::Entry>(dialog, "login.password").set_text(password);
    control<Gtk::Button>(dialog, "login.submit").clicked();
    // Waits for a finished submit that left an error text.
    runLoopUntil([&] { return !dialog.state().busy() && dialog.state().errorText(); });
  }

  std::unique_ptr<AppTexts> texts;
  std::unique_ptr<AuthService> auth;
};

// Checks that every control has an accessible name and which controls each mode shows. A too-short
// password is rejected with its message. A valid sign-in makes the mode switch inactive, shows the
// busy face and ends the dialog with RESPONSE_OK.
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
  // Guards against tr returning the bare key when the texts have not been loaded.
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
  // Checked right after the click without running the loop, so the length message is set at once.
  EXPECT_EQ(control<Gtk::Label>(dialog, "login.password.error").get_text(),
            tr("auth.login.validation.password_length"));
  control<Gtk::Entry>(dialog, "login.password").set_text("secret-one");
  control<Gtk::Button>(dialog, "login.submit").clicked();
  EXPECT_FALSE(control<Gtk::Button>(dialog, "login.switch_mode").get_sensitive()) << "inactive while busy";
  // The submit button's child is a Gtk::Stack, and its "busy" page is the one shown while a
  // request runs.
  auto* face = dynamic_cast<Gtk::Stack*>(control<Gtk::Button>(dialog, "login.submit").get_child());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->get_visible_child_name(), "busy") << "the submit button shows its spinner while busy";
  EXPECT_EQ(runUntilDone(std::move(waiting)), Gtk::RESPONSE_OK);
  EXPECT_TRUE(auth->isAuthenticated());
}

// The shown window of that name, if any (the sign-up alert is a dialog of its own).
Gtk::Window* shownWindow(const char* name) {
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (window->get_name() == name && window->get_visible()) return window;
  return nullptr;
}

// After a sign-up and "OK" on its alert the dialog is in sign-in mode, and every text and the
// submit button's action are sign-in's.
TEST_F(LoginDialogViewTest, AfterASignUpEveryTextAndTheButtonAreSignIns) {
  LoginDialog dialog(services());
  auto waiting = dialog.showAndWait();
  control<Gtk::Button>(dialog, "login.switch_mode").clicked();
  runLoopUntil([&] { return dialog.state().mode() == LoginMode::signUp; });
  EXPECT_EQ(control<Gtk::Label>(dialog, "login.title").get_text(), tr("auth.signup.title"));
  control<Gtk::Entry>(dialog, "login.email").set_text("new@example.com");
  control<Gtk::Entry>(dialog, "login.password").set_text("fresh-pass");
  control<Gtk::CheckButton>(dialog, "login.terms").set_active(true);
  control<Gtk::Button>(dialog, "login.submit").clicked();
  Gtk::Window* alert = nullptr;
  runLoopUntil([&] { return (alert = shownWindow("login.sign_up_success")) != nullptr; });
  ASSERT_EQ(standin.authRequests("signup").size(), 1u);
  auto* confirm = dynamic_cast<ui::ConfirmDialog*>(alert);
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->confirmButton().get_label(), tr("auth.login.ok"));
  confirm->confirmButton().clicked();
  runLoopUntil([&] {
    return dialog.state().mode() == LoginMode::signIn && !shownWindow("login.sign_up_success");
  });

  struct Shown {
    const char* control;
    std::string text;
  } texts[] = {{"login.title", tr("auth.login.title")},
               {"login.submit", tr("auth.login.sign_in")},
               {"login.switch_mode", tr("auth.login.no_account")},
               {"login.forgot_password", tr("auth.login.forgot_password")}};
  for (const Shown& shown : texts) {
    auto& widget = control<Gtk::Widget>(dialog, shown.control);
    EXPECT_EQ(ui::accessibleNameOf(widget), shown.text) << shown.control;
    // Only labels have text to compare; the other controls are checked by their accessible names
    // alone.
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
      EXPECT_EQ(label->get_text(), shown.text);
    }
  }
  EXPECT_EQ(control<Gtk::Button>(dialog, "login.switch_mode").get_label(),
            tr("auth.login.no_account"));
  auto& icon = control<Gtk::Image>(dialog, "login.icon");
  EXPECT_EQ(icon.get_icon_name(), "avatar-default-symbolic");
  EXPECT_FALSE(control<Gtk::CheckButton>(dialog, "login.terms").is_visible());
  EXPECT_TRUE(control<Gtk::Button>(dialog, "login.forgot_password").is_visible());
  EXPECT_EQ(control<Gtk::Entry>(dialog, "login.email").get_text(), "new@example.com");

  // The button signs in: no second sign-up goes out.
  const size_t signIns = standin.authRequests("token").size();
  control<Gtk::Button>(dialog, "login.submit").clicked();
  // Ends on either outcome of the sign-in, a finished request or a closed dialog, since only the
  // request counts matter here.
  runLoopUntil([&] { return !dialog.state().busy() || waiting.done(); });
  EXPECT_EQ(standin.authRequests("signup").size(), 1u);
  EXPECT_EQ(standin.authRequests("token").size(), signIns + 1);
  // Closing with RESPONSE_CLOSE ends the waiting task, so runUntilDone returns.
  dialog.close(Gtk::RESPONSE_CLOSE);
  runUntilDone(std::move(waiting));
}

// A wrong password reads in the user's words, in every language; a long message wraps inside
// the dialog's 450 px.
TEST_F(LoginDialogViewTest, ErrorsAreTranslatedAndWrapWithinTheDialogsWidth) {
  standin.addUser("a@example.com", "secret-one");
  for (const char* locale : {"en_US", "de_DE"}) {
    runUntilDone(texts->controller->changeLocale(locale));
    LoginDialog dialog(services());
    auto waiting = dialog.showAndWait();
    submitUntilError(dialog, "a@example.com", "not-the-one");
    const std::string shown = control<Gtk::Label>(dialog, "login.error").get_text();
    EXPECT_EQ(shown, tr("auth.errors.invalid_credentials")) << locale;
    EXPECT_EQ(shown.find("Invalid login credentials"), std::string::npos) << locale;
    dialog.close(Gtk::RESPONSE_CLOSE);
    runUntilDone(std::move(waiting));
  }
  std::string longMessage;
  // Twelve repeats of the sentence give a message far wider than the dialog.
  for (int i = 0; i < 12; ++i)
    longMessage += "The account backend refused this request for a reason of its own. ";
  // The message is unknown to the error mapping, so it is shown exactly as sent.
  standin.setAuthAnswer("token", {400, nlohmann::json{{"code", 400}, {"msg", longMessage}}.dump()});
  LoginDialog dialog(services());
  auto waiting = dialog.showAndWait();
  submitUntilError(dialog, "a@example.com", "secret-one");
  auto& error = control<Gtk::Label>(dialog, "login.error");
  EXPECT_EQ(error.get_text(), longMessage);
  int minimum = 0, natural = 0;
  dialog.get_preferred_width(minimum, natural);
  // The label wraps, so the dialog's natural width stays at 450 px.
  EXPECT_EQ(natural, 450) << "the error asks for no wider dialog";
  // Drains the main context without blocking, then sleeps 10 ms, for up to 200 rounds (about 2 s),
  // until the label has been given a real height.
  for (int frame = 0; frame < 200 && error.get_allocated_height() <= 1; ++frame) {
    while (g_main_context_iteration(nullptr, false)) {
    }
    g_usleep(10000);
  }
  EXPECT_EQ(dialog.get_allocated_width(), 450);
  // More than three layout lines show that the text wrapped instead of widening the dialog.
  EXPECT_GT(error.get_layout()->get_line_count(), 3) << "wrapped into lines";
  dialog.close(Gtk::RESPONSE_CLOSE);
  runUntilDone(std::move(waiting));
}

// A notice in the dialog (here: the terms not accepted) gets room below the dialog's last row,
// the mode switch, as tall as the bar, instead of lying over it; the room goes with the notice.
TEST_F(LoginDialogViewTest, ANoticeLeavesTheModeSwitchUncovered) {
  LoginDialog dialog(services());
  auto waiting = dialog.showAndWait();
  control<Gtk::Button>(dialog, "login.switch_mode").clicked();
  runLoopUntil([&] { return dialog.state().mode() == LoginMode::signUp; });
  control<Gtk::Entry>(dialog, "login.email").set_text("new@example.com");
  control<Gtk::Entry>(dialog, "login.password").set_text("fresh-pass");
  control<Gtk::Button>(dialog, "login.submit").clicked();
  auto& bar = control<Gtk::Widget>(dialog, "app.snackbar");
  auto* host = dynamic_cast<ui::SnackbarHost*>(bar.get_parent()->get_parent());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(host->showing());
  int minimum = 0, natural = 0;
  bar.get_preferred_height_for_width(host->get_allocated_width(), minimum, natural);
  EXPECT_GT(natural, 0);
  // The form ends above the room; the bar lies in it, at the host's bottom.
  EXPECT_GE(host->get_child()->get_margin_bottom(), natural);
  time.advance(std::chrono::seconds(5));
  EXPECT_FALSE(host->showing());
  EXPECT_EQ(host->get_child()->get_margin_bottom(), 0);
  dialog.close(Gtk::RESPONSE_CLOSE);
  runUntilDone(std::move(waiting));
}

// A keyring whose prompt the user answers with a refusal, after the dialog has gone.
class RefusingKeyring : public MemorySecretStore {
 public:
  // The arguments are ignored; the store waits for the event and then reports a refusal.
  Task<bool> store(std::string, std::string, std::string) override {
    co_await refused.wait();
    co_return false;
  }
  AsyncEvent refused;
};

// A keyring that refuses the password tells so in the window once the dialog is gone, without
// a warning of GTK or the accessibility layer on the way.
TEST_F(LoginDialogViewTest, TheKeyringsRefusalAfterTheDialogClosedIsToldQuietly) {
  GtkWarnings warnings;
  auto keyring = std::make_shared<RefusingKeyring>();
  secrets = keyring;
  standin.addUser("a@example.com", "secret-one");
  Gtk::Window window;
  ui::SnackbarHost notices;
  Gtk::Label content("the home page");
  notices.add(content);
  window.add(notices);
  window.show_all();
  GtkWarnings::exploreAccessibles(GTK_WIDGET(window.gobj()));
  {
    LoginDialog dialog(services());
    auto waiting = dialog.showAndWait();
    GtkWarnings::exploreAccessibles(GTK_WIDGET(dialog.gobj()));
    control<Gtk::Entry>(dialog, "login.email").set_text("a@example.com");
    control<Gtk::Entry>(dialog, "login.password").set_text("secret-one");
    control<Gtk::Button>(dialog, "login.submit").clicked();
    EXPECT_EQ(runUntilDone(std::move(waiting)), Gtk::RESPONSE_OK);
  }
  // Gives queued work ten turns, so the background store is waiting on the event before the
  // refusal is released.
  for (int i = 0; i < 10; ++i) runPending();
  // Releases the store, which returns false. The notice then appears in this window's
  // SnackbarHost, since the dialog no longer exists.
  keyring->refused.set();
  runLoopUntil([&] { return notices.showing(); });
  EXPECT_EQ(notices.shownMessage(), tr("auth.login.keyring.not_kept"));
  GtkWarnings::exploreAccessibles(GTK_WIDGET(window.gobj()));
  for (int i = 0; i < 10; ++i) runPending();
  EXPECT_EQ(warnings.seen, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvelo::testing
