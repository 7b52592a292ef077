#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/temp_dir.h"
#include "tests/tools/child_process.h"
#include "tests/tools/corveln_harness.h"
#include "tests/tools/echo_server.h"

namespace corvelo::bench {

using corvelo::testing::ChildProcess;
using corvelo::testing::CorvelnRun;
using corvelo::testing::EchoServer;
using corvelo::testing::TempDir;

int connect_loopback(int port);
void send_all(int fd, const void* data, std::size_t n);
void recv_exact(int fd, void* data, std::size_t n);

// Sends each connection as many bytes as its first eight bytes (little-endian) ask for, then
// closes it; one thread per connection.
class SourceServer {
 public:
  SourceServer();
  ~SourceServer();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A keep-alive HTTP origin that answers every request head with one small fixed response in
// a single write, so that the proxies, not the origin, set the request rate.
class TinyOrigin {
 public:
  TinyOrigin();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Everything the benchmarks run against, started once: corveln, Debian's microsocks, privoxy
// and haproxy (on every core: TCP mode, once plain and once splicing, forwarding to the source
// and to the origin; HTTP mode with keep-alive both ways, forwarding to the origin).
struct Peers {
  Peers();
  TempDir dir;
  SourceServer source;
  TinyOrigin origin;
  EchoServer echo;
  std::unique_ptr<CorvelnRun> corveln;
  // Another build of corveln, named by CORVELN_BENCH_OTHER, to compare with this tree's in the
  // side-by-side rounds; null when unset.
  TempDir other_dir;
  std::unique_ptr<CorvelnRun> other_corveln;
  std::unique_ptr<ChildProcess> microsocks;
  int microsocks_port = 0;
  std::unique_ptr<ChildProcess> privoxy;
  int privoxy_port = 0;
  std::unique_ptr<ChildProcess> haproxy;
  int haproxy_source_port = 0;
  int haproxy_splice_source_port = 0;
  int haproxy_origin_port = 0;
  int haproxy_http_origin_port = 0;
};

Peers& peers();

// Resident memory of a process in MiB, from /proc.
double resident_mib(int pid);

}  // namespace corvelo::bench
