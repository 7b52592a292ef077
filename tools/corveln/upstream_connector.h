#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/corveln/idle_watch.h"
#include "tools/corveln/net_common.h"
#include "tools/corveln/proxy_context.h"

namespace corveln {

// The outcome of opening the road to a target: a connected socket, or why not.
struct UpstreamResult {
  bool ok = false;
  std::uint8_t socks_reply = 0;  // reply code for a SOCKS5 client when not ok
  std::string error;             // short text for the log
};

// Opens `socket` to host:port, straight out (DIRECT) or through the SOCKS5 relay (PROXY).
// The watch bounds the time it may take.
asio::awaitable<UpstreamResult> open_upstream(const ProxyContext& ctx, RouteAction action,
                                              const std::string& host, std::uint16_t port,
                                              tcp::socket& socket, IdleWatch& watch);

}  // namespace corveln
