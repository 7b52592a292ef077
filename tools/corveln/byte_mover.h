#pragma once

#include <cstddef>

#include "tools/corveln/idle_watch.h"
#include "tools/corveln/net_common.h"

namespace corveln {

struct MoveResult {
  enum Kind { Moved, End, Failed } kind = Failed;
  std::size_t bytes = 0;
};

// Waits until `from` has bytes, then moves up to `max` of them to `to` and delivers all it took
// before it returns. End: `from` reached the end of its stream. The bytes go socket -> pipe ->
// socket with splice(2) and never cross into user space; when no pipe can be had they are
// copied through a buffer instead. Both sockets must have run an asynchronous operation
// before, so that they are in non-blocking mode.
asio::awaitable<MoveResult> move_some(tcp::socket& from, tcp::socket& to, std::size_t max,
                                      IdleWatch& watch);

}  // namespace corveln
