#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvelo::testing {

// A small origin server on 127.0.0.1 that records the address each request came from.
class LoopbackOrigin {
 public:
  explicit LoopbackOrigin(const std::string& host = "127.0.0.1");
  ~LoopbackOrigin();
  int port() const { return port_; }
  std::vector<std::string> remote_addresses();
  std::size_t request_count();
  std::vector<int> remote_ports();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> remotes_;
  std::vector<int> ports_;
};

}  // namespace corvelo::testing
