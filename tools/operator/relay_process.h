#pragma once

#include <sys/types.h>

#include <string>

namespace corvelo::local_operator {

// One SOCKS5 relay: Debian's microsocks, a child process that ends with this object (and with
// this program, should it die first).
class RelayProcess {
 public:
  static constexpr const char* kProgram = "/usr/bin/microsocks";

  // Listens on address:port (port 0: a free one), connecting out from exitAddress so that
  // origins tell relayed requests apart. Throws when the relay does not come up.
  RelayProcess(const std::string& address, int port, const std::string& exitAddress);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  void start(const std::string& address, const std::string& exitAddress);
  void stop();

  int port_ = 0;
  pid_t pid_ = -1;
};

// A TCP port on `address` that nobody listens on right now.
int freePort(const std::string& address);
// Whether something accepts connections on address:port.
bool accepts(const std::string& address, int port);

}  // namespace corvelo::local_operator
