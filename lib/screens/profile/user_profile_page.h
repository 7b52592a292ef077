#pragma once
// The user profile's behaviour: who is signed in (read from the account service at every
// build), sign-in through the login dialog, sign-out, and the password, e-mail and account
// changes. No widgets: the view shows the panel and rows, runs the form dialogs with the
// validators below and hands the validated values here.

#include <functional>
#include <optional>
#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"

namespace corvelo {

class AuthService;

enum class ProfileNoticeKind { success, error };

struct ProfileNotice {
  ProfileNoticeKind kind = ProfileNoticeKind::error;
  std::string title;
  std::string message;
};

class UserProfilePage {
 public:
  struct Hooks {
    std::function<void()> rebuild;
    // The login dialog; true after a sign-in.
    std::function<Task<bool>()> openLogin;
    // The sign-out question; true to sign out.
    std::function<Task<bool>()> confirmSignOut;
    // Opens the loading dialog with its message; the answer closes it, and may be called
    // after the page has gone.
    std::function<std::function<void()>(const std::string& message)> showLoading;
    // Neither of these two may depend on the page: the deletion's notices and its return to
    // the home page come after the settings dialog has gone.
    std::function<void(const ProfileNotice&)> notice;
    // Closes every page and dialog and shows the home page anew.
    std::function<void()> showRootAnew;
  };

  explicit UserProfilePage(Hooks hooks, AuthService* auth = nullptr);
  ~UserProfilePage();

  bool signedIn() const;
  // The signed-in user's e-mail; none when nobody is signed in or the user has none.
  std::optional<std::string> email() const;
  // The panel's line: the e-mail, or the signed-out text.
  std::string userText() const;

  Task<void> showToLoginORRegister();
  // Asks, then signs out. A sign-out always ends the session on this device, also when the
  // backend cannot be reached.
  Task<void> showLogoutConfirmation();
  // The operations behind the three forms, with their values already validated.
  Task<void> changePassword(std::string currentPassword, std::string newPassword);
  Task<void> changeEmail(std::string password, std::string newEmail);
  Task<void> deleteAccount(std::string password);

  // The form fields' checks: the error line's text, "" when the value is fine.
  static std::string validateRequiredPassword(const std::string& password);
  static std::string validateNewPassword(const std::string& password);
  static std::string validateConfirmation(const std::string& confirmation, const std::string& newPassword);
  static std::string validateNewEmail(const std::string& email);

 private:
  // One change behind the loading dialog: its message, the notice when it is done and, when
  // a refusal (an answer of false) is shown at all, the notice then.
  struct AccountChange {
    std::string loadingKey;
    std::string doneKey;
    std::string refusedKey;
  };
  Task<void> runAccountChange(AccountChange change, std::function<Task<bool>()> request);
  AuthService& auth() const;
  void rebuild() const;

  Hooks hooks_;
  AuthService* auth_;
  Lifetime lifetime_;
};

}  // namespace corvelo
