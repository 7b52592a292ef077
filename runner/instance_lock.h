#pragma once

#include <string>
#include <vector>

// The single-instance lock: an exclusive flock on files of our own, held for the whole run and
// dropped by the kernel when the process ends. Only the lock counts, not the file: a file is
// never removed, so that every start locks the same one.
namespace instance_lock {

struct Taken {
  enum class State { Held, HeldByAnother, NotTaken };
  State state = State::NotTaken;
  // The descriptors held (Held); closing them releases the lock.
  std::vector<int> descriptors;
  // NotTaken: each place tried, with why it gave no lock.
  std::string reason;
};

// Opens the lock file at path for locking: read and write, made (mode 0644) when missing,
// else read-only where it exists (a read-only home: flock works on a read-only descriptor).
// Never through a link at the name, never waiting on a FIFO, only a regular file. Answers the
// descriptor, or -1 with errno set (EINVAL for anything that is no regular file).
int open(const std::string& path);

// Takes the lock of every path that can be opened ("" ones are skipped): HeldByAnother as soon
// as another process holds one of them, Held when at least one was taken, NotTaken when none
// could be opened or locked.
Taken take(const std::vector<std::string>& paths);

// Releases what take() held; the files stay.
void release(Taken& taken);

}  // namespace instance_lock
