#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "tools/corveln/net_common.h"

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
  friend class PipePool;
  void reset();
  int fds_[2] = {-1, -1};
  std::size_t capacity_ = 0;
};

// Pipes lent to tunnels only while they move bytes, so an idle tunnel holds no descriptor
// beyond its two sockets. Each thread keeps a few empty pipes for reuse, and closes them once
// none was given back for a few seconds, so an idle process holds no pipe memory. The pipes of
// the whole process, lent and kept, stay under two limits: a number, so they never take the
// descriptors that sockets need, and the kernel memory they are accounted for, which counts
// against a limit shared by every program of the user (past it, the user's new pipes get a
// few pages only). That memory bound is a share of the user's limit, and no more than a share
// of what the user has free (this process's own pipes counted as free): measured when a pipe is
// made, at most once a second, so the user's other programs keep room for their pipes however
// much of the limit they already hold. Pipes are made kPipeBytes large while that memory has
// room for one, and smaller once it has not; one smaller than a new one would be is used but
// not kept, and one too small to beat a copy is not handed out at all. A pipe that waits with
// bytes for a full destination is shrunk to hold just them once the memory has no room for a
// full-sized pipe, as its room is of no use meanwhile.
class PipePool {
 public:
  // max_bytes 0: no bound by memory (and the user's free memory is not measured).
  static void set_limits(std::size_t max_pipes, std::size_t max_bytes);
  // How the user's free pipe memory is measured (probe_user_pipe_room unless a test gives
  // another; nullptr restores it).
  using RoomProbe = std::optional<std::size_t> (*)(std::size_t wanted);
  static void set_room_probe(RoomProbe probe);
  // The calling thread runs `loop`: the pipes it keeps are closed from that loop once they lay
  // unused for the spare idle time. stop_returning_spares, on the same thread before the loop
  // is destroyed, closes them and ends that.
  static void return_spares_on(asio::any_io_executor loop);
  static void stop_returning_spares();
  static void set_spare_idle(std::chrono::milliseconds idle);
  // An empty pipe, or an empty object when a limit is reached or none can be made.
  static Pipe take();
  // Takes back an empty pipe for reuse; a pipe that may hold bytes must be dropped instead.
  static void give_back(Pipe pipe);
  // While the memory bound has no room for a full-sized pipe, makes a lent pipe that holds
  // `content` bytes the smallest size that holds them, and frees the rest of its memory for
  // other pipes; where the kernel refuses, it stays as it was.
  static void shrink(Pipe& pipe, std::size_t content);
  // The pipe memory held now, lent and kept together.
  static std::size_t bytes_held();
};

}  // namespace corveln
