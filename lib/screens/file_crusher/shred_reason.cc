/*
 * Turns the error numbers and exceptions of the shredder's file operations into a Reason, and a
 * Reason into text for the user. A Refused carries its own key, a system_error goes through
 * reasonForErrno, and any other exception becomes EIO.
 */
#include "lib/screens/file_crusher/shred_reason.h"

#include <cerrno>
#include <system_error>

#include "lib/screens/file_crusher/shred_file.h"
#include "lib/utils/app_translations.h"

namespace corvelo::shred {

Reason reasonForErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return {"file_crusher.reason.permission_denied", error};
    case ETXTBSY:
    case EBUSY:
      return {"file_crusher.reason.busy", error};
    case EROFS:
      return {"file_crusher.reason.read_only_file_system", error};
    case ENOENT:
      return {"file_crusher.reason.missing", error};
    case ESTALE:  // what the walk says of a name that now stands for another file or a link
      return {"file_crusher.reason.changed", error};
    default:
      // Any other number keeps an empty key, so reasonText words it by the system's own message.
      return {"", error};
  }
}

Reason reasonOf(const std::exception& error) {
  if (auto* refused = dynamic_cast<const Refused*>(&error)) return {refused->key(), 0};
  if (auto* system = dynamic_cast<const std::system_error*>(&error))
    return reasonForErrno(system->code().value());
  return {"", EIO};
}

std::string reasonText(const Reason& reason) {
  if (!reason.key.empty()) return tr(reason.key);
  return std::generic_category().message(reason.error);
}

}  // namespace corvelo::shred
