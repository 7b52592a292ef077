#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace corvelo::testing {

// A TCP server on 127.0.0.1 that sends back every byte it gets, on any number of connections
// at once, from one thread.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  int port() const { return port_; }
  std::size_t open_connections() const { return open_.load(); }

 private:
  void run();

  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> open_{0};
  std::thread thread_;
};

}  // namespace corvelo::testing
