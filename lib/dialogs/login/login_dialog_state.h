#pragma once
// The login dialog's behaviour: sign-in and sign-up with the hosted account backend, the
// fall-back to the legacy account server for addresses the backend does not know, and the
// password reset. No widgets: the view shows the fields, error text and busy state and hands
// the user's actions here; what the dialog asks of its surroundings goes through Hooks.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/secret_store.h"

namespace corvelo {

class AuthService;
class OldVersionAppAuthService;

enum class LoginMode { signIn, signUp };

enum class LoginNoticeKind { success, error };

struct LoginNotice {
  LoginNoticeKind kind = LoginNoticeKind::error;
  std::string title;
  std::string message;
};

class LoginDialogState {
 public:
  struct Services {
    AuthService* auth = nullptr;     // none: the process's
    SecretStore* secrets = nullptr;  // none: the desktop's
    // A legacy service for one request; none: one on the built-in legacy host.
    std::function<std::unique_ptr<OldVersionAppAuthService>()> legacy;
  };
  struct Hooks {
    std::function<void()> changed;
    std::function<void(bool result)> close;
    std::function<void(const LoginNotice&)> notice;
    // The reset confirmation: true to go on.
    std::function<Task<bool>()> confirmReset;
    // The sign-up success alert; ends when its button was pressed.
    std::function<Task<void>()> signUpSucceeded;
  };

  LoginDialogState(Services services, Hooks hooks);
  ~LoginDialogState();

  // The remembered e-mail and password into the fields the user has not typed into yet (the
  // secret store may answer only after the first keystrokes).
  Task<void> loadDefaultValues();

  LoginMode mode() const { return mode_; }
  bool busy() const { return busy_; }
  // None: no error line; "" shows an empty one.
  const std::optional<std::string>& errorText() const { return errorText_; }
  bool termsAccepted() const { return termsAccepted_; }
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }
  // The fields' validation messages after a submit ("" when the field is fine).
  const std::string& emailError() const { return emailError_; }
  const std::string& passwordError() const { return passwordError_; }

  // What the user typed.
  void setEmail(std::string email);
  void setPassword(std::string password);
  void setTermsAccepted(bool accepted);
  // Toggles the mode and clears the error (the view runs the fade around it); not while busy.
  void switchMode();

  static std::string validateEmail(const std::string& email);
  static std::string validatePassword(const std::string& password);

  Task<void> submitForm();
  Task<void> askForResetPassword();

  // 2: wrong password on the legacy server, -1: its upgrade failed, anything else: go on
  // (1 when the answer carries no integer type or the request fails).
  Task<int> checkOldUserStatus(std::string email, std::string password);
  static std::string localizedErrorMessage(const std::exception& error);

 private:
  // The account request of a submitted form, up to its error text, alert or close.
  Task<void> sendForm(std::string email, std::string password, LoginMode mode);
  // Remembers the password and says so when the keyring did not keep it; outlives the dialog.
  static Task<void> rememberPassword(SecretStore& keyring, std::string password,
                                     std::function<void(const LoginNotice&)> tell);
  Task<void> resetPassword();
  AuthService& auth() const;
  SecretStore& secrets() const;
  std::unique_ptr<OldVersionAppAuthService> legacyService() const;
  void changed() const;
  void notice(const LoginNotice& notice) const;

  Services services_;
  Hooks hooks_;
  LoginMode mode_ = LoginMode::signIn;
  bool busy_ = false;
  std::optional<std::string> errorText_;
  bool termsAccepted_ = false;
  std::string email_;
  std::string password_;
  std::string emailError_;
  std::string passwordError_;
  bool emailTyped_ = false;
  bool passwordTyped_ = false;
  Lifetime lifetime_;
};

}  // namespace corvelo
