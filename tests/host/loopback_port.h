#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace host_test {

// Whether a listener could take the port on 127.0.0.1 now (0: the kernel's pick); the port
// taken, or -1.
inline int bindLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int taken = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    taken = ntohs(address.sin_port);
  }
  close(fd);
  return taken;
}

// A port on 127.0.0.1 that nothing listens on now. Picked below the kernel's range for the
// local ports of outgoing connections (32768 on by default): the suite's many loopback
// connections beside a test take ports of that range at any time, and a port one of them
// holds cannot be listened on.
inline int freePort() {
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> below(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt)
    if (int port = bindLoopback(below(pick)); port > 0) return port;
  return bindLoopback(0);
}

}  // namespace host_test
