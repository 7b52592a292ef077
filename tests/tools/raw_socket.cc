/*
 * Wraps one blocking TCP client socket to a loopback port, with reads limited by a 5 s receive
 * timeout. It also provides helpers for a single exchange and for the descriptor limit. receive,
 * receive_exactly and receive_all differ only in when they stop reading, and closed_by_peer peeks
 * without consuming data.
 */
#include "tests/tools/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace corvelo::testing {

RawSocket::RawSocket(int port, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("cannot make a socket");
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (!source.empty()) {
    ::inet_pton(AF_INET, source.c_str(), &addr.sin_addr);
    // addr.sin_port is still 0 here, so the bind fixes only the source address and the kernel
    // picks the port.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind to " + source);
  }
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void RawSocket::send(const std::string& text) const {
  ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string RawSocket::receive() const {
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string RawSocket::receive_exactly(std::size_t count) const {
  std::string out;
  // Each receive takes up to 4096 bytes, so the result can run past count.
  while (out.size() < count) {
    std::string more = receive();
    if (more.empty()) break;
    out += more;
  }
  return out;
}

std::string RawSocket::receive_all() const {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      out += "<timeout>";
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool RawSocket::closed_by_peer() const {
  char c;
  // MSG_PEEK leaves the byte for later reads; EAGAIN or EWOULDBLOCK means the connection is open
  // with nothing pending.
  const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string raw_exchange(int port, const std::string& data) {
  try {
    RawSocket s(port);
    s.send(data);
    return s.receive_all();
  } catch (const std::runtime_error&) {
    return "<no connection>";
  }
}

bool allow_descriptors(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // Only the soft limit is changed; for example, soft 1024, hard 4096 and wanted 2000 set the soft
  // limit to 2000.
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace corvelo::testing
