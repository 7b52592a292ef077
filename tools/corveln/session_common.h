#pragma once

#include <string>
#include <string_view>

#include "tools/corveln/buffered_stream.h"
#include "tools/corveln/idle_watch.h"
#include "tools/corveln/proxy_context.h"
#include "tools/corveln/session_table.h"

namespace corveln {

// Everything one accepted connection works with; the sockets outlive the watch's guard.
struct Session {
  ProxyContext& ctx;
  const ListenerInfo& listener;
  BufferedStream& client;
  tcp::socket& upstream;
  IdleWatch& watch;
  const SessionTicket& ticket;
  std::string peer;  // "address:port" of the client, for the log
};

// The request head (or SOCKS5 request) is complete: its time limit ends, and the connection
// no longer gives way to new ones.
void end_head_wait(Session& session);

// "host:port", with brackets around an IPv6 literal.
std::string host_port(std::string_view host, std::uint16_t port);
void append_host_port(std::string& out, std::string_view host, std::uint16_t port);
// The host alone, bracketed the same way.
void append_host(std::string& out, std::string_view host);
// " by Default.acl:3" or " by the default route".
std::string rule_origin(const RouteDecision& decision);

asio::awaitable<void> serve_http(Session& session);
asio::awaitable<void> serve_socks5(Session& session);

}  // namespace corveln
