#include "lib/utils/private_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvelo {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Below this depth a tree is not ours to walk (nothing the app makes is nested deeper).
constexpr int kTreeDepth = 6;

// The entries below folder, leaving out those named in `skip` (its own entries only).
int tightenBelow(const fs::path& folder, int depth, const std::vector<std::string>& skip) {
  int changed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (std::find(skip.begin(), skip.end(), path.filename().string()) != skip.end()) continue;
    if (tightenPath(path)) ++changed;
    if (depth < kTreeDepth && it->is_directory(ec) && !it->is_symlink(ec))
      changed += tightenBelow(path, depth + 1, {});
  }
  return changed;
}

}  // namespace

void makePrivateFolder(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  for (const auto& path : missing) {
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      fail("cannot create the folder", path, errno);
    // The umask may have taken the owner's own bits.
    ::chmod(path.c_str(), kPrivateFolderMode);
  }
  if (!fs::is_directory(folder, ec)) fail("cannot create the folder", folder, ENOTDIR);
  tightenPath(folder);
}

bool createPrivateFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail("cannot create the file", file, errno);
  }
  const int changed = ::fchmod(fd, kPrivateFileMode);
  const int error = errno;
  ::close(fd);
  if (changed != 0) fail("cannot set the mode of", file, error);
  return true;
}

bool tightenPath(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  unsigned wanted;
  if (S_ISDIR(info.st_mode))
    wanted = kPrivateFolderMode;
  else if (S_ISREG(info.st_mode))
    wanted = kPrivateFileMode;
  else
    return false;
  if ((info.st_mode & 07777) == wanted) return false;
  return ::chmod(path.c_str(), wanted) == 0;
}

int tightenTree(const fs::path& folder, const std::vector<std::string>& readable) {
  return (tightenPath(folder) ? 1 : 0) + tightenBelow(folder, 1, readable);
}

}  // namespace corvelo
