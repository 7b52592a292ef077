/*
 * The login window is a view over a LoginDialogState, which it creates with hooks bound to itself.
 * The state holds the e-mail, password, mode, busy flag and errors, and calls `changed` after each
 * change, which runs showState to copy them into the widgets. Signals flow the other way: edits
 * call the state's setters, and buttons spawn its submit and reset tasks. A mode switch fades the
 * form out, switches and fades it back in on a periodic timer. runLoginDialog shows the dialog and
 * maps RESPONSE_OK to true.
 */
#include "lib/dialogs/login/login_dialog.h"

#include <glibmm/markup.h>

#include <tuple>
#include <utility>

#include "lib/core/deployment.h"
#include "lib/services/shell/url_opener.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// 300 ms split into 16 ms steps: fade() divides the two durations, giving 18 ticks.
constexpr auto kFade = std::chrono::milliseconds(300);
constexpr auto kFadeStep = std::chrono::milliseconds(16);

// The alert after a sign-up (the mail to confirm is on its way): one button.
Task<void> showSignUpSuccess() {
  ui::ConfirmRequest request{.title = tr("auth.login.sign_up_success_title"),
                             .message = tr("auth.login.sign_up_success_message"),
                             .confirmText = tr("auth.login.ok")};
  auto alert = std::make_unique<ui::ConfirmDialog>(request);
  alert->set_name("login.sign_up_success");
  alert->set_deletable(false);
  alert->cancelButton().set_no_show_all(true);
  alert->cancelButton().hide();
  co_await alert->showAndWait();
}

// Answers the user's yes or no; the state's reset waits on it.
Task<bool> confirmReset() {
  ui::ConfirmRequest request{.title = tr("auth.login.reset_password.confirm_title"),
                             .message = tr("auth.login.reset_password.confirm_message"),
                             .confirmText = tr("common.actions.confirm"),
                             .cancelText = tr("common.actions.cancel")};
  co_return co_await ui::confirm(request);
}

void showLoginNotice(const LoginNotice& notice) {
  ui::showSnackbar({notice.kind == LoginNoticeKind::success ? ui::SnackbarKind::success : ui::SnackbarKind::error,
                    notice.title, notice.message});
}

// Keeps the text up to the marker. When the marker is absent, find gives npos and the whole text
// is kept.
std::string cutAt(const std::string& text, const std::string& marker) {
  return text.substr(0, text.find(marker));
}

}  // namespace

LoginDialog::TermsParts LoginDialog::splitTermsAgreement(const std::string& text) {
  const std::string terms = "{{terms}}";
  const std::string privacy = "{{privacy}}";
  const size_t at = text.find(terms);
  // Without the terms marker the text stands on both sides of the terms link.
  const std::string after = at == std::string::npos ? text : text.substr(at + terms.size());
  const std::string before = at == std::string::npos ? text : text.substr(0, at);
  return {cutAt(before, privacy), cutAt(after, privacy)};
}

