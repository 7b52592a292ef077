#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/screens/file_crusher/shred_levels.h"

namespace corvelo::shred {

// A path the shredder leaves alone: a link, a special file, a file with other names.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One regular file opened for overwriting in place. Opened without following a link and
// without blocking on a FIFO, then checked on the open descriptor itself, so nothing can be
// swapped in between the check and the writes. Blocking: run it on a worker.
class ShredTarget {
 public:
  // Throws Refused for anything but a regular file with one name, std::system_error when the
  // file cannot be opened.
  explicit ShredTarget(const std::string& path);
  ~ShredTarget();
  ShredTarget(const ShredTarget&) = delete;
  ShredTarget& operator=(const ShredTarget&) = delete;

  int64_t length() const { return length_; }
  // Writes `count` copies of the block from block `first` on, over the file's own blocks.
  void writeBlocks(int64_t first, int64_t count, const Block& block);
  // Makes the pass reach the disk.
  void sync();
  // Closes, reporting a failed close.
  void close();

 private:
  int fd_ = -1;
  int64_t length_ = 0;
};

}  // namespace corvelo::shred
