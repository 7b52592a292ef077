#include "common/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace private_files {
namespace {

// Below this depth a tree is not ours to walk (nothing the app makes is nested deeper).
constexpr int kTreeDepth = 6;

// Closes a descriptor when the scope ends.
struct Descriptor {
  int fd;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

int openNodeAt(int folderFd, const char* name) {
  return ::openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// A descriptor opened with O_PATH takes no fchmod; its entry in /proc names the very inode
// it holds, so the change cannot land on anything swapped in at the name meanwhile.
bool changeMode(int nodeFd, unsigned mode) {
  const std::string self = "/proc/self/fd/" + std::to_string(nodeFd);
  return ::fchmodat(AT_FDCWD, self.c_str(), mode, 0) == 0;
}

unsigned allowedMode(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return kFolderMode;
  if (S_ISREG(info.st_mode)) return kFileMode;
  return 0;
}

bool narrowNodeAs(int nodeFd, const struct stat& info) {
  const unsigned allowed = allowedMode(info);
  if (allowed == 0 || info.st_uid != ::geteuid()) return false;
  const unsigned mode = info.st_mode & 07777;
  const unsigned narrowed = mode & allowed;
  return narrowed != mode && changeMode(nodeFd, narrowed);
}

bool skipped(const std::vector<std::string>& skip, const char* name) {
  return std::find(skip.begin(), skip.end(), name) != skip.end();
}

// The entries of the folder open at folderFd (which this call takes over), and below.
int narrowBelow(int folderFd, int depth, const std::vector<std::string>& skip) {
  DIR* folder = ::fdopendir(folderFd);
  if (!folder) {
    ::close(folderFd);
    return 0;
  }
  int changed = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || skipped(skip, entry->d_name)) continue;
    Descriptor node(openNodeAt(::dirfd(folder), entry->d_name));
    struct stat info {};
    if (node.fd < 0 || ::fstat(node.fd, &info) != 0) continue;
    if (narrowNodeAs(node.fd, info)) ++changed;
    if (!S_ISDIR(info.st_mode) || depth >= kTreeDepth) continue;
    // Opened from the node already held, so the walk goes into that folder and no other.
    const int inner = ::openat(node.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inner >= 0) changed += narrowBelow(inner, depth + 1, {});
  }
  ::closedir(folder);
  return changed;
}

}  // namespace

int openNode(const std::string& path) {
  return openNodeAt(AT_FDCWD, path.c_str());
}

bool narrowNode(int nodeFd) {
  struct stat info {};
  return ::fstat(nodeFd, &info) == 0 && narrowNodeAs(nodeFd, info);
}

bool isPrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  Descriptor node(openNodeAt(AT_FDCWD, path.c_str()));
  struct stat info {};
  if (node.fd < 0 || ::fstat(node.fd, &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ensurePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  const bool created = ::mkdir(path.c_str(), kFolderMode) == 0;
  if (!created && errno != EEXIST) return false;
  Descriptor node(openNodeAt(AT_FDCWD, path.c_str()));
  struct stat info {};
  if (node.fd < 0 || ::fstat(node.fd, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  // A new folder gets the owner's bits the umask may have taken; an old one is only narrowed.
  if (created)
    changeMode(node.fd, kFolderMode);
  else
    narrowNodeAs(node.fd, info);
  return true;
}

int makeFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  std::filesystem::path prefix;
  for (const auto& part : std::filesystem::path(path)) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kFolderMode) == 0) {
      Descriptor made(openNodeAt(AT_FDCWD, prefix.c_str()));
      if (made.fd >= 0) changeMode(made.fd, kFolderMode);
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  Descriptor node(openNodeAt(AT_FDCWD, path.c_str()));
  struct stat info {};
  if (node.fd < 0 || ::fstat(node.fd, &info) != 0) return errno;
  if (S_ISLNK(info.st_mode)) {
    // A folder the user keeps elsewhere and links to is used, its mode left to the user.
    struct stat target {};
    return ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? 0 : ENOTDIR;
  }
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  narrowNodeAs(node.fd, info);
  return 0;
}

int openForWriting(const std::string& path, int extraFlags, unsigned mode) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags;
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    ::fchmod(fd, mode);
    return fd;
  }
  if (errno != EEXIST || (extraFlags & O_EXCL)) return -1;
  // Without O_NONBLOCK a FIFO planted at the name would hold the open until a reader came.
  fd = ::open(path.c_str(), flags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const unsigned current = info.st_mode & 07777;
  if ((current & mode) != current) ::fchmod(fd, current & mode);
  return fd;
}

bool writeWholeFile(const std::string& path, const std::string& text, unsigned mode) {
  const int fd = openForWriting(path, O_TRUNC, mode);
  if (fd < 0) return false;
  errno = 0;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A short write leaves its errno (or none: a full disk may answer 0), kept past the close.
  const int error = written == text.size() ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = ::close(fd) == 0;
  if (error != 0) errno = error;
  return written == text.size() && closed;
}

int readRegularFile(const std::string& path, std::string& text, const ReadLimits& limits) {
  text.clear();
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (limits.noFollow ? O_NOFOLLOW : 0);
  Descriptor file(::open(path.c_str(), flags));
  if (file.fd < 0) return errno;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  if (!limits.headOnly && static_cast<std::size_t>(info.st_size) > limits.maxBytes) return EFBIG;
  text.reserve(std::min(static_cast<std::size_t>(info.st_size), limits.maxBytes));
  char buffer[65536];
  for (;;) {
    // One byte past the bound tells a file that grew since the fstat from one that did not.
    const std::size_t room = limits.maxBytes + (limits.headOnly ? 0 : 1) - text.size();
    if (room == 0) return 0;
    const ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      text.clear();
      return error;
    }
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limits.maxBytes) {
      text.clear();
      text.shrink_to_fit();
      return EFBIG;
    }
  }
}

std::string describeReadFailure(const std::string& path, int error) {
  switch (error) {
    case EINVAL:
      return path + ": not a regular file";
    case EFBIG:
      return path + ": larger than expected";
    case ELOOP:
      return path + ": a link stands there";
    default:
      return path + ": " + std::strerror(error);
  }
}

bool narrow(const std::string& path) {
  Descriptor node(openNodeAt(AT_FDCWD, path.c_str()));
  return node.fd >= 0 && narrowNode(node.fd);
}

int narrowTree(const std::string& folder, const std::vector<std::string>& skip) {
  const int changed = narrow(folder) ? 1 : 0;
  // A folder the user keeps elsewhere and links to (a synced folder, the music) is the user's
  // to set: the walk goes through no link, at its top no more than below.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return folderFd < 0 ? changed : changed + narrowBelow(folderFd, 1, skip);
}

}  // namespace private_files
