#include "lib/screens/file_crusher/shred_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvelo::shred {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ShredTarget::ShredTarget(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    if (errno == ELOOP) throw Refused("a symbolic link");
    fail("open");
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::system_error(error, std::generic_category(), "fstat");
  }
  const char* refusal = nullptr;
  if (!S_ISREG(info.st_mode))
    refusal = "not a regular file";
  else if (info.st_nlink > 1)
    refusal = "a file with other hard links";
  if (refusal) {
    ::close(fd_);
    fd_ = -1;
    throw Refused(refusal);
  }
  // Writes go straight to the blocks; the descriptor need not stay non-blocking.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  length_ = info.st_size;
}

ShredTarget::~ShredTarget() {
  if (fd_ >= 0) ::close(fd_);
}

void ShredTarget::writeBlocks(int64_t first, int64_t count, const Block& block) {
  for (int64_t c = first; c < first + count; ++c) {
    size_t done = 0;
    while (done < block.size()) {
      ssize_t n = ::pwrite(fd_, block.data() + done, block.size() - done,
                           static_cast<off_t>(c * kBlockSize + static_cast<int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write");
      done += static_cast<size_t>(n);
    }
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
