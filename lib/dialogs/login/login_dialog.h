#pragma once
// The login dialog: e-mail and password, sign-in or sign-up (with the terms consent), the
// forgot-password button and a close button. It closes with true after a successful sign-in
// and with false through its close button; a sign-up never closes it.
//
//   bool signedIn = co_await runLoginDialog();

#include <gtkmm.h>

#include <optional>

#include "lib/core/async/timer.h"
#include "lib/dialogs/login/login_dialog_state.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/locale_follower.h"
#include "lib/ui/modal_dialog.h"
#include "lib/ui/progress.h"
#include "lib/ui/validated_field.h"

namespace corvelo {

class LoginDialog : public ui::ModalDialog {
 public:
  explicit LoginDialog(LoginDialogState::Services services = {});
  ~LoginDialog() override;

  void applyTexts();
  LoginDialogState& state() { return state_; }

  // The terms text cut at its markers: before the terms link, between the two links.
  struct TermsParts {
    std::string before;
    std::string between;
  };
  static TermsParts splitTermsAgreement(const std::string& text);

 private:
  void showState();
  // The icon, title and buttons of the state's mode.
  void showModeTexts();
  void switchMode();
  void fade(bool in, std::function<void()> then);
  void openLink(const std::string& which);

  LoginDialogState state_;
  Gtk::Overlay overlay_;
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 12};
  ui::IconButton close_{"window-close-symbolic", 16};
  Gtk::Image icon_;
  Gtk::Label title_;
  ui::ValidatedField email_;
  ui::ValidatedField password_;
  Gtk::Label error_;
  Gtk::Box terms_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::CheckButton termsBox_;
  // The agreement's words and its two links, each link a button of its own, one line with
  // each link: a label's links have accessibles that outlive the label in the desktop's
  // bridge, which then hands every new accessibility client freed objects.
  Gtk::Box termsText_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box termsLine_{Gtk::ORIENTATION_HORIZONTAL, 4}, privacyLine_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label termsBefore_, termsBetween_;
  Gtk::Button termsLink_, privacyLink_;
  Gtk::Label termsLinkText_, privacyLinkText_;
  Gtk::Button submit_;
  Gtk::Stack submitFace_;
  Gtk::Label submitLabel_;
  ui::ProgressIndicator submitSpinner_{18};
  Gtk::Button switchMode_;
  Gtk::Button forgot_;
  Gtk::Label forgotLabel_;
  Timer fadeTimer_;
  double opacity_ = 0;
  bool showing_ = false;  // the view writes its own fields
  std::optional<LoginMode> textsMode_;  // the mode the texts shown belong to
  ui::LocaleFollower texts_{[this] { applyTexts(); }};
};

// Opens the dialog and answers true after a successful sign-in.
Task<bool> runLoginDialog(LoginDialogState::Services services = {});

}  // namespace corvelo
