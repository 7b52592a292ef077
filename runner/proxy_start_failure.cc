/*
 * Tells whether a port is already taken by trying to open a listener on each given host and port,
 * in order. optionValue reads single option values out of the core's argument list.
 */
#include "runner/proxy_start_failure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace proxy_start_failure {

namespace {

// Binds and listens as the core does (address reuse on, so a connection in TIME_WAIT does not
// count): only a socket that listens there already makes this fail with EADDRINUSE.
bool inUse(const std::string& host, int port) {
  // Ports outside 1..65535 are never reported as in use.
  if (port <= 0 || port > 65535) return false;
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  // An IPv6 literal is tried first. Anything else is treated as IPv4, and text that is not an IPv4
  // literal, such as a host name, falls back to loopback.
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(*v6);
  } else {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    length = sizeof(*v4);
  }
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return false;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Only EADDRINUSE counts. Any other bind or listen error, or a socket that cannot be made,
  // reports the port as free.
  bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno == EADDRINUSE;
  if (!taken) taken = ::listen(fd, 1) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

}  // namespace

std::optional<int> portInUse(const std::vector<std::pair<std::string, int>>& listeners) {
  for (const auto& [host, port] : listeners) {
    if (inUse(host, port)) return port;
  }
  return std::nullopt;
}

std::string optionValue(const std::vector<std::string>& arguments, const std::string& option) {
  // The bound i + 1 < size stops a trailing option that has no value from matching. The first
  // occurrence wins: {"--local-port","1080"} gives "1080".
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == option) return arguments[i + 1];
  }
  return "";
}

}  // namespace proxy_start_failure
