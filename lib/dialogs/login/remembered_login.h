#pragma once
// What the sign-in form remembers between openings: the e-mail of the last submitted form in
// the encrypted setting `last_login_email`, and its password in the desktop's secret store
// only, never in the settings. A password an earlier version kept in the encrypted setting
// `last_login_password` moves into the secret store at the next opening and leaves the
// settings either way.

#include <string>

#include "lib/core/async/task.h"
#include "lib/core/secret_store.h"

namespace corvelo {

struct RememberedLogin {
  static constexpr const char* kEmailKey = "last_login_email";
  static constexpr const char* kLegacyPasswordKey = "last_login_password";
  static constexpr const char* kSecretKey = "login_password";
  static constexpr const char* kSecretLabel = "Corvelo sign-in password";

  std::string email;
  std::string password;

  static Task<RememberedLogin> load(SecretStore& secrets);
  static Task<void> rememberEmail(std::string email);
  // True when the secret store holds the password afterwards (nothing is stored again when it
  // holds it already); false where no secret store answers or it refused, and then the
  // password is not remembered.
  static Task<bool> rememberPassword(SecretStore& secrets, std::string password);
};

}  // namespace corvelo
