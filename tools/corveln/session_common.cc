/*
 * Small helpers shared by the HTTP and SOCKS5 sessions: ending the request-head wait, writing
 * "host:port" with IPv6 brackets, and naming the rule behind a route for log lines.
 */
#include "tools/corveln/session_common.h"

#include <charconv>

namespace corveln {

void end_head_wait(Session& session) {
  session.watch.clear_deadline();
  session.ticket.set_waiting(false);
}

void append_host(std::string& out, std::string_view host) {
  // Any colon marks an IPv6 literal, since neither names nor IPv4 literals contain one.
  const bool v6 = host.find(':') != std::string_view::npos;
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
}

void append_host_port(std::string& out, std::string_view host, std::uint16_t port) {
  append_host(out, host);
  // A port has at most 5 digits (65535), so 8 chars always suffice.
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  out += ':';
  out.append(digits, end);
}

std::string host_port(std::string_view host, std::uint16_t port) {
  std::string out;
  append_host_port(out, host, port);
  return out;
}

std::string rule_origin(const RouteDecision& decision) {
  if (!decision.rule) return " by the default route";
  return " by " + decision.rule->origin;
}

}  // namespace corveln
