#pragma once

#include "tools/corveln/idle_watch.h"
#include "tools/corveln/net_common.h"

namespace corveln {

// Carries bytes both ways until both directions have ended; a half-close is passed on.
asio::awaitable<void> run_tunnel(tcp::socket& a, tcp::socket& b, IdleWatch& watch);

}  // namespace corveln
