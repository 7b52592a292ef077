#pragma once

#include <string>

namespace corvelo::testing {

// A plain TCP connection to 127.0.0.1:port for hand-written proxy traffic; closed when the
// object dies. Reads wait 5 s at most.
class RawSocket {
 public:
  // `source` picks the loopback address the connection comes from ("" for any).
  explicit RawSocket(int port, const std::string& source = "");
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  void send(const std::string& text) const;
  // Whatever arrives next ("" when the peer closed or nothing came in time).
  std::string receive() const;
  // Reads until `count` bytes came, the peer closed or the time ran out.
  std::string receive_exactly(std::size_t count) const;
  // Reads until the peer closes; "<timeout>" is appended when it did not in time.
  std::string receive_all() const;
  // Whether the peer has closed the connection, without waiting.
  bool closed_by_peer() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Sends `data` on a new connection, then reads until the peer closes (5 s at most).
std::string raw_exchange(int port, const std::string& data);

// Raises this process's soft descriptor limit to at least `wanted`; false when the hard
// limit does not allow it.
bool allow_descriptors(std::size_t wanted);

}  // namespace corvelo::testing
