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
  LoopbackOrigin();
  ~LoopbackOrigin();
  int port() const { return port_; }
  std::vector<std::string> remote_addresses();
  std::size_t request_count();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> remotes_;
};

}  // namespace corvelo::testing