// The hooks capture this. `close` maps a successful sign-in to RESPONSE_OK and anything else to
// RESPONSE_CLOSE, which runLoginDialog reads.
LoginDialog::LoginDialog(LoginDialogState::Services services)
    : ModalDialog("", 450, -1),
      state_(std::move(services), LoginDialogState::Hooks{
                                      .changed = [this] { showState(); },
                                      .close = [this](bool result) { close(result ? Gtk::RESPONSE_OK : Gtk::RESPONSE_CLOSE); },
                                      .notice = showLoginNotice,
                                      .confirmReset = confirmReset,
                                      .signUpSucceeded = showSignUpSuccess,
                                  }) {
  set_name("login_dialog");
  // There is no title bar, so the overlaid close_ button is the window's own way out.
  set_decorated(false);
  get_style_context()->add_class("login-dialog");
  // Rounded corners need a compositor to show what lies behind them; without one they are black.
  if (auto screen = get_screen(); screen && screen->is_composited()) {
    // An RGBA visual lets the corners be transparent instead of painted.
    if (auto visual = screen->get_rgba_visual()) gtk_widget_set_visual(GTK_WIDGET(gobj()), visual->gobj());
    get_style_context()->add_class("login-rounded");
  }

  close_.setName("login.close");
  close_.set_halign(Gtk::ALIGN_END);
  close_.set_valign(Gtk::ALIGN_START);
  close_.set_margin_top(8);
  close_.set_margin_end(8);
  close_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CLOSE); });

  icon_.set_name("login.icon");
  icon_.set_pixel_size(48);
  icon_.get_style_context()->add_class("login-icon");
  title_.set_name("login.title");
  title_.get_style_context()->add_class("login-title");
  email_.entry().set_icon_from_icon_name("mail-unread-symbolic");
  email_.entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_.entry().signal_changed().connect([this] {
    // showState sets the fields, which also fires this signal. Without the showing_ guard, a value
    // the state wrote would count as typed, and loadDefaultValues would stop filling that field.
    if (!showing_) state_.setEmail(email_.text());
  });
  password_.setPassword(true);
  password_.entry().set_icon_from_icon_name("dialog-password-symbolic");
  password_.entry().signal_changed().connect([this] {
    if (!showing_) state_.setPassword(password_.text());
  });
  // Enter in the password field submits just like the button. The task is spawned and not awaited.
  password_.entry().signal_activate().connect([this] { spawn(state_.submitForm()); });
  error_.set_name("login.error");
  error_.set_line_wrap(true);
  // A long message wraps within the dialog's 450 px instead of asking for a wider dialog.
  error_.set_max_width_chars(1);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.get_style_context()->add_class("error-text");
  // Kept out of show_all; showState alone decides when the error row is visible.
  error_.set_no_show_all(true);

  termsBox_.set_name("login.terms");
  // showState never sets the check box, so this needs no showing_ guard.
  termsBox_.signal_toggled().connect([this] { state_.setTermsAccepted(termsBox_.get_active()); });
  termsText_.set_name("login.terms_text");
  termsText_.get_style_context()->add_class("login-terms");
  const std::tuple<Gtk::Button*, Gtk::Label*, const char*> links[] = {
      {&termsLink_, &termsLinkText_, "terms"}, {&privacyLink_, &privacyLinkText_, "privacy"}};
  for (auto [button, text, which] : links) {
    button->set_name(std::string("login.") + which + "_link");
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("login-link");
    button->add(*text);
    // `which` is copied into the lambda, so openLink receives "terms" or "privacy".
    button->signal_clicked().connect([this, which = std::string(which)] { openLink(which); });
  }
  for (Gtk::Label* words : {&termsBefore_, &termsBetween_}) {
    words->set_line_wrap(true);
    words->set_xalign(0);
  }
  termsLine_.pack_start(termsBefore_, Gtk::PACK_SHRINK);
  termsLine_.pack_start(termsLink_, Gtk::PACK_SHRINK);
  privacyLine_.pack_start(termsBetween_, Gtk::PACK_SHRINK);
  privacyLine_.pack_start(privacyLink_, Gtk::PACK_SHRINK);
  termsText_.set_valign(Gtk::ALIGN_CENTER);
  termsText_.pack_start(termsLine_, Gtk::PACK_SHRINK);
  termsText_.pack_start(privacyLine_, Gtk::PACK_SHRINK);
  terms_.pack_start(termsBox_, Gtk::PACK_SHRINK);
  terms_.pack_start(termsText_, Gtk::PACK_EXPAND_WIDGET);
  // The terms row appears only in sign-up mode, through showState.
  terms_.set_no_show_all(true);

  // Named children let showState switch between the label and the spinner.
  submitFace_.add(submitLabel_, "label");
  submitFace_.add(submitSpinner_, "busy");
  submit_.add(submitFace_);
  // A fixed size keeps the button from changing width when the label turns into the spinner.
  submit_.set_size_request(150, 36);
  submit_.set_halign(Gtk::ALIGN_CENTER);
  submit_.get_style_context()->add_class("suggested-action");
  submit_.signal_clicked().connect([this] { spawn(state_.submitForm()); });
  switchMode_.set_relief(Gtk::RELIEF_NONE);
  switchMode_.get_style_context()->add_class("flat");
  switchMode_.set_halign(Gtk::ALIGN_CENTER);
  switchMode_.signal_clicked().connect([this] { switchMode(); });
  forgotLabel_.get_style_context()->add_class("login-forgot");
  forgot_.add(forgotLabel_);
  forgot_.set_relief(Gtk::RELIEF_NONE);
  forgot_.get_style_context()->add_class("flat");
  forgot_.set_halign(Gtk::ALIGN_CENTER);
  forgot_.set_no_show_all(true);
  forgot_.signal_clicked().connect([this] { spawn(state_.askForResetPassword()); });

  form_.set_margin_start(32);
  form_.set_margin_end(32);
  form_.set_margin_top(28);
  form_.set_margin_bottom(24);
  for (Gtk::Widget* row : std::initializer_list<Gtk::Widget*>{&icon_, &title_, &email_, &password_, &error_, &terms_,
                                                             &submit_, &switchMode_, &forgot_})
    form_.pack_start(*row, Gtk::PACK_SHRINK);
  overlay_.add(form_);
  overlay_.add_overlay(close_);
  content().pack_start(overlay_, Gtk::PACK_EXPAND_WIDGET);
  // The dialog's last row is the mode switch: a notice gets room below it, not over it.
  if (auto* notices = dynamic_cast<ui::SnackbarHost*>(content().get_parent()))
    notices->setMakesRoom(true);
  // applyTexts sets the texts and runs showState before show_all. show_all then skips every widget
  // marked no_show_all.
  applyTexts();
  content().show_all();
  // Both the form and opacity_ start at 0, so the first fade goes from 0 to 1.
  form_.set_opacity(0);
  fade(true, {});
  // The remembered e-mail and password arrive later, through the state's `changed` hook.
  spawn(state_.loadDefaultValues());
}

