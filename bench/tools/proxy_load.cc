/*
 * Drives measured load through a proxy port and reports the time and processor use it took. A
 * client first opens a tunnel with a SOCKS5 or HTTP CONNECT handshake, or uses none for a direct
 * or TCP-forwarding port. run_transfer then pulls kTransferBytes from the source server over
 * parallel connections, and run_small_gets repeats keep-alive GETs against the tiny origin for a
 * set time. Each run samples the proxy's processor time before and after and subtracts, and relies
 * on peers() having started those servers.
 */
#include "bench/tools/proxy_load.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/tools/bench_peers.h"

namespace corvelo::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDrainBuffer = 256 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

void socks5_connect(int fd, int target_port) {
  const unsigned char greeting[3] = {5, 1, 0};
  send_all(fd, greeting, 3);
  unsigned char method[2];
  recv_exact(fd, method, 2);
  if (method[1] != 0) throw std::runtime_error("socks method refused");
  const unsigned char req[10] = {5,
                                 1,
                                 0,
                                 1,
                                 127,
                                 0,
                                 0,
                                 1,
                                 static_cast<unsigned char>(target_port >> 8),
                                 static_cast<unsigned char>(target_port & 0xff)};
  send_all(fd, req, sizeof req);
  unsigned char reply[10];
  recv_exact(fd, reply, sizeof reply);
  if (reply[1] != 0) throw std::runtime_error("socks connect refused");
}

namespace {

// Reads the answer one byte at a time so nothing past its blank line is taken from the socket,
// which leaves the tunnel's data for the caller; an answer over 4096 bytes throws.
void http_connect(int fd, int target_port) {
  const std::string target = "127.0.0.1:" + std::to_string(target_port);
  const std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  send_all(fd, req.data(), req.size());
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    recv_exact(fd, &c, 1);
    head.push_back(c);
    if (head.size() > 4096) throw std::runtime_error("bad CONNECT answer");
  }
  if (head.find(" 200 ") == std::string::npos) throw std::runtime_error("CONNECT refused: " + head);
}

// One stream of `bytes` from the source, through the given port.
std::uint64_t stream_from_source(int port, Handshake handshake, std::uint64_t bytes) {
  // After any handshake, the 8-byte count goes first, as the source server expects; the loop then
  // drains until the server closes and returns what arrived.
  int fd = connect_loopback(port);
  if (handshake == Handshake::Socks5) socks5_connect(fd, peers().source.port());
  if (handshake == Handshake::HttpConnect) http_connect(fd, peers().source.port());
  send_all(fd, &bytes, sizeof bytes);
  std::vector<char> buffer(kDrainBuffer);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (r <= 0) break;
    total += static_cast<std::uint64_t>(r);
  }
  ::close(fd);
  return total;
}

// The value of a header in a head, its name matched in any letter case as HTTP allows.
std::size_t content_length(std::string_view head) {
  // The name starts with CRLF, so it matches only at the start of a header line; stoul skips the
  // space and stops at the CR, so Content-Length: 12 gives 12.
  constexpr std::string_view name = "\r\ncontent-length:";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = 0; at + name.size() <= head.size(); ++at) {
    std::size_t i = 0;
    while (i < name.size() && lower(head[at + i]) == name[i]) ++i;
    if (i == name.size()) return std::stoul(std::string(head.substr(at + i)));
  }
  throw std::runtime_error("no length");
}

