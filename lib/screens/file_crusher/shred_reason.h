#pragma once

#include <exception>
#include <string>

namespace corvelo::shred {

// Why a path could not be shredded or removed: a translation key of the shredder's own, or
// else the system's error number. Made on a worker, worded on the main loop.
struct Reason {
  std::string key;
  int error = 0;
};

// The key for the error numbers a user meets (no permission, busy, read-only file system,
// gone), else the number itself.
Reason reasonForErrno(int error);
// The reason an exception of the shredder's file operations carries.
Reason reasonOf(const std::exception& error);
// The reason in the app's language, or the system's description of the error.
std::string reasonText(const Reason& reason);

}  // namespace corvelo::shred
