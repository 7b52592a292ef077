/*
 * Loads and saves what the sign-in form remembers. The e-mail goes through the encrypted app
 * settings and the password through the given SecretStore. load prefers the secret store and reads
 * the legacy settings entry only when the store gave no password. rememberPassword writes only
 * when the stored secret differs.
 */
#include "lib/dialogs/login/remembered_login.h"

#include "lib/utils/app_setting.h"

namespace corvelo {

Task<RememberedLogin> RememberedLogin::load(SecretStore& secrets) {
  RememberedLogin values;
  values.email = co_await AppSetting::getUserEncStringConfig(kEmailKey, "");
  SecretStore::Lookup found = co_await secrets.lookup(kSecretKey);
  if (found.status == SecretStore::Status::Found) {
    values.password = found.secret;
    co_return values;
  }
  // Reached when the lookup found nothing or the store did not answer, so the legacy setting is
  // the only remaining source of the password.
  const bool legacy = co_await AppSetting::isConfigExist(kLegacyPasswordKey);
  if (!legacy) co_return values;
  values.password = co_await AppSetting::getUserEncStringConfig(kLegacyPasswordKey, "");
  // The password is copied into the store only when the store answered NotFound and the legacy
  // value is non-empty; with any other status the password is used for this opening only.
  if (found.status == SecretStore::Status::NotFound && !values.password.empty())
    co_await secrets.store(kSecretKey, kSecretLabel, values.password);
  // The legacy key is dropped whether or not the copy into the secret store took place.
  co_await AppSetting::removeUserConfig(kLegacyPasswordKey);
  co_return values;
}

Task<void> RememberedLogin::rememberEmail(std::string email) {
  co_await AppSetting::setUserEncStringConfig(kEmailKey, email);
}

Task<bool> RememberedLogin::rememberPassword(SecretStore& secrets, std::string password) {
  // An empty password clears the stored secret, and the result is whatever remove reports.
  if (password.empty()) co_return co_await secrets.remove(kSecretKey);
  // A lookup never asks the user anything; a store may (a keyring to create or unlock), so
  // only a changed password is stored.
  SecretStore::Lookup found = co_await secrets.lookup(kSecretKey);
  if (found.status == SecretStore::Status::Found && found.secret == password) co_return true;
  co_return co_await secrets.store(kSecretKey, kSecretLabel, password);
}

}  // namespace corvelo
