#include "tools/corveln/session_common.h"

namespace corveln {

void end_head_wait(Session& session) {
  session.watch.clear_deadline();
  session.ticket.set_waiting(false);
}

std::string host_port(const std::string& host, std::uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::string rule_origin(const RouteDecision& decision) {
  if (!decision.rule) return " by the default route";
  return " by " + decision.rule->origin;
}

}  // namespace corveln