// Reads one response with a Content-Length body; what came beyond it stays in `pending`.
void read_response(int fd, std::string& pending) {
  char buf[4096];
  for (;;) {
    const auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The buffer is checked before any read, so a response already held from an earlier read
      // needs no recv. For the tiny origin's answer as sent, the blank line starts at 61, so 61 +
      // 4 + 12 = 77 bytes must be held, and those are erased.
      const std::size_t size = content_length(std::string_view(pending).substr(0, end + 2));
      if (pending.size() >= end + 4 + size) {
        pending.erase(0, end + 4 + size);
        return;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("connection ended");
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

ProcessCpu process_cpu(int pid) {
  if (pid <= 0) return {};
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  // The whole file is read so the name can be skipped by its last closing parenthesis, since the
  // name itself may hold spaces or parentheses; +2 then skips that parenthesis and the space.
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised name: state is the 3rd, utime and stime the 14th and 15th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks[2] = {0, 0};
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks[i - 14] = std::stod(field);
  const double tick_s = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const ProcessCpu coarse{ticks[0] * tick_s, ticks[1] * tick_s};
  // Those come in 10 ms steps, 4% of what a proxy spends on a GiB: the sum is taken from the
  // scheduler's nanosecond counts of the threads instead, split as above. A thread that ended
  // is missing from those, so they are used only while they account for all the steps show.
  double run_ns = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) run_ns += ns;
  }
  const double run_s = run_ns / 1e9;
  // This allows two ticks of rounding: with a coarse 1.00 s and 10 ms ticks, a thread sum of 0.97
  // s falls short and the coarse figures are returned, while 0.99 s is used.
  if (run_s < coarse.total() - 2 * tick_s) return coarse;
  // Below one step the split is unknown; a proxy's time is mostly the kernel's.
  const double user_share = coarse.total() > 0 ? coarse.user_s / coarse.total() : 0;
  // For example, a user share of 0.3 of a coarse 1.00 s and run_s of 0.99 give 0.297 s user and
  // 0.693 s system.
  return {run_s * user_share, run_s * (1 - user_share)};
}

ProcessCpu own_cpu() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  // RUSAGE_SELF counts all of this process's threads, the source server's and the clients' alike.
  return {seconds_of(self.ru_utime), seconds_of(self.ru_stime)};
}

ProcessCpu operator-(const ProcessCpu& a, const ProcessCpu& b) {
  return {a.user_s - b.user_s, a.system_s - b.system_s};
}

TransferRun run_transfer(int port, Handshake handshake, int connections, int proxy_pid) {
  // Integer division: 50 connections each ask for 21474836 bytes, 24 short of 1 GiB in all;
  // complete is checked against each times connections, so the remainder is never asked for.
  const std::uint64_t each = kTransferBytes / static_cast<std::uint64_t>(connections);
  const ProcessCpu proxy_before = process_cpu(proxy_pid);
  const ProcessCpu ends_before = own_cpu();
  std::atomic<std::uint64_t> got{0};
  const auto start = Clock::now();
  std::vector<std::thread> streams;
  for (int i = 0; i < connections; ++i)
    streams.emplace_back([&] { got += stream_from_source(port, handshake, each); });
  for (auto& t : streams) t.join();
  TransferRun run;
  // The wall time includes connecting and handshakes, and is taken after every stream has joined.
  run.seconds = seconds_since(start);
  run.complete = got == each * static_cast<std::uint64_t>(connections);
  run.proxy = process_cpu(proxy_pid) - proxy_before;
  run.ends = own_cpu() - ends_before;
  return run;
}

SmallGetsRun run_small_gets(int port, bool absolute_form, int connections,
                            std::chrono::milliseconds duration, int proxy_pid) {
  const std::string host = "127.0.0.1:" + std::to_string(peers().origin.port());
  const std::string request = "GET " + (absolute_form ? "http://" + host : std::string()) +
                              "/small HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::atomic<int> failures{0};
  std::atomic<std::int64_t> done{0};
  const ProcessCpu before = process_cpu(proxy_pid);
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c)
    clients.emplace_back([&] {
      try {
        int fd = connect_loopback(port);
        std::string pending;
        std::int64_t mine = 0;
        // A request started before duration runs out still completes, so seconds are taken after
        // the joins.
        while (Clock::now() - start < duration) {
          send_all(fd, request.data(), request.size());
          read_response(fd, pending);
          ++mine;
        }
        // Added only after the loop, so a client that throws contributes no requests, only a
        // failure.
        done += mine;
        ::close(fd);
      } catch (const std::runtime_error&) {
        ++failures;
      }
    });
  for (auto& t : clients) t.join();
  SmallGetsRun run;
  run.seconds = seconds_since(start);
  run.proxy = process_cpu(proxy_pid) - before;
  run.requests = done;
  run.failed = failures > 0;
  return run;
}

}  // namespace corvelo::bench
