#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tools/corveln/rule_set.h"
#include "tools/corveln/share_credentials.h"

namespace corveln {

// The relay that PROXY routes go through; it is always spoken to as a SOCKS5 server.
struct RelayAddress {
  std::string host;
  std::uint16_t port = 0;
  bool configured() const { return !host.empty() && port != 0; }
};

// What every session of the process shares. Lives as long as the io_context runs.
struct ProxyContext {
  const RuleSet* rules = nullptr;
  RelayAddress relay;
  std::chrono::seconds socket_timeout{300};
  std::chrono::seconds keep_alive_timeout{60};
  std::chrono::seconds connect_timeout{30};
  std::size_t max_sessions = 1024;
  std::size_t sessions = 0;
};

// Where a session was accepted, and whether it must show credentials.
struct ListenerInfo {
  std::string label;  // "http", "socks" or "share"
  const ShareCredentials* credentials = nullptr;
};

// Sizes that bound a connection's memory.
constexpr std::size_t kMaxHeadBytes = 32 * 1024;
constexpr std::size_t kRelayBufferBytes = 64 * 1024;
// Kernel pipe of each tunnel direction (splice); at most this much is in flight per direction.
constexpr std::size_t kPipeBytes = 256 * 1024;
constexpr std::size_t kMaxChunkLineBytes = 1024;

}  // namespace corveln
