#include "lib/screens/file_crusher/shred_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace corvelo::shred {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ShredTarget::ShredTarget(int folder, std::string name, const Identity& listed)
    : name_(std::move(name)) {
  folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (folder_ < 0) fail("dup");
  found_ = ::openat(folder_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  try {
    if (found_ < 0) fail("open");
    identity_ = listed;
    openForWriting();
  } catch (...) {
    // No destructor runs for an object that was never made.
    if (reader_ >= 0) ::close(reader_);
    if (found_ >= 0) ::close(found_);
    ::close(folder_);
    throw;
  }
}

// Opens the name again, without following a link and without blocking on a FIFO, and answers
// the descriptor only when it is the file that was checked.
int ShredTarget::reopen(int access) const {
  int fd = ::openat(folder_, name_.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(identityOf(info) == identity_)) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

// The name goes from its folder once the file is overwritten: a folder the user may not
// change (or a sticky one whose owner is another) would keep the overwritten file, so such
// a file is left as it is.
void ShredTarget::checkFolderLetsItGo(const struct stat& file) const {
  if (::faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) fail("open");
    throw Refused("file_crusher.reason.folder_read_only");
  }
  struct stat folder {};
  if (::fstat(folder_, &folder) != 0) fail("fstat");
  const uid_t user = ::geteuid();
  if ((folder.st_mode & S_ISVTX) && user != 0 && folder.st_uid != user && file.st_uid != user)
    throw Refused("file_crusher.reason.folder_read_only");
}

void ShredTarget::openForWriting() {
  struct stat info {};
  if (::fstat(found_, &info) != 0) fail("fstat");
  if (!(identityOf(info) == identity_)) throw Refused("file_crusher.reason.changed");
  if (S_ISLNK(info.st_mode)) throw Refused("file_crusher.reason.link");
  if (!S_ISREG(info.st_mode)) throw Refused("file_crusher.reason.not_regular");
  if (info.st_nlink > 1) throw Refused("file_crusher.reason.hard_links");
  checkFolderLetsItGo(info);
  mode_ = info.st_mode & 07777;
  length_ = info.st_size;
  fd_ = reopen(O_WRONLY);
  if (fd_ < 0 && errno == EACCES && info.st_uid == ::geteuid() && !(mode_ & S_IWUSR)) {
    // The owner may change the mode of a file it can only read; the write opens after that.
    reader_ = reopen(O_RDONLY);
    if (reader_ < 0 || ::fchmod(reader_, mode_ | S_IWUSR) != 0) {
      errno = EACCES;
      fail("open");
    }
    madeWritable_ = true;
    fd_ = reopen(O_WRONLY);
    if (fd_ < 0) {
      int error = errno;
      restoreMode();
      errno = error;
    }
  }
  if (fd_ < 0) fail("open");
  // Writes go straight to the blocks; the descriptor need not stay non-blocking.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

ShredTarget::~ShredTarget() {
  if (fd_ >= 0) ::close(fd_);
  if (reader_ >= 0) ::close(reader_);
  if (found_ >= 0) ::close(found_);
  ::close(folder_);
}

void ShredTarget::remove() {
  struct stat info {};
  if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail("fstatat");
  if (!(identityOf(info) == identity_)) throw Refused("file_crusher.reason.changed");
  if (::unlinkat(folder_, name_.c_str(), 0) != 0) fail("unlink");
}

void ShredTarget::restoreMode() {
  struct stat info {};
  if (!madeWritable_ || ::fstat(reader_, &info) != 0 || info.st_nlink == 0) return;
  if (::fchmod(reader_, mode_) == 0) madeWritable_ = false;
}

void ShredTarget::writeBlocks(int64_t first, int64_t count, const Block& block,
                              const std::atomic<bool>* stop) {
  // The same block repeated: one large write carries many of them, not one call per block.
  constexpr int64_t kBlocksPerWrite = 1024;
  std::vector<uint8_t> run(static_cast<size_t>(std::min(count, kBlocksPerWrite) * kBlockSize));
  for (size_t at = 0; at < run.size(); at += block.size())
    std::copy(block.begin(), block.end(), run.begin() + static_cast<std::ptrdiff_t>(at));
  int64_t offset = first * kBlockSize;
  const int64_t end = (first + count) * kBlockSize;
  while (offset < end) {
    if (stop && stop->load()) return;
    // After a short write the next one starts mid-block: at the same place in the run.
    const int64_t phase = offset % kBlockSize;
    const int64_t size = static_cast<int64_t>(run.size());
    const size_t want = static_cast<size_t>(std::min(end - offset, size - phase));
    ssize_t n = ::pwrite(fd_, run.data() + phase, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write");
    offset += n;
  }
}

void ShredTarget::sync() {
  if (::fdatasync(fd_) != 0) fail("fdatasync");
}

void ShredTarget::close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("close");
}

}  // namespace corvelo::shred
