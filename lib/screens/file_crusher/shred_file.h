#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/screens/file_crusher/shred_levels.h"

namespace corvelo::shred {

// A path the shredder leaves alone: a link, a special file, a file with other names. Carries
// the translation key of the reason.
class Refused : public std::runtime_error {
 public:
  explicit Refused(const std::string& key) : std::runtime_error(key) {}
  std::string key() const { return what(); }
};

// One regular file opened for overwriting in place. The name is looked up without following a
// link and checked; every later open must find that same file, so nothing can be swapped in
// between the check and the writes. A read-only file of the user's own is made
// writable for the overwrite, as a shredding tool's force option does. Blocking: run it on a
// worker.
class ShredTarget {
 public:
  // Throws Refused for anything but a regular file with one name, std::system_error when the
  // file cannot be opened for writing.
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
  // Gives a file that is still there the mode it had before it was made writable.
  void restoreMode();

 private:
  void openForWriting(const std::string& path);
  int reopen(const std::string& path, int access) const;

  int found_ = -1;   // the file as checked (O_PATH)
  int reader_ = -1;  // a read-only file opened to change its mode
  int fd_ = -1;
  int64_t length_ = 0;
  mode_t mode_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool madeWritable_ = false;
};

}  // namespace corvelo::shred
