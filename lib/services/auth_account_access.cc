/*
 * Builds the AccountAccess pair from the AuthService singleton. The first function reports ready
 * once initialization has either succeeded or failed; the second gives the signed-in user's id, or
 * nothing.
 */
#include "lib/services/auth_account_access.h"

#include "lib/services/auth_service.h"

namespace corvelo {

ServerCoreManager::AccountAccess authServiceAccountAccess() {
  return {[] {
            const AuthService& auth = AuthService::instance();
            return auth.isInitialized() || auth.initializeFailed();
          },
          []() -> std::optional<std::string> {
            std::optional<BackendUser> user = AuthService::instance().currentUser();
            if (!user) return std::nullopt;
            return user->id;
          }};
}

}  // namespace corvelo
