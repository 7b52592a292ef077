#include "lib/screens/file_crusher/shred_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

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
  // The same block repeated: one large write carries many of them, not one call per block.
  constexpr int64_t kBlocksPerWrite = 1024;
  std::vector<uint8_t> run(static_cast<size_t>(std::min(count, kBlocksPerWrite) * kBlockSize));
  for (size_t at = 0; at < run.size(); at += block.size())
    std::copy(block.begin(), block.end(), run.begin() + static_cast<std::ptrdiff_t>(at));
  int64_t offset = first * kBlockSize;
  const int64_t end = (first + count) * kBlockSize;
  while (offset < end) {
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
