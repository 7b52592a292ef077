#pragma once

#include <cstddef>

namespace corveln {

// A kernel pipe for splice(2); closed when the object dies.
class Pipe {
 public:
  Pipe() = default;
  Pipe(int read_end, int write_end, std::size_t capacity)
      : fds_{read_end, write_end}, capacity_(capacity) {}
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  ~Pipe();
  explicit operator bool() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  std::size_t capacity() const { return capacity_; }

 private:
  void reset();
  int fds_[2] = {-1, -1};
  std::size_t capacity_ = 0;
};

// Pipes lent to tunnels only while they move bytes, so an idle tunnel holds no descriptor
// beyond its two sockets. Each thread keeps a few empty pipes for reuse; the number of pipes
// in the whole process stays under a limit, so they never take the descriptors that sockets
// need. Pipes are made kPipeBytes large; one the kernel keeps smaller (a user over the system's
// pipe-memory limit gets tiny pipes) is used but not kept, and one too small to beat a copy is
// not handed out at all.
class PipePool {
 public:
  static void set_limit(std::size_t max_pipes);
  // An empty pipe, or an empty object when the limit is reached or none can be made.
  static Pipe take();
  // Takes back an empty pipe for reuse; a pipe that may hold bytes must be dropped instead.
  static void give_back(Pipe pipe);
};

}  // namespace corveln
