#pragma once

#include <cstddef>

#include "tools/corveln/session_table.h"

namespace corveln {

// How many connections and pipes the process takes on, from the memory the configuration
// allows (buffer-limit, in KiB) and the descriptors it may open.
struct Capacity {
  SessionTable::Limits sessions;
  std::size_t max_pipes = 0;
};

Capacity plan_capacity(long buffer_limit_kib, std::size_t descriptor_limit);

// Raises the soft limit on open descriptors to the hard limit; answers the soft limit in force.
std::size_t raise_descriptor_limit();

}  // namespace corveln
