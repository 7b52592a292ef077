#include "runner/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace private_folder {

bool isPrivate(const std::string& path) {
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ensure(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!isPrivate(path)) return false;
  // One made readable by an earlier version (or a wide umask) is narrowed: logs name hosts.
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && (info.st_mode & 07777) != 0700) ::chmod(path.c_str(), 0700);
  return true;
}

std::string runtimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && isPrivate(runtime)) {
    const std::string folder = std::string(runtime) + "/corvelo";
    if (ensure(folder)) return folder;
  }
  const std::string folder = "/tmp/corvelo-" + std::to_string(::geteuid());
  return ensure(folder) ? folder : "";
}

std::string choose(const std::string& preferred, const std::string& fallbackName) {
  if (ensure(preferred)) return preferred;
  const std::string runtime = runtimeFolder();
  if (runtime.empty()) return "";
  const std::string fallback = runtime + "/" + fallbackName;
  return ensure(fallback) ? fallback : "";
}

int openForWriting(const std::string& path, int extraFlags, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, mode);
  if (fd >= 0) ::fchmod(fd, mode);
  return fd;
}

}  // namespace private_folder
