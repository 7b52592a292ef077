#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tools/corveln/rule_set.h"
#include "tools/corveln/session_table.h"
#include "tools/corveln/share_credentials.h"

namespace corveln {

// The relay that PROXY routes go through; it is always spoken to as a SOCKS5 server.
struct RelayAddress {
  std::string host;
  std::uint16_t port = 0;
  bool configured() const { return !host.empty() && port != 0; }
};

// What every session of the process shares, from every thread; all but the table is read only
// once the listeners run. Lives as long as the event loops run.
struct ProxyContext {
  const RuleSet* rules = nullptr;
  SessionTable* sessions = nullptr;
  RelayAddress relay;
  std::chrono::seconds socket_timeout{300};
  std::chrono::seconds keep_alive_timeout{60};
  std::chrono::seconds connect_timeout{30};
  // How long a client may take to send a whole request head (or SOCKS5 greeting and request),
  // however steadily it trickles bytes.
  std::chrono::seconds head_timeout{20};
};

// Where a session was accepted, and whether it must show credentials.
struct ListenerInfo {
  std::string label;  // "http", "socks" or "share"
  const ShareCredentials* credentials = nullptr;
  bool limit_per_address = false;
};

// Sizes that bound a connection's memory.
constexpr std::size_t kMaxHeadBytes = 32 * 1024;
constexpr std::size_t kRelayBufferBytes = 64 * 1024;
// Kernel pipe of a splice (lent per move, not per tunnel); at most this much is in flight per
// direction. Every move costs both hops a wake-up and an acknowledgement, so fewer, larger
// moves spend less processor time per byte (a quarter less at 1 MiB than at 256 KiB).
constexpr std::size_t kPipeBytes = 1024 * 1024;
constexpr std::size_t kMaxChunkLineBytes = 1024;
// The longest a client may take over a request head, whatever the socket time-out.
constexpr std::chrono::seconds kMaxHeadTimeout{20};

}  // namespace corveln