LoginDialog::~LoginDialog() {
  // The timer's callback captures this, so it must not fire after the dialog is gone.
  fadeTimer_.cancel();
}

// The constructor and the LocaleFollower member both call this, so every text is rebuilt in the
// current language.
void LoginDialog::applyTexts() {
  email_.setNames("login.email", tr("auth.login.email"));
  password_.setNames("login.password", tr("auth.login.password"));
  ui::setIconTooltip(close_, tr("auth.login.close"));
  ui::nameControl(close_, "login.close", tr("auth.login.close"));

  const TermsParts parts = splitTermsAgreement(tr("auth.signup.terms_agreement"));
  termsBefore_.set_text(parts.before);
  termsBetween_.set_text(parts.between);
  const std::pair<Gtk::Button*, Gtk::Label*> links[] = {{&termsLink_, &termsLinkText_},
                                                        {&privacyLink_, &privacyLinkText_}};
  const std::string linkTexts[] = {tr("auth.signup.terms_of_service"),
                                   tr("auth.signup.privacy_policy")};
  for (size_t i = 0; i < 2; ++i) {
    // Escaping the translated text first keeps a '<' or '&' in it from being read as markup inside
    // the <u> tags.
    links[i].second->set_markup("<u>" + Glib::Markup::escape_text(linkTexts[i]) + "</u>");
    ui::setAccessibleName(*links[i].first, linkTexts[i]);
  }
  ui::nameControl(termsBox_, "login.terms", tr("auth.signup.terms_of_service"));
  const std::string forgotText = tr("auth.login.forgot_password");
  forgotLabel_.set_markup("<u>" + Glib::Markup::escape_text(forgotText) + "</u>");
  ui::nameControl(forgot_, "login.forgot_password", forgotText);
  // Forgetting the shown mode makes showModeTexts apply the mode texts again in the new language.
  textsMode_.reset();
  showState();
}

