#pragma once

#include <chrono>
#include <cstdint>

namespace corvelo::bench {

// Processor time a process has used so far, all its threads together.
struct ProcessCpu {
  double user_s = 0;
  double system_s = 0;
  double total() const { return user_s + system_s; }
};
// Of the process `pid`, from /proc, to the nanosecond while its threads all live; all zero
// for pid 0.
ProcessCpu process_cpu(int pid);
// Of this process (the benchmark's clients and servers), from getrusage.
ProcessCpu own_cpu();
ProcessCpu operator-(const ProcessCpu& a, const ProcessCpu& b);

enum class Handshake { None, Socks5, HttpConnect };

// Asks the SOCKS5 proxy on `fd` for a tunnel to 127.0.0.1:target_port; throws when refused.
void socks5_connect(int fd, int target_port);

// 1 GiB from the source server through `port`, spread over `connections` at once.
struct TransferRun {
  double seconds = 0;
  bool complete = false;
  ProcessCpu proxy;  // of `proxy_pid`
  ProcessCpu ends;   // of this process: the source and the drains
};
TransferRun run_transfer(int port, Handshake handshake, int connections, int proxy_pid);
inline constexpr std::uint64_t kTransferBytes = 1ull << 30;

// Small keep-alive GETs to the tiny origin through `port`, one at a time on each of
// `connections`, for `duration`. `absolute_form` for a forward proxy.
struct SmallGetsRun {
  std::int64_t requests = 0;
  double seconds = 0;
  bool failed = false;
  ProcessCpu proxy;  // of `proxy_pid`
  double rate() const { return static_cast<double>(requests) / seconds; }
  // The proxy's own processor time per request, in microseconds: unlike the rate, it holds
  // steady when other work shares the machine.
  double proxy_us_per_request() const { return proxy.total() * 1e6 / requests_or_one(); }
  double proxy_user_us_per_request() const { return proxy.user_s * 1e6 / requests_or_one(); }

 private:
  double requests_or_one() const { return requests > 0 ? static_cast<double>(requests) : 1.0; }
};
// Long enough for a steady rate on a machine shared with other work.
inline constexpr std::chrono::milliseconds kSmallGetsRun{1000};
SmallGetsRun run_small_gets(int port, bool absolute_form, int connections,
                            std::chrono::milliseconds duration, int proxy_pid);

}  // namespace corvelo::bench
