#pragma once

#include <cstddef>

#include "tools/corveln/session_table.h"

namespace corveln {

// How many connections and pipes the process takes on, from the memory the configuration
// allows (buffer-limit, in KiB), the descriptors it may open and the pipe memory the user's
// programs share (bytes; 0 for no limit).
struct Capacity {
  SessionTable::Limits sessions;
  std::size_t max_pipes = 0;
  // The pipe memory this process may hold, a share of the user's limit; 0 for no bound.
  std::size_t max_pipe_bytes = 0;
};

Capacity plan_capacity(long buffer_limit_kib, std::size_t descriptor_limit,
                       std::size_t user_pipe_bytes = 0);

// The kernel's limit on the pipe memory of one user, beyond which the user's new pipes are
// made with a few pages only: the pages in `path`, in bytes; 0 when the kernel sets none. An
// unreadable file gives the kernel's default.
inline constexpr const char* kPipeUserPagesSoft = "/proc/sys/fs/pipe-user-pages-soft";
std::size_t read_user_pipe_bytes(const char* path = kPipeUserPagesSoft);

// Raises the soft limit on open descriptors to the hard limit; answers the soft limit in force.
std::size_t raise_descriptor_limit();

}  // namespace corveln
