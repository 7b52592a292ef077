/*
 * Runs a loopback echo server on its own thread around one epoll set. The set watches the
 * listening socket, an eventfd used as the stop signal, and each accepted connection. The
 * constructor binds to a kernel-chosen port and starts run. The destructor signals the eventfd and
 * joins, and run closes the remaining connections before returning. open_ is atomic because other
 * threads read it.
 */
#include "tests/tools/echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <vector>

namespace corvelo::testing {

EchoServer::EchoServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 stays in addr, so the kernel picks a free port, which getsockname reads back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4096) != 0)
    throw std::runtime_error("echo server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int fd : {listen_fd_, stop_fd_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  thread_ = std::thread([this] { run(); });
}

EchoServer::~EchoServer() {
  const std::uint64_t one = 1;
  // Without the signal run would never return and join would hang, so a failed write ends the
  // process instead.
  if (::write(stop_fd_, &one, sizeof one) < 0) std::terminate();
  thread_.join();
  ::close(stop_fd_);
  ::close(epoll_fd_);
  ::close(listen_fd_);
}

void EchoServer::run() {
  std::vector<int> connections;
  epoll_event events[64];
  char buffer[16 * 1024];
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stop_fd_) {
        for (int c : connections) ::close(c);
        return;
      }
      if (fd == listen_fd_) {
        // The listening socket is non-blocking, so this accepts every pending connection until
        // accept4 fails with EAGAIN.
        for (int c; (c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = c;
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c, &ev);
          connections.push_back(c);
          ++open_;
        }
        continue;
      }
      // Accepted sockets are blocking, so MSG_DONTWAIT keeps this read from waiting.
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // The clients send little, so a blocking send of what came never stalls for long.
      if (got > 0 && ::send(fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got)
        continue;
      // Any other outcome drops the connection: a closed peer (0), an error, or a short send.
      if (got < 0 && errno == EAGAIN) continue;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      std::erase(connections, fd);
      --open_;
    }
  }
}

}  // namespace corvelo::testing
