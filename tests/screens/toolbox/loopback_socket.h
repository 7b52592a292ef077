#pragma once
// A loopback socket of the toolbox's tests, on a port of its own or an ephemeral one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvelo {

// A loopback socket bound to a port; listening ones accept, the others refuse.
struct LoopbackSocket {
  int fd = -1;
  int port = 0;
  LoopbackSocket(int wanted, bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(wanted));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 8) != 0)) {
      return;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { ::close(fd); }
};

}  // namespace corvelo
