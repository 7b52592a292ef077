#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/screens/file_crusher/shred_levels.h"
#include "lib/screens/file_crusher/shred_walk.h"

namespace corvelo::shred {

// A path the shredder leaves alone: a link, a special file, a file with other names. Carries
// the translation key of the reason.
class Refused : public std::runtime_error {
 public:
  explicit Refused(const std::string& key) : std::runtime_error(key) {}
  std::string key() const { return what(); }
};

// One regular file opened for overwriting in place, by its name in an open folder. The name is
// looked up without following a link and must still be the file that was listed; every later
// open must find that same file, so nothing can be swapped in between the check and the
// writes. The folder must let the file be deleted before a byte is overwritten. A read-only
// file of the user's own is made writable for the overwrite, as a shredding tool's force
// option does. Blocking: run it, and let go of the last copy, on a worker, since the close
// after the delete is when the system frees the file's blocks.
class ShredTarget {
 public:
  // Throws Refused for anything but the listed regular file with one name in a folder that
  // lets it go, std::system_error when the file cannot be opened for writing.
  ShredTarget(int folder, std::string name, const Identity& listed);
  ~ShredTarget();
  ShredTarget(const ShredTarget&) = delete;
  ShredTarget& operator=(const ShredTarget&) = delete;

  int64_t length() const { return length_; }
  // Writes `count` copies of the block from block `first` on, over the file's own blocks;
  // stops early, between writes of a megabyte, once `stop` is set.
  void writeBlocks(int64_t first, int64_t count, const Block& block,
                   const std::atomic<bool>* stop = nullptr);
  // Makes the pass reach the disk.
  void sync();
  // Closes, reporting a failed close.
  void close();
  // Deletes the file's name, while it is still this file's.
  void remove();
  // Gives a file that is still there the mode it had before it was made writable.
  void restoreMode();

 private:
  void openForWriting();
  void checkFolderLetsItGo(const struct stat& file) const;
  int reopen(int access) const;

  int folder_ = -1;  // the folder the name is in
  std::string name_;
  int found_ = -1;   // the file as checked (O_PATH)
  int reader_ = -1;  // a read-only file opened to change its mode
  int fd_ = -1;
  int64_t length_ = 0;
  mode_t mode_ = 0;
  Identity identity_;
  bool madeWritable_ = false;
};

}  // namespace corvelo::shred