void LoginDialog::showModeTexts() {
  const LoginMode mode = state_.mode();
  // showState runs after every change, so the mode texts are rebuilt only when the mode differs
  // from the one shown.
  if (textsMode_ == mode) return;
  textsMode_ = mode;
  const bool signIn = mode == LoginMode::signIn;
  icon_.set_from_icon_name(signIn ? "avatar-default-symbolic" : "contact-new-symbolic",
                           Gtk::ICON_SIZE_DIALOG);
  icon_.set_pixel_size(48);
  title_.set_text(tr(signIn ? "auth.login.title" : "auth.signup.title"));
  const std::string submitText = tr(signIn ? "auth.login.sign_in" : "auth.signup.submit");
  submitLabel_.set_text(submitText);
  ui::nameControl(submit_, "login.submit", submitText);
  const std::string switchText = tr(signIn ? "auth.login.no_account" : "auth.signup.has_account");
  switchMode_.set_label(switchText);
  ui::nameControl(switchMode_, "login.switch_mode", switchText);
}

void LoginDialog::showState() {
  // Every way into a mode (its button, a finished sign-up) ends here, so its texts follow.
  showModeTexts();
  showing_ = true;
  const bool signIn = state_.mode() == LoginMode::signIn;
  // Only a field whose text differs from the state is written.
  if (email_.text() != state_.email()) email_.setText(state_.email());
  if (password_.text() != state_.password()) password_.setText(state_.password());
  showing_ = false;
  email_.setError(state_.emailError());
  password_.setError(state_.passwordError());
  const auto& error = state_.errorText();
  error_.set_text(error.value_or(""));
  // An empty string still counts as an error value, so sendForm's "" leaves a visible but empty
  // label.
  error_.set_visible(error.has_value());
  terms_.set_visible(!signIn);
  // terms_ and forgot_ are no_show_all, so show_all never reached their children. They are shown
  // here so they appear once their row does.
  termsBox_.show();
  termsText_.show_all();
  forgot_.set_visible(signIn);
  forgotLabel_.show();
  const bool busy = state_.busy();
  // A stack shows only a child that is visible: the spinner first, then the switch to it.
  submitSpinner_.setRunning(busy);
  submitFace_.set_visible_child(busy ? "busy" : "label");
  // Submit stays clickable while busy, but submitForm returns at once when busy.
  switchMode_.set_sensitive(!busy);
  forgot_.set_sensitive(!busy);
}

void LoginDialog::switchMode() {
  if (state_.busy()) return;
  // The mode changes while the form is invisible. state_.switchMode calls `changed`, which
  // rebuilds the texts before the fade back in.
  fade(false, [this] {
    state_.switchMode();
    fade(true, {});
  });
}

void LoginDialog::fade(bool in, std::function<void()> then) {
  // Starting from the current opacity_ lets a fade begin where an interrupted one stopped.
  const double from = opacity_;
  const double to = in ? 1.0 : 0.0;
  auto steps = std::make_shared<int>(0);
  const int total = static_cast<int>(kFade / kFadeStep);
  fadeTimer_ = Timer::periodic(kFadeStep, [this, steps, total, from, to, then = std::move(then)]() mutable {
    const double t = std::min(1.0, double(++*steps) / total);
    // The fade eases by t squared. At tick 9 of 18, t is 0.5 and the eased value is 0.25, so a
    // fade in from 0 is at 0.25 opacity.
    const double eased = t * t;  // ease-in
    opacity_ = from + (to - from) * eased;
    form_.set_opacity(opacity_);
    if (t < 1.0) return;
    // The next step may start another fade, which replaces this timer and its captures.
    auto next = std::move(then);
    fadeTimer_.cancel();
    if (next) next();
  });
}

void LoginDialog::openLink(const std::string& which) {
  const std::string site = deploymentString("webSiteUrl");
  // The link is the deployment's "webSiteUrl" with "/terms" or "/privacy" added. Nothing opens
  // when there is no UrlOpener.
  const std::string url = site + (which == "terms" ? "/terms" : "/privacy");
  if (UrlOpener* opener = UrlOpener::instance()) spawn(opener->open(url));
}

Task<bool> runLoginDialog(LoginDialogState::Services services) {
  auto dialog = std::make_unique<LoginDialog>(std::move(services));
  // Only the state's close hook with true answers RESPONSE_OK; the close button answers
  // RESPONSE_CLOSE.
  const int response = co_await dialog->showAndWait();
  co_return response == Gtk::RESPONSE_OK;
}

}  // namespace corvelo
