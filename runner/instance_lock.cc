/*
 * Opens each candidate lock file as a regular file and flocks it exclusively without waiting. If
 * another process holds any one of them, the locks taken so far are dropped, so the caller never
 * keeps a partial set.
 */
#include "runner/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/private_files.h"

namespace instance_lock {
namespace {

// O_NOFOLLOW makes a link at the name fail the open; O_NONBLOCK keeps a FIFO from blocking it.
constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int onlyRegular(int fd) {
  struct stat info {};
  if (fd == -1) return -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
  ::close(fd);
  errno = EINVAL;
  return -1;
}

}  // namespace

int open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  // Only permission or read-only failures fall back to a read-only open.
  if (fd == -1 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    const int cannotWrite = errno;
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
    // Nothing to open read-only: why it could not be made says more.
    if (fd == -1 && errno == ENOENT) errno = cannotWrite;
  }
  return onlyRegular(fd);
}

Taken take(const std::vector<std::string>& paths) {
  Taken taken;
  std::vector<std::string> tried;
  for (const auto& path : paths) {
    // Skipping a repeated path matters: a second flock on the same file from a new descriptor
    // would fail with EWOULDBLOCK against our own lock.
    if (path.empty() || std::find(tried.begin(), tried.end(), path) != tried.end()) continue;
    tried.push_back(path);
    const int fd = open(path);
    const int error = fd == -1 ? errno : (::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno);
    if (error == 0) {
      taken.descriptors.push_back(fd);
      continue;
    }
    if (fd != -1) ::close(fd);
    // EWOULDBLOCK alone means another holder; other errors just add to the reason.
    if (error == EWOULDBLOCK) {
      release(taken);
      taken.state = Taken::State::HeldByAnother;
      return taken;
    }
    taken.reason +=
        (taken.reason.empty() ? "" : "; ") + private_files::describeReadFailure(path, error);
  }
  if (tried.empty()) taken.reason = "no folder of the user's can hold a lock";
  // For example, {"", "a", "a"} tries only "a".
  taken.state = taken.descriptors.empty() ? Taken::State::NotTaken : Taken::State::Held;
  return taken;
}

void release(Taken& taken) {
  for (const int fd : taken.descriptors) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  taken.descriptors.clear();
}

}  // namespace instance_lock
