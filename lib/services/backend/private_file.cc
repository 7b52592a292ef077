/*
 * Keeps secret files owner-only. Writes go through a temporary sibling that is filled, fsynced and
 * renamed into place. Reads narrow the permissions first and refuse links, and removal reports
 * whether the file is gone.
 */
#include "lib/services/backend/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/private_files.h"

namespace corvelo {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

void writePrivateFile(const std::filesystem::path& path, const std::string& content) {
  std::error_code ec;
  // Directory creation errors are ignored here; a missing folder then shows up as mkstemp's
  // failure.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string tmp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // mkstemp creates the file with mode 0600
  if (fd < 0) fail("cannot create", tmp);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // An interrupted write is retried, and short writes advance done and loop for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close and unlink, which may overwrite it, so fail reports the
      // write's own error.
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = saved;
      fail("cannot write", tmp);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = saved;
    fail("cannot finish", tmp);
  }
  ::close(fd);
  // rename replaces path in one step on the same filesystem, which the sibling temporary name
  // ensures.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    fail("cannot rename to", path);
  }
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& path) {
  // Narrowed first when others may read it; a link at the name is neither narrowed nor read.
  private_files::narrow(path.string());
  std::string text;
  const int error = private_files::readRegularFile(path.string(), text, {.noFollow = true});
  if (error == ENOENT) return std::nullopt;
  if (error != 0) throw std::runtime_error(private_files::describeReadFailure(path.string(), error));
  return text;
}

bool removePrivateFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // Success is judged by absence afterwards, so a file that was already missing also returns true.
  return !std::filesystem::exists(path, ec);
}

}  // namespace corvelo
